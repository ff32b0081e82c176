// Small records: a key in a store file of the application data folder inside the native shell
// ("beta-consent.dat"), a local-storage key holding JSON outside it. A host without the store
// plugin (or a window not granted it) keeps them in local storage too, so an answer the user
// gave is not asked again on every start.
import { isNativeShell } from './bridge';
import { isCommandUnavailable, isStoreError, store } from './native';

const STORE_COMMANDS = ['load', 'reload', 'get', 'set', 'delete', 'save'];

/** Whether a failure means the store plugin is not there for this window. */
export function storeUnavailable(e: unknown): boolean {
  return STORE_COMMANDS.some((c) => isCommandUnavailable(e, `plugin:store|${c}`));
}

async function openStore(file: string): Promise<number> {
  const rid = await store.load(file);
  try {
    await store.reload(rid);
  } catch (e) {
    if (!isStoreError(e, 'not-found')) throw e;
  }
  return rid;
}

function readLocal<T>(localKey: string): T | null {
  const text = window.localStorage.getItem(localKey);
  return text === null ? null : (JSON.parse(text) as T);
}

function writeLocal(localKey: string, value: unknown): void {
  if (value === null) window.localStorage.removeItem(localKey);
  else window.localStorage.setItem(localKey, JSON.stringify(value));
}

/** The record, or null when there is none. Throws when it cannot be read. */
export async function readRecord<T>(file: string, key: string, localKey = key): Promise<T | null> {
  if (isNativeShell()) {
    try {
      const [value, exists] = await store.get(await openStore(file), key);
      return exists ? (value as T) : null;
    } catch (e) {
      if (!storeUnavailable(e)) throw e;
    }
  }
  return readLocal<T>(localKey);
}

/** Several keys of one store file (null for those missing); throws when they cannot be read. */
export async function readRecords(
  file: string,
  keys: [key: string, localKey?: string][],
): Promise<Record<string, unknown>> {
  const out: Record<string, unknown> = {};
  if (isNativeShell()) {
    try {
      const rid = await openStore(file);
      for (const [key] of keys) {
        const [value, exists] = await store.get(rid, key);
        out[key] = exists ? value : null;
      }
      return out;
    } catch (e) {
      if (!storeUnavailable(e)) throw e;
    }
  }
  for (const [key, localKey] of keys) out[key] = readLocal(localKey ?? key);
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
      const rid = await openStore(file);
      for (const [key, value] of entries) {
        if (value === null) await store.delete(rid, key);
        else await store.set(rid, key, value);
      }
      await store.save(rid);
      return;
    } catch (e) {
      if (!storeUnavailable(e)) throw e;
    }
  }
  for (const [key, value, localKey] of entries) writeLocal(localKey ?? key, value);
}
