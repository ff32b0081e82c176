// What the Settings page asks of areas that are built elsewhere. Each default says what the
// page shows while that area is unavailable; a control whose service is null stays hidden, so it
// never reports work it did not do. An area plugs its service in when it installs.
import { callCommand } from '../../platform/native';
import type { RecentUsage } from './settingsModel';

export interface UpdateCheckResult {
  kind: 'available' | 'no-download' | 'none';
  version?: string;
}

export const settingsServices = {
  /** Usage analytics: null while unavailable (the switch stays disabled). */
  telemetry: null as null | {
    get: () => Promise<boolean>;
    set: (on: boolean) => Promise<void>;
  },
  /** The update check; throws when it cannot check. */
  checkForUpdates: async (): Promise<UpdateCheckResult> => {
    throw new Error('the update check is not available');
  },
  lastUpdateCheck: (): Date | null => null,
  /** The connected sampler's cache: null when no sampler is connected. */
  deviceCache: {
    connected: (): boolean => false,
    stats: async (): Promise<{ count: number; bytes: number }> => ({ count: 0, bytes: 0 }),
    syncNow: async (): Promise<void> => {},
    clearAll: async (): Promise<void> => {},
  },
  /** Rescans stored projects, packs and backups for lost library entries ("Rescan"). */
  rescanLibrary: null as
    null | (() => Promise<{ projects: number; packs: number; backups: number }>),
  /** Work a rescan waits for first, whichever area plugs the rescan in. */
  beforeRescan: [] as (() => Promise<void>)[],
  /** Clears the Insights event log and aggregation cache ("Clear Insights History"). */
  clearInsights: null as null | (() => Promise<void>),
  /** Guided tours whose routes are shown. */
  tours: (): { id: string; label: string; description: string; replay: () => void }[] => [],
  /** Forgets which tours this page session offered, after "Reset All Tours". */
  afterToursReset: (): void => {},
  /** Switches the shared audio context's output; resolves whether it switched. */
  switchAudioOutput: async (_deviceId: string): Promise<boolean> => true,
  /** Whether the platform's audio context can play through a chosen device at all. */
  outputSelectionSupported: (): boolean => false,
  /** The sample editor's note naming. */
  setNoteMapping: (_m: 'C3' | 'C4'): void => {},
  /** Sampler protocol debug output. */
  setProtocolDebug: (_on: boolean): void => {},
  recentSplits: {
    usage: () => callCommand<RecentUsage>('stems_recent_usage', {}),
    setBudget: (budgetBytes: number) =>
      callCommand<RecentUsage>('stems_set_recent_budget', { budgetBytes }),
    clear: () => callCommand<{ removed: number; freedBytes: number }>('stems_clear_recent', {}),
    changed: (): void => {},
  },
};
