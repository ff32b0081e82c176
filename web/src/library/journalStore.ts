// The journal for display: every op, newest first, and the ops that need the user's attention.
// Re-read on every journal change; only the newest of overlapping reads publishes.
import { needsAttention, compareBytes } from './binRules';
import type { LibraryClient } from './client';
import { toLibraryError, type LibraryError } from './errors';
import type { Op } from './types';

export interface JournalSnapshot {
  ops: Op[];
  attention: Op[];
  loading: boolean;
  error: LibraryError | undefined;
}

export interface JournalStore {
  subscribe(listener: () => void): () => void;
  getSnapshot(): JournalSnapshot;
  refresh(): Promise<void>;
  dispose(): void;
}

export function sortOpsNewestFirst(ops: readonly Op[]): Op[] {
  return [...ops].sort((a, b) => b.createdAt - a.createdAt || compareBytes(a.id, b.id));
}

export function createJournalStore(
  client: Pick<LibraryClient, 'journalList' | 'subscribe'>,
): JournalStore {
  let snapshot: JournalSnapshot = { ops: [], attention: [], loading: true, error: undefined };
  const listeners = new Set<() => void>();
  let newest = 0;
  let disposed = false;

  const publish = (next: JournalSnapshot) => {
    snapshot = next;
    for (const l of [...listeners]) l();
  };

  async function refresh(): Promise<void> {
    const seq = ++newest;
    if (!snapshot.loading) publish({ ...snapshot, loading: true });
    try {
      const ops = sortOpsNewestFirst(await client.journalList(false));
      if (disposed || seq !== newest) return;
      publish({ ops, attention: ops.filter(needsAttention), loading: false, error: undefined });
    } catch (e) {
      if (disposed || seq !== newest) return;
      publish({ ...snapshot, loading: false, error: toLibraryError(e) });
    }
  }

  const unsubscribe = client.subscribe((event) => {
    if (event.type === 'journal-changed') void refresh();
  });
  void refresh();

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    getSnapshot: () => snapshot,
    refresh,
    dispose() {
      disposed = true;
      unsubscribe();
    },
  };
}
