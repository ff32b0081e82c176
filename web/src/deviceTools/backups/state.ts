// The state of the backup operations as views read it: which operation runs, its progress
// (restores report through the same shape), and the record of a device backup as it goes.

export type Operation =
  | 'idle'
  | 'backup'
  | 'restore'
  | 'clearSamples'
  | 'clearProject'
  | 'clearProjects'
  | 'factoryReset';

export interface BackupProgress {
  phase:
    'preparing' | 'downloading' | 'uploading' | 'archiving' | 'clearing' | 'deleting' | 'complete';
  message: string;
  currentItem?: number;
  totalItems?: number;
  bytesProcessed?: number;
  totalBytes?: number;
  step?: 'samples' | 'check' | 'projects' | 'archive';
  /** A restore's picture of its slots and projects so far. */
  slot?: number;
  slotTo?: number;
  projectId?: string;
  slots?: number[];
  slotsAlreadyThere?: number[];
  slotsRefused?: number[];
  slotsWritten?: { slot: number; to: number }[];
  slotsVerified?: number[];
  slotsSettingsRestored?: number[];
  projectIds?: string[];
  projectsWritten?: string[];
  projectsNotWritten?: string[];
}

export interface DiscRecord {
  slots: number[];
  cached: number[];
  /** Slots read so far (from the EP or the cache), in order. */
  slotIndex: number;
  projectIds: string[];
  projectIndex: number;
  projectsSaved: string[];
  projectsUnread: string[];
  step: 'samples' | 'projects' | 'archive' | null;
  archive: number;
  bytesProcessed: number;
  totalBytes: number;
  complete: boolean;
  outcome: 'running' | 'done' | 'failed' | 'cancelled';
  stoppedAtSlot?: number;
  stoppedAtProject?: string;
}

export interface BackupState {
  operation: Operation;
  progress: BackupProgress | null;
  lastBackupManifest: unknown;
  lastDeviceBackup: 'saved' | 'cancelled' | 'failed' | null;
  error: string | null;
  disc: DiscRecord | null;
  /** Counts every operation that ended, so views reload what it changed. */
  finished: number;
}

export const initialBackupState = (): BackupState => ({
  operation: 'idle',
  progress: null,
  lastBackupManifest: null,
  lastDeviceBackup: null,
  error: null,
  disc: null,
  finished: 0,
});
export interface DeviceIdentity {
  model: string;
  serial: string;
  sku?: string;
  version?: string;
  demo?: boolean;
}
