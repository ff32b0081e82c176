// What the Settings page asks of areas that are built elsewhere. Each default says what the
// page shows while that area is unavailable; a control whose service is null stays hidden, so it
// never reports work it did not do. An area plugs its service in when it installs.
import { seam } from '../../platform/frame/seams';
import { callCommand } from '../../platform/native';
import type { RecentUsage } from './settingsModel';

export interface UpdateCheckResult {
  kind: 'available' | 'no-download' | 'none';
  version?: string;
}

export const settingsServices = seam(
  'settingsServices',
  {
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
    /** The device sample cache and the connected sampler's caching; by default none is connected. */
    deviceCache: {
      connected: (): boolean => false,
      /** The connected sampler's background caching while it runs, else null. */
      caching: (): { cached: number; total: number; paused: boolean } | null => null,
      /** Tells the page when the connection or its caching changed. */
      subscribe:
        (_listener: () => void): (() => void) =>
        () => {},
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
  },
  // The recent splits' own commands are the service; the stem area adds what follows a prune.
  ['recentSplits.usage', 'recentSplits.setBudget', 'recentSplits.clear'],
);
