// One observable value for modules outside React (registries, snapshots of the library), kept in a
// vanilla zustand store so every such module shares one listener discipline.
import { createStore } from 'zustand/vanilla';

export interface ValueStore<T> {
  get(): T;
  /** Replaces the value; listeners run only when it changed (by identity). */
  set(next: T): void;
  subscribe(listener: () => void): () => void;
}

export function valueStore<T>(initial: T): ValueStore<T> {
  const store = createStore<T>()(() => initial);
  return {
    get: store.getState,
    set: (next) => store.setState(next, true),
    subscribe: (listener) => store.subscribe(() => listener()),
  };
}
