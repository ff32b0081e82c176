// What the Recycle Bin page asks of the areas that put items back: the samplers for captured
// samples, the projects for project items. Until an area plugs in, its defaults say what the
// page does without it.
import { libraryBackend } from './backend';
import type { CaptureEntry, Op, RecycleEntry } from './types';

export type CheckResult = 'finished' | 'not-there' | 'settled' | 'not-connected';

export interface SampleRestoreService {
  /** Why a sample cannot go back to its EP now, or nothing. */
  restoreOffReason(
    entry: RecycleEntry,
    deviceNames: ReadonlyMap<string, string>,
  ): string | undefined;
  /** Puts samples back on the connected EP; reports through notifications. */
  restoreSamples(entries: CaptureEntry[]): Promise<void>;
  /** Reads an interrupted restore's slot back and settles the op. */
  checkInterrupted(op: Op): Promise<CheckResult>;
  /** Settles an interrupted restore as interrupted; the sample stays in the bin. */
  leaveInterrupted(op: Op): Promise<void>;
  /** Tells the page when the connected EP changed. */
  subscribe(listener: () => void): () => void;
}

export interface ProjectBinService {
  /** Restores the project items among the entries into the Project Library. */
  restoreBinProjects(entryIds: string[]): Promise<string[]>;
}

/** Runs jobs one after another, each after the previous ended, failed or not. */
export function createSerialQueue() {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(job: () => Promise<T>): Promise<T> => {
    const run = tail.then(job, job);
    tail = run.catch(() => {});
    return run;
  };
}

/** The page-wide queue that device restores, checks and leave actions share. */
export const restoreQueue = createSerialQueue();

export function deviceText(
  deviceInstanceId: string,
  deviceNames: ReadonlyMap<string, string>,
): string {
  return (deviceNames.get(deviceInstanceId) ?? 'EP').replace(/-/g, '\u2011');
}

function isSampleCapture(entry: RecycleEntry): entry is CaptureEntry {
  return entry.type === 'device-capture' && entry.kind === 'ep:sample';
}

/** Without the sampler connection no EP is ever connected: samples wait in the bin. */
export const noDeviceSampleRestore: SampleRestoreService = {
  restoreOffReason(entry, deviceNames) {
    if (!isSampleCapture(entry)) return undefined;
    return `Connect your ${deviceText(entry.capture.deviceInstanceId, deviceNames)} to restore.`;
  },
  async restoreSamples() {},
  async checkInterrupted() {
    return 'not-connected';
  },
  leaveInterrupted: (op) =>
    restoreQueue(async () => {
      const client = await libraryBackend();
      if (!client) throw new Error('The Recycle Bin is not available.');
      const ops = await client.journalList(false);
      const now = ops.find((o) => o.id === op.id);
      if (now?.state === 'recovery-required') await client.journalResolve(op.id, 'interrupted');
    }),
  subscribe: () => () => {},
};

export const binServices: { samples: SampleRestoreService; projects: ProjectBinService | null } = {
  samples: noDeviceSampleRestore,
  projects: null,
};
