// A key-value storage held in memory, for stores that would otherwise reach the native store
// file or local storage.
import type { KeyValueStorage, StorageAccess } from '../src/platform/keyValueStorage';

export interface MemoryStorageAccess extends StorageAccess {
  /** What is stored now. */
  readonly data: Record<string, unknown>;
}

export function memoryStorageAccess(initial: Record<string, unknown> = {}): MemoryStorageAccess {
  let data: Record<string, unknown> = { ...initial };
  const storage: KeyValueStorage = {
    kind: 'local',
    readAll: async () => structuredClone(data),
    write: async (changes) => {
      for (const [k, v] of changes) {
        if (v === undefined) delete data[k];
        else data[k] = structuredClone(v);
      }
    },
    read: async (k) => data[k],
  };
  return {
    get data() {
      return data;
    },
    mapsKeys: false,
    open: async () => storage,
    setAside: async () => {},
    openEmpty: async () => {
      data = {};
      return storage;
    },
  };
}
