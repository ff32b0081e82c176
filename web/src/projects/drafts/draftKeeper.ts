// Keeps the draft of one open library project in step with its edits: a write 1,000 ms after
// the last change, another try 5,000 ms after a failed one, the draft removed when the edits are
// all undone, and a flush that writes what is pending at once (hide, unload, window close).
import { createSerialQueue } from '../../library/binServices';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import type { SamplerProject } from '../codec/types';
import type { SceneTrack } from '../model/editor';
import type { DraftStore } from './draftStore';

export const DRAFT_WRITE_DELAY_MS = 1000;
export const DRAFT_RETRY_DELAY_MS = 5000;

export interface EditedState {
  editCount: number;
  project: SamplerProject | null;
  sceneTracks: SceneTrack[];
}

export interface KeeperStatus {
  /** The last write failed; edits since the last good draft are only in memory. */
  failing: boolean;
  /** A draft is on the device (written now or found at opening). */
  hasDraft: boolean;
  /** A change waits to be written. */
  pending: boolean;
}

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface DraftKeeperOptions {
  store: DraftStore;
  projectId: string;
  sourceRevision: number;
  /** A draft is already on the device (the user resumed it). */
  hasDraft?: boolean;
  now?: () => number;
  timers?: Timers;
}

export function createDraftKeeper(options: DraftKeeperOptions) {
  const { store, projectId, sourceRevision } = options;
  const now = options.now ?? (() => Date.now());
  const timers = options.timers ?? realTimers;
  const listeners = new Set<() => void>();
  let status: KeeperStatus = {
    failing: false,
    hasDraft: options.hasDraft ?? false,
    pending: false,
  };
  let latest: EditedState | null = null;
  let timer: unknown = null;
  // One store operation at a time; a failed one never stops the next.
  const serial = createSerialQueue();
  let disposed = false;
  // A write under way may yet leave a draft, even before any write has landed.
  let writing = false;

  const set = (next: Partial<KeeperStatus>) => {
    status = { ...status, ...next };
    listeners.forEach((l) => l());
  };

  function schedule(ms: number) {
    if (timer !== null) timers.clear(timer);
    timer = timers.set(() => {
      timer = null;
      void write();
    }, ms);
  }

  /** Writes the latest state when one is pending; one write at a time. */
  function write(): Promise<void> {
    return serial(async () => {
      const state = latest;
      if (!state || !status.pending) return;
      if (state.editCount <= 0 || !state.project) return;
      writing = true;
      try {
        await store.write({
          projectId,
          sourceRevision,
          savedAt: now(),
          editCount: state.editCount,
          working: state.project,
          sceneTracks: state.sceneTracks,
        });
        // A change that arrived during the write keeps its own pending write.
        if (latest === state) set({ pending: false, failing: false, hasDraft: true });
        else set({ failing: false, hasDraft: true });
      } catch (e) {
        log('error', `[useProjectDraft] Could not write the draft: ${errorMessage(e)}`);
        set({ failing: true });
        if (!disposed) schedule(DRAFT_RETRY_DELAY_MS);
      } finally {
        writing = false;
      }
    });
  }

  function remove(): Promise<void> {
    return serial(async () => {
      await store.remove(projectId);
      set({ hasDraft: false, failing: false });
    });
  }

  return {
    get status(): KeeperStatus {
      return status;
    },
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    /** A new editor state: schedules its write, or removes the draft at 0 edits. */
    change(state: EditedState): void {
      if (
        latest !== null &&
        latest.project === state.project &&
        latest.editCount === state.editCount
      )
        return;
      latest = state;
      if (state.editCount > 0) {
        set({ pending: true });
        schedule(DRAFT_WRITE_DELAY_MS);
        return;
      }
      if (timer !== null) timers.clear(timer);
      timer = null;
      set({ pending: false });
      // Queued behind a write under way, the removal takes away what that write leaves.
      if (status.hasDraft || status.failing || writing)
        remove().catch((e: unknown) =>
          log('error', `[useProjectDraft] Could not remove the draft: ${errorMessage(e)}`),
        );
    },
    /** Writes a pending change now (the view closes, the page hides, the window closes). */
    flush(): Promise<void> {
      if (timer !== null) timers.clear(timer);
      timer = null;
      return write();
    },
    /**
     * Removes the draft. On failure the edits are queued for writing again and false returned,
     * so a draft the user meant to drop is never left silently out of step.
     */
    async discard(): Promise<boolean> {
      if (timer !== null) timers.clear(timer);
      timer = null;
      try {
        await remove();
        return true;
      } catch (e) {
        log('error', `[useProjectDraft] Could not discard the draft: ${errorMessage(e)}`);
        if (latest && latest.editCount > 0) {
          set({ pending: true });
          schedule(DRAFT_WRITE_DELAY_MS);
        }
        return false;
      }
    },
    /** After a save: the draft goes when the working copy is still the one saved. */
    async saved(savedProject: SamplerProject): Promise<void> {
      if (latest?.project !== savedProject) return;
      if (timer !== null) timers.clear(timer);
      timer = null;
      set({ pending: false });
      await remove().catch((e: unknown) =>
        log('error', `[useProjectDraft] Could not remove the draft: ${errorMessage(e)}`),
      );
    },
    dispose(): void {
      disposed = true;
      if (timer !== null) timers.clear(timer);
      timer = null;
    },
  };
}

export type DraftKeeper = ReturnType<typeof createDraftKeeper>;
