// Storage back ends for small versioned records: a key-value store file of the native shell, or
// one JSON object in local storage outside it.
import { errorMessage } from './errors';
import { BaseDirectory, fs, isStoreError, store } from './native';

export interface KeyValueStorage {
  readonly kind: 'native' | 'local';
  /** Every stored entry. */
  readAll(): Promise<Record<string, unknown>>;
  /** Sets or deletes (`undefined`) each key, then saves once. */
  write(changes: Map<string, unknown>): Promise<void>;
  read(key: string): Promise<unknown>;
}

export interface StorageAccess {
  /** Whether fields are stored under their mapped (snake_case) keys. */
  readonly mapsKeys: boolean;
  /** Opens the storage and reads it; throws when it cannot be opened or read. */
  open(): Promise<KeyValueStorage>;
  /** Copies damaged stored data aside and verifies the copy. */
  setAside(now: number): Promise<void>;
  /** A new, empty storage in place of the damaged one. */
  openEmpty(): Promise<KeyValueStorage>;
}

export class StoredDataDamaged extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'StoredDataDamaged';
  }
}

export const BACKUP_NOT_VERIFIED = 'The preferences backup did not verify';

export function errorText(e: unknown): string {
  return e instanceof Error ? `${e.name}: ${e.message}` : errorMessage(e);
}

/** Whether a load failure means the stored data is damaged (not missing, not unreachable). */
export function looksDamaged(e: unknown): boolean {
  if (e instanceof StoredDataDamaged || isStoreError(e, 'corrupt')) return true;
  const t = errorText(e).toLowerCase();
  if (
    ['json', 'parse', 'deserial', 'eof while', 'trailing characters', 'syntax', 'corrupt'].some(
      (w) => t.includes(w),
    )
  )
    return true;
  return /expected.*at line\s*\d+.*column\s*\d+/.test(t);
}

// ---- native store file -------------------------------------------------------------------------

function nativeStorage(rid: number): KeyValueStorage {
  return {
    kind: 'native',
    async readAll() {
      return Object.fromEntries(await store.entries(rid));
    },
    async write(changes) {
      for (const [key, value] of changes) {
        if (value === undefined) await store.delete(rid, key);
        else await store.set(rid, key, value);
      }
      await store.save(rid);
    },
    async read(key) {
      const [value, exists] = await store.get(rid, key);
      return exists ? value : undefined;
    },
  };
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export function nativeStoreAccess(fileName: string): StorageAccess {
  return {
    mapsKeys: true,
    async open() {
      const rid = await store.load(fileName);
      try {
        await store.reload(rid);
      } catch (e) {
        // A store file that does not exist yet is an empty store.
        if (!isStoreError(e, 'not-found')) throw e;
      }
      return nativeStorage(rid);
    },
    async setAside(now) {
      const bytes = await fs.readFile(fileName, BaseDirectory.AppData);
      const copy = `${fileName}.corrupt-${now}`;
      await fs.writeFile(copy, bytes, BaseDirectory.AppData, true);
      const back = await fs.readFile(copy, BaseDirectory.AppData);
      if (!sameBytes(bytes, back)) throw new Error(BACKUP_NOT_VERIFIED);
    },
    async openEmpty() {
      const rid = await store.load(fileName);
      await store.clear(rid);
      return nativeStorage(rid);
    },
  };
}

// ---- local storage ----------------------------------------------------------------------------

function parseStored(key: string, text: string | null): Record<string, unknown> {
  if (text === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new StoredDataDamaged(`Stored preferences are not valid JSON (${key})`);
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value))
    throw new StoredDataDamaged(`Stored preferences are not a JSON object (${key})`);
  return value as Record<string, unknown>;
}

function localStorageFor(key: string, initial: Record<string, unknown>): KeyValueStorage {
  const data = { ...initial };
  return {
    kind: 'local',
    async readAll() {
      return { ...data };
    },
    async write(changes) {
      for (const [k, v] of changes) {
        if (v === undefined) delete data[k];
        else data[k] = v;
      }
      window.localStorage.setItem(key, JSON.stringify(data));
    },
    async read(k) {
      return parseStored(key, window.localStorage.getItem(key))[k];
    },
  };
}

export function localStorageAccess(key: string): StorageAccess {
  return {
    mapsKeys: false,
    async open() {
      return localStorageFor(key, parseStored(key, window.localStorage.getItem(key)));
    },
    async setAside(now) {
      const text = window.localStorage.getItem(key);
      if (text === null) return;
      const base = `${key}.corrupt-${now}`;
      let name = base;
      for (let n = 1; window.localStorage.getItem(name) !== null; n++) name = `${base}-${n}`;
      window.localStorage.setItem(name, text);
      if (window.localStorage.getItem(name) !== text) throw new Error(BACKUP_NOT_VERIFIED);
    },
    async openEmpty() {
      return localStorageFor(key, {});
    },
  };
}
