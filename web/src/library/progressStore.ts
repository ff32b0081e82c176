// Progress of running transfers and ops, keyed by id, for pages that show it.
import { valueStore } from '../platform/valueStore';

export interface TransferProgress {
  done: number;
  total: number;
  label: string;
}

export interface TransferProgressStore {
  subscribe(listener: () => void): () => void;
  getSnapshot(): ReadonlyMap<string, TransferProgress>;
  subscribeOp(id: string, listener: () => void): () => void;
  get(id: string): TransferProgress | undefined;
  set(id: string, value: TransferProgress): void;
  clear(id: string): void;
}

export function createTransferProgressStore(): TransferProgressStore {
  // Replaced whole on every change, so each change gives a new snapshot.
  const map = valueStore<ReadonlyMap<string, TransferProgress>>(new Map());

  return {
    subscribe: map.subscribe,
    getSnapshot: map.get,
    subscribeOp(id, listener) {
      // Entries are replaced, never changed in place: a new object is a change of this op.
      let seen = map.get().get(id);
      return map.subscribe(() => {
        const now = map.get().get(id);
        if (now === seen) return;
        seen = now;
        listener();
      });
    },
    get: (id) => map.get().get(id),
    set(id, value) {
      const old = map.get().get(id);
      if (old && old.done === value.done && old.total === value.total && old.label === value.label)
        return;
      const next = new Map(map.get());
      next.set(id, { done: value.done, total: value.total, label: value.label });
      map.set(next);
    },
    clear(id) {
      if (!map.get().has(id)) return;
      const next = new Map(map.get());
      next.delete(id);
      map.set(next);
    },
  };
}
