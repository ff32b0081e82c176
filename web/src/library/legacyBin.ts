// The older recycle bin: deleted EP samples the interface kept in an indexed database of its own
// before the library had a bin. The launch import reads it and empties it row by row.
import { openDB, type IDBPDatabase, type IDBPTransaction } from 'idb';
import { log } from '../platform/log';
import { asBytes } from './transfers';

export const LEGACY_DB_NAME = 'kestrin-recycle-bin';
export const LEGACY_DB_VERSION = 2;
export const SAMPLES_STORE = 'deletedSamples';
export const AUDIO_STORE = 'deletedSampleAudio';

export interface LegacySampleRow {
  key: string;
  serial: unknown;
  slot: unknown;
  nodeId: unknown;
  name: unknown;
  metadata: unknown;
  deletedAt: unknown;
  size: unknown;
}

let opening: Promise<IDBPDatabase> | null = null;
let migrated = false;

function text(e: unknown): string {
  return e instanceof Error ? `${e.name}: ${e.message}` : String(e);
}

/** The database, shared by every use; a failed open is forgotten so the next use tries again. */
export function openLegacyBin(): Promise<IDBPDatabase> {
  if (!opening) {
    // A synchronous throw of the engine becomes a rejection like any other failed open.
    const attempt = Promise.resolve().then(() =>
      openDB(LEGACY_DB_NAME, LEGACY_DB_VERSION, {
        upgrade(db) {
          if (!db.objectStoreNames.contains(SAMPLES_STORE)) {
            const s = db.createObjectStore(SAMPLES_STORE, { keyPath: 'key' });
            s.createIndex('serial', 'serial', { unique: false });
            s.createIndex('deletedAt', 'deletedAt', { unique: false });
          }
          if (!db.objectStoreNames.contains(AUDIO_STORE))
            db.createObjectStore(AUDIO_STORE, { keyPath: 'key' });
        },
      }),
    );
    opening = attempt;
    attempt.catch((e) => {
      log('error', `[RecycleBin] Failed to open database: ${text(e)}`);
      if (opening === attempt) opening = null;
    });
  }
  return opening;
}

async function inTransaction<T>(
  db: IDBPDatabase,
  label: string,
  work: (tx: IDBPTransaction<unknown, string[], 'readwrite'>) => Promise<T>,
): Promise<T> {
  const tx = db.transaction([SAMPLES_STORE, AUDIO_STORE], 'readwrite');
  try {
    const result = await work(tx);
    await tx.done;
    return result;
  } catch (e) {
    // The transaction may have failed without an error of its own (an abort).
    const cause = e ?? tx.error;
    log('error', `[RecycleBin] ${label} aborted: ${text(cause)}`);
    throw cause ?? new Error(`Recycle bin ${label} was aborted`);
  }
}

async function bytesOf(v: unknown): Promise<Uint8Array | undefined> {
  if (v && typeof (v as Blob).arrayBuffer === 'function' && !ArrayBuffer.isView(v))
    return new Uint8Array(await (v as Blob).arrayBuffer());
  return asBytes(v);
}

/** Rows of older versions hold their audio inline: move it to its own store, once per run. */
async function moveInlineAudio(db: IDBPDatabase): Promise<void> {
  const keys = (await db.getAllKeys(SAMPLES_STORE)) as string[];
  for (const key of keys) {
    await inTransaction(db, 'migration', async (tx) => {
      const samples = tx.objectStore(SAMPLES_STORE);
      const row = (await samples.get(key)) as (LegacySampleRow & { data?: unknown }) | undefined;
      if (!row || row.data === undefined) return;
      const { data, ...rest } = row;
      await tx.objectStore(AUDIO_STORE).put({ key, data });
      await samples.put(rest);
    });
  }
}

/** Every row, audio left out, newest deletion first (then key, descending). */
export async function listLegacySamples(): Promise<LegacySampleRow[]> {
  const db = await openLegacyBin();
  if (!migrated) {
    try {
      await moveInlineAudio(db);
      migrated = true;
    } catch (e) {
      log('error', `[RecycleBin] Moving audio to its own store failed: ${text(e)}`);
    }
  }
  const rows = (await db.getAll(SAMPLES_STORE)) as (LegacySampleRow & { data?: unknown })[];
  const num = (v: unknown) => (typeof v === 'number' ? v : 0);
  return rows
    .map(({ data: _data, ...row }) => row)
    .sort(
      (a, b) => num(b.deletedAt) - num(a.deletedAt) || (a.key < b.key ? 1 : a.key > b.key ? -1 : 0),
    );
}

/** A row's audio: its own record, else the row's inline data; nothing when empty or absent. */
export async function legacySampleAudio(key: string): Promise<Uint8Array | undefined> {
  const db = await openLegacyBin();
  const tx = db.transaction([SAMPLES_STORE, AUDIO_STORE], 'readonly');
  const [row, audio] = await Promise.all([
    tx.objectStore(SAMPLES_STORE).get(key) as Promise<{ data?: unknown } | undefined>,
    tx.objectStore(AUDIO_STORE).get(key) as Promise<{ data?: unknown } | undefined>,
  ]);
  await tx.done;
  for (const candidate of [audio?.data, row?.data]) {
    const bytes = await bytesOf(candidate);
    if (bytes && bytes.length > 0) return bytes;
  }
  return undefined;
}

/** Deletes a row and its audio; a failure is logged and otherwise ignored. */
export async function removeLegacySample(key: string): Promise<void> {
  try {
    const db = await openLegacyBin();
    await inTransaction(db, 'remove', async (tx) => {
      await tx.objectStore(SAMPLES_STORE).delete(key);
      await tx.objectStore(AUDIO_STORE).delete(key);
    });
  } catch (e) {
    log('error', `[RecycleBin] Error removing sample: ${text(e)}`);
  }
}

/** Tests start from a page that has not opened the database. */
export async function resetLegacyBinForTests(): Promise<void> {
  const db = await opening?.catch(() => null);
  db?.close();
  opening = null;
  migrated = false;
}
