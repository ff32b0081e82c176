// Small records: a key in a store file of the application data folder inside the native shell
// ("beta-consent.dat"), a local-storage key holding JSON outside it.
import { isNativeShell } from './bridge';
import { isStoreError, store } from './native';

async function openStore(file: string): Promise<number> {
  const rid = await store.load(file);
  try {
    await store.reload(rid);
  } catch (e) {
    if (!isStoreError(e, 'not-found')) throw e;
  }
  return rid;
}

/** The record, or null when there is none. Throws when it cannot be read. */
export async function readRecord<T>(file: string, key: string, localKey = key): Promise<T | null> {
  if (isNativeShell()) {
    const [value, exists] = await store.get(await openStore(file), key);
    return exists ? (value as T) : null;
  }
  const text = window.localStorage.getItem(localKey);
  return text === null ? null : (JSON.parse(text) as T);
}

/** Writes (or with null removes) the record durably. */
export async function writeRecord<T>(
  file: string,
  key: string,
  value: T | null,
  localKey = key,
): Promise<void> {
  if (isNativeShell()) {
    const rid = await openStore(file);
    if (value === null) await store.delete(rid, key);
    else await store.set(rid, key, value);
    await store.save(rid);
    return;
  }
  if (value === null) window.localStorage.removeItem(localKey);
  else window.localStorage.setItem(localKey, JSON.stringify(value));
}
