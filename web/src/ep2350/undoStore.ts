// The preset editor's undo history. A burst of typing into one field is one step: a change with
// the same coalesce key as the last one, within half a second of it, replaces the document
// without pushing history.
export interface Clock {
  now(): number;
}

export interface UndoStore<T> {
  getSnapshot(): T;
  subscribe(listener: () => void): () => void;
  apply(change: (doc: T) => T, coalesceKey?: string): void;
  undo(): void;
  redo(): void;
  canUndo(): boolean;
  canRedo(): boolean;
}

export const COALESCE_MS = 500;
export const HISTORY_LIMIT = 100;

export function createUndoStore<T>(initial: T, clock: Clock = Date): UndoStore<T> {
  let current = initial;
  let history: T[] = [];
  let future: T[] = [];
  let last: { key: string; at: number } | undefined;
  const listeners = new Set<() => void>();
  const emit = () => listeners.forEach((l) => l());

  return {
    getSnapshot: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    apply(change, coalesceKey) {
      const next = change(current);
      if (next === current) return;
      const now = clock.now();
      const coalesces =
        coalesceKey !== undefined && last?.key === coalesceKey && now - last.at <= COALESCE_MS;
      if (!coalesces) {
        history = [...history, current].slice(-HISTORY_LIMIT);
      }
      last = coalesceKey === undefined ? undefined : { key: coalesceKey, at: now };
      future = [];
      current = next;
      emit();
    },
    undo() {
      if (history.length === 0) return;
      future = [current, ...future];
      current = history[history.length - 1];
      history = history.slice(0, -1);
      last = undefined;
      emit();
    },
    redo() {
      if (future.length === 0) return;
      history = [...history, current];
      current = future[0];
      future = future.slice(1);
      last = undefined;
      emit();
    },
    canUndo: () => history.length > 0,
    canRedo: () => future.length > 0,
  };
}
