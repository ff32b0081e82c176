// Small records kept in a key-value store file of the native shell, or in local storage outside
// it: whole versioned stores (preferences) as one JSON object, single records ("beta-consent.dat")
// as one JSON value per key. A host without the store plugin (or a window not granted it) keeps
// single records in local storage too, so an answer the user gave is not asked again every start.
import { isNativeShell } from './bridge';
import { errorMessage } from './errors';
import { BaseDirectory, fs, isCommandUnavailable, isStoreError, store } from './native';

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

async function openNative(fileName: string): Promise<KeyValueStorage> {
  const rid = await store.load(fileName);
  try {
    await store.reload(rid);
  } catch (e) {
    // A store file that does not exist yet is an empty store.
    if (!isStoreError(e, 'not-found')) throw e;
  }
  return nativeStorage(rid);
}

export function nativeStoreAccess(fileName: string): StorageAccess {
  return {
    mapsKeys: true,
    open: () => openNative(fileName),
    async setAside(now) {
      const bytes = await fs.readFile(fileName, BaseDirectory.AppData);
      const copy = `${fileName}.corrupt-${now}`;
      await fs.writeFile(copy, bytes, BaseDirectory.AppData, { createNew: true, durable: true });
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

// ---- single records ---------------------------------------------------------------------------

const STORE_COMMANDS = ['load', 'reload', 'get', 'set', 'delete', 'save'];

/** Whether a failure means the store plugin is not there for this window. */
export function storeUnavailable(e: unknown): boolean {
  return STORE_COMMANDS.some((c) => isCommandUnavailable(e, `plugin:store|${c}`));
}

// Unlike the page's own flags, a record's reader must learn that storage failed, so these throw.
function readLocalRecord(localKey: string): unknown {
  const text = window.localStorage.getItem(localKey);
  return text === null ? null : JSON.parse(text);
}

function writeLocalRecord(localKey: string, value: unknown): void {
  if (value === null) window.localStorage.removeItem(localKey);
  else window.localStorage.setItem(localKey, JSON.stringify(value));
}

/** The record, or null when there is none. Throws when it cannot be read. */
export async function readRecord<T>(file: string, key: string, localKey = key): Promise<T | null> {
  const values = await readRecords(file, [[key, localKey]]);
  return values[key] as T | null;
}

/** Several keys of one store file (null for those missing); throws when they cannot be read. */
export async function readRecords(
  file: string,
  keys: [key: string, localKey?: string][],
): Promise<Record<string, unknown>> {
  const out: Record<string, unknown> = {};
  if (isNativeShell()) {
    try {
      const storage = await openNative(file);
      for (const [key] of keys) out[key] = (await storage.read(key)) ?? null;
      return out;
    } catch (e) {
      if (!storeUnavailable(e)) throw e;
    }
  }
  for (const [key, localKey] of keys) out[key] = readLocalRecord(localKey ?? key);
  return out;
}

/** Writes (or with null removes) the record durably. */
export async function writeRecord<T>(
  file: string,
  key: string,
  value: T | null,
  localKey = key,
): Promise<void> {
  return writeRecords(file, [[key, value, localKey]]);
}

/** Writes several keys of one store file and saves it once; null removes a key. */
export async function writeRecords(
  file: string,
  entries: [key: string, value: unknown, localKey?: string][],
): Promise<void> {
  if (isNativeShell()) {
    try {
      const storage = await openNative(file);
      await storage.write(new Map(entries.map(([key, value]) => [key, value ?? undefined])));
      return;
    } catch (e) {
      if (!storeUnavailable(e)) throw e;
    }
  }
  for (const [key, value, localKey] of entries) writeLocalRecord(localKey ?? key, value);
}
