// The journal for display: every op, newest first, and the ops that need the user's attention.
// Re-read on every journal change; only the newest of overlapping reads publishes.
import { needsAttention, compareBytes } from './binRules';
import type { LibraryClient } from './client';
import { toLibraryError, type LibraryError } from './errors';
import type { Op } from './types';
import { valueStore } from '../platform/valueStore';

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
  const snapshot = valueStore<JournalSnapshot>({
    ops: [],
    attention: [],
    loading: true,
    error: undefined,
  });
  let newest = 0;
  let disposed = false;

  async function refresh(): Promise<void> {
    const seq = ++newest;
    if (!snapshot.get().loading) snapshot.set({ ...snapshot.get(), loading: true });
    try {
      const ops = sortOpsNewestFirst(await client.journalList(false));
      if (disposed || seq !== newest) return;
      snapshot.set({
        ops,
        attention: ops.filter(needsAttention),
        loading: false,
        error: undefined,
      });
    } catch (e) {
      if (disposed || seq !== newest) return;
      snapshot.set({ ...snapshot.get(), loading: false, error: toLibraryError(e) });
    }
  }

  const unsubscribe = client.subscribe((event) => {
    if (event.type === 'journal-changed') void refresh();
  });
  void refresh();

  return {
    subscribe: snapshot.subscribe,
    getSnapshot: snapshot.get,
    refresh,
    dispose() {
      disposed = true;
      unsubscribe();
    },
  };
}
