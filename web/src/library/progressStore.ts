// Progress of running transfers and ops, keyed by id, for pages that show it.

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
  let map: ReadonlyMap<string, TransferProgress> = new Map();
  const general = new Set<() => void>();
  const perId = new Map<string, Set<() => void>>();

  const notify = (id: string) => {
    for (const l of [...(perId.get(id) ?? [])]) l();
    for (const l of [...general]) l();
  };

  return {
    subscribe(listener) {
      general.add(listener);
      return () => {
        general.delete(listener);
      };
    },
    getSnapshot: () => map,
    subscribeOp(id, listener) {
      let set = perId.get(id);
      if (!set) perId.set(id, (set = new Set()));
      set.add(listener);
      return () => {
        set.delete(listener);
        if (set.size === 0 && perId.get(id) === set) perId.delete(id);
      };
    },
    get: (id) => map.get(id),
    set(id, value) {
      const old = map.get(id);
      if (old && old.done === value.done && old.total === value.total && old.label === value.label)
        return;
      const next = new Map(map);
      next.set(id, { done: value.done, total: value.total, label: value.label });
      map = next;
      notify(id);
    },
    clear(id) {
      if (!map.has(id)) return;
      const next = new Map(map);
      next.delete(id);
      map = next;
      notify(id);
    },
  };
}
