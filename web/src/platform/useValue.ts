// React's view of a value store: re-renders when the value changes.
import { useSyncExternalStore } from 'react';
import type { ValueStore } from './valueStore';

export function useValue<T>(store: ValueStore<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
