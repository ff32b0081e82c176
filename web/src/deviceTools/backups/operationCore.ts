// What every backup operation shares: the state views read, one operation at a time with the
// device held, cancelling, and how a failure is told. The flows themselves live in their own
// modules (deviceBackup, projectBackups, sampleExport, eraseActions) and act through this core.
import { errorMessage } from '../../platform/errors';
import type { ExportResult } from '../../platform/files';
import { log } from '../../platform/log';
import { valueStore, type ValueStore } from '../../platform/valueStore';
import type { FileEntry } from '../../sampler/fileProtocol';
import type { SoundMetadata } from '../../sampler/metadata';
import type { PullSampleCache } from '../../sampler/projectPull';
import type { ZoneLookup } from '../../sampler/zoneMemory';
import type { EraseDevice } from '../erase/eraseDevice';
import type { SmartRestoreDeps } from '../restore/smartRestore';
import {
  initialBackupState,
  type BackupProgress,
  type BackupState,
  type DeviceIdentity,
  type DiscRecord,
  type Operation,
} from './state';
import type { DeviceBackupSummary, SaveBackupInput } from './store';
import { BackupCancelledError, BUSY, NO_DEVICE } from './words';
import { zonesNotSavedText } from './zonesText';

export interface BackupDevice {
  listFiles(node: number): Promise<FileEntry[]>;
  getFileMetadata(node: number): Promise<SoundMetadata | null>;
  downloadFile(
    node: number,
    onProgress?: (done: number, total: number) => void,
  ): Promise<{ data: Uint8Array }>;
}

/** The device's sample cache, as pulls use it. */
export type BackupSampleCache = PullSampleCache;

export interface Notice {
  id?: string;
  title: string;
  message: string;
  color?: string;
  autoClose?: number | false;
}

export interface BackupDeps {
  device: () => BackupDevice | null;
  identity: () => DeviceIdentity | null;
  /** Held for the whole operation so the device cannot be switched meanwhile. */
  beginDeviceJob: () => () => void;
  cache: BackupSampleCache;
  zones: { zonesForMetadata(metadata: SoundMetadata, bytes: number): Promise<ZoneLookup> };
  /** The device backup store's save; null outside the native shell. */
  saveBackup: ((input: SaveBackupInput) => Promise<DeviceBackupSummary>) | null;
  saveFile: (data: Uint8Array, name: string) => Promise<ExportResult>;
  notify: (notice: Notice) => void;
  track: (event: string, properties?: Record<string, unknown>) => void;
  trackError: (name: string, error: unknown) => void;
  appVersion: () => string;
  /** The connection's test: shows "Device Not Answering" for such a failure and says so. */
  deviceNotAnswering?: (error: unknown) => boolean;
  now?: () => Date;
  /** The device's writes for the erase actions; null when none is connected. */
  eraser?: () => EraseDevice | null;
  /** Paused while an erase runs, so the background read does not race the deletes. */
  cacheSync?: { pause(): void; resume(): void };
  /** Sample names the device cache knows, for the delete run's lines. */
  sampleName?: (slot: number) => string;
  /** The device services a restore needs; without them restoring is refused. */
  restore?: SmartRestoreDeps;
  /** Told once an operation that may have changed the device's contents ends, to re-read counts. */
  contentsChanged?: () => void;
}

export interface ExportedOutcome {
  result: ExportResult['result'] | 'failed';
  message?: string;
}

export class OperationCore {
  readonly store: ValueStore<BackupState> = valueStore(initialBackupState());
  /** Set by Cancel; the next progress report throws, so the running flow stops there. */
  cancelRequested = false;

  constructor(readonly deps: BackupDeps) {}

  get state(): BackupState {
    return this.store.get();
  }

  patch(p: Partial<BackupState>) {
    this.store.set({ ...this.store.get(), ...p });
  }

  patchDisc(p: Partial<DiscRecord>) {
    const disc = this.state.disc;
    if (disc) this.patch({ disc: { ...disc, ...p } });
  }

  report(progress: BackupProgress) {
    if (this.cancelRequested) throw new BackupCancelledError();
    this.patch({ progress });
  }

  isOperationInProgress(): boolean {
    return this.state.operation !== 'idle';
  }

  isCancelling(): boolean {
    return this.cancelRequested && this.isOperationInProgress();
  }

  cancelOperation(): void {
    if (!this.isOperationInProgress()) return;
    this.cancelRequested = true;
    const progress = this.state.progress;
    this.patch({ progress: progress ? { ...progress, message: 'Cancelling...' } : null });
  }

  clearError(): void {
    this.patch({ error: null });
  }

  showError(message: string): void {
    this.patch({ error: message });
  }

  closeDisc(): void {
    this.patch({ disc: null });
  }

  /** Runs one operation with the device held; refuses while another runs. */
  async run<T>(
    work: (device: BackupDevice, id: DeviceIdentity) => Promise<T>,
    operation: Operation = 'backup',
  ): Promise<T> {
    if (this.isOperationInProgress()) throw new Error(BUSY);
    const device = this.deps.device();
    const id = this.deps.identity();
    if (!device || !id) throw new Error(NO_DEVICE);
    if (id.demo) throw new Error('Backup and restore are unavailable in mock device mode');
    this.cancelRequested = false;
    this.patch({ operation, progress: null, error: null });
    const release = this.deps.beginDeviceJob();
    try {
      return await work(device, id);
    } finally {
      release();
      this.cancelRequested = false;
      this.patch({ operation: 'idle', progress: null, finished: this.state.finished + 1 });
    }
  }

  zonesSentence(slots: readonly number[], id: DeviceIdentity | null = this.deps.identity()) {
    return zonesNotSavedText(slots, id?.model, id?.version);
  }

  now(): Date {
    return this.deps.now?.() ?? new Date();
  }

  /** Saves one file; answers the sentence for the result, or null when cancelled. */
  async saveToFile(data: Uint8Array, name: string, what: (verb: string) => string) {
    const r = await this.deps.saveFile(data, name);
    if (r.result === 'cancelled') return null;
    const verb =
      r.result === 'shared' ? 'Shared' : r.result === 'downloaded' ? 'Downloaded' : 'Saved';
    return what(verb);
  }

  finishText(text: string, zones: number[], id: DeviceIdentity) {
    const sentence = this.zonesSentence(zones, id);
    return sentence ? `${text} ${sentence}` : text;
  }

  failed(e: unknown, line: string, fallback: string, event = 'backup_failed'): boolean {
    if (e instanceof BackupCancelledError) return false;
    const message = errorMessage(e);
    if (message === BUSY) throw e;
    log('error', `${line}${message}`);
    this.deps.trackError(event, e);
    // The shared notice already says it: no second alert with the same words.
    if (this.deps.deviceNotAnswering?.(e)) return false;
    this.patch({ error: message || fallback });
    return false;
  }
}
