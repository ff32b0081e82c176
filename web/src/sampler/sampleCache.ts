// The audio and settings of every device sound read so far, per device serial, so a slot read
// once is not read again over the slow link: `kestrin-sample-cache`. The metadata store beside
// the audio answers listings and statistics without loading any audio.
import { openDB, type IDBPDatabase } from 'idb';
import { asBytes } from '../audio/riff';
import { errorMessage } from '../platform/errors';
import { sessionLog } from './log';
import { isPartialMetadata, markPartial, type SoundMetadata } from './metadata';

export const SAMPLE_CACHE_DB = 'kestrin-sample-cache';
export const SAMPLE_CACHE_VERSION = 3;
const DATA = 'sampleData';
const META = 'sampleMeta';
const DECODED = 'decodedAudioCache';
export const DECODED_MAX_AGE_MS = 720 * 60 * 60 * 1000;

export interface SampleRow {
  key: string;
  serial: string;
  slot: number;
  nodeId: number;
  data: Uint8Array;
  size: number;
  metadata: SoundMetadata | null;
  cachedAt: number;
  /** The metadata's crc, when it was verified against a second read. */
  checksum?: number;
  metadataRead?: 'partial' | 'full';
}

export type SampleMetaRow = Omit<SampleRow, 'data'>;

export interface DecodedAudioRow {
  soundId: string;
  crc32: number;
  cachedAt: number;
  _generation?: number;
  [field: string]: unknown;
}

export interface CacheExpectations {
  expectedSize?: number;
  expectedCrc?: number;
}

export interface CacheStats {
  cachedCount: number;
  cachedSize: number;
  cachedSlots: number[];
}

/** Whether a decoded-audio write may still go ahead, and the generation it stores. */
export interface GenerationGuard {
  shouldProceed(): boolean;
  generation: number;
}

export const sampleRowKey = (serial: string, slot: number): string =>
  `${serial}_${String(slot).padStart(3, '0')}`;

function withoutData(row: SampleRow): SampleMetaRow {
  const { data: _data, ...meta } = row;
  return meta;
}

/** A row as read: a partial read gets its partial mark back. */
function restoreMark<T extends SampleMetaRow>(row: T): T {
  if (row.metadataRead === 'partial' && row.metadata) markPartial(row.metadata);
  return row;
}

/** Audio as read back: stored bytes may come from another realm, which `instanceof` misses. */
function withOwnBytes(row: SampleRow): SampleRow {
  return { ...row, data: asBytes(row.data) };
}

const ZERO_STATS = (): CacheStats => ({ cachedCount: 0, cachedSize: 0, cachedSlots: [] });

function statsOf(rows: SampleMetaRow[]): CacheStats {
  return {
    cachedCount: rows.length,
    cachedSize: rows.reduce((n, r) => n + (r.size ?? 0), 0),
    cachedSlots: rows.map((r) => r.slot).sort((a, b) => a - b),
  };
}

export class SampleDataCache {
  private opening: Promise<IDBPDatabase> | null = null;

  constructor(private readonly name = SAMPLE_CACHE_DB) {}

  /** Opens once per page; a failed open is forgotten so the next call tries again. */
  private db(): Promise<IDBPDatabase> {
    if (!this.opening) {
      const attempt = Promise.resolve().then(() =>
        openDB(this.name, SAMPLE_CACHE_VERSION, {
          async upgrade(db, _old, _new, tx) {
            const data = db.objectStoreNames.contains(DATA)
              ? tx.objectStore(DATA)
              : db.createObjectStore(DATA, { keyPath: 'key' });
            if (!data.indexNames.contains('serial'))
              data.createIndex('serial', 'serial', { unique: false });
            if (!data.indexNames.contains('serial_slot'))
              data.createIndex('serial_slot', ['serial', 'slot'], { unique: true });
            if (!data.indexNames.contains('cachedAt')) data.createIndex('cachedAt', 'cachedAt');
            if (!db.objectStoreNames.contains(DECODED))
              db.createObjectStore(DECODED, { keyPath: 'soundId' }).createIndex(
                'cachedAt',
                'cachedAt',
              );
            if (!db.objectStoreNames.contains(META)) {
              const meta = db.createObjectStore(META, { keyPath: 'key' });
              meta.createIndex('serial', 'serial', { unique: false });
              // Rows cached before the metadata store existed are listed from it as well.
              for (let c = await data.openCursor(); c; c = await c.continue())
                await meta.put(withoutData(c.value as SampleRow));
            }
          },
        }),
      );
      this.opening = attempt;
      attempt.catch((e) => {
        sessionLog('error', `[SampleDataCache] Failed to open database: ${errorMessage(e)}`);
        if (this.opening === attempt) this.opening = null;
      });
    }
    return this.opening;
  }

  /** The cached sound, unless its size or verified crc differ from what is expected. */
  async get(
    serial: string,
    slot: number,
    expect: CacheExpectations = {},
  ): Promise<SampleRow | undefined> {
    try {
      const row = (await (await this.db()).get(DATA, sampleRowKey(serial, slot))) as
        SampleRow | undefined;
      if (!row) return undefined;
      if (expect.expectedSize !== undefined && row.size !== expect.expectedSize) return undefined;
      if (
        expect.expectedCrc !== undefined &&
        row.checksum !== undefined &&
        row.checksum !== expect.expectedCrc
      )
        return undefined;
      return restoreMark(withOwnBytes(row));
    } catch (e) {
      sessionLog('error', `[SampleDataCache] Error getting sample: ${errorMessage(e)}`);
      return undefined;
    }
  }

  async getMany(
    serial: string,
    slots: readonly number[],
    expectations: Partial<Record<number, CacheExpectations>> = {},
  ): Promise<Map<number, SampleRow>> {
    const out = new Map<number, SampleRow>();
    for (const slot of slots) {
      const row = await this.get(serial, slot, expectations[slot]);
      if (row) out.set(slot, row);
    }
    return out;
  }

  /** Stores a sound's audio and settings together; rejects when the write did not happen. */
  async put(
    serial: string,
    slot: number,
    nodeId: number,
    data: Uint8Array,
    metadata: SoundMetadata | null,
    checksum: number | undefined,
    options: { fullDeviceRead?: boolean; now?: number } = {},
  ): Promise<void> {
    const row: SampleRow = {
      key: sampleRowKey(serial, slot),
      serial,
      slot,
      nodeId,
      data,
      size: data.length,
      metadata: metadata ? structuredClone(metadata) : null,
      cachedAt: options.now ?? Date.now(),
    };
    if (checksum !== undefined) row.checksum = checksum;
    if (metadata && isPartialMetadata(metadata)) row.metadataRead = 'partial';
    else if (options.fullDeviceRead) row.metadataRead = 'full';
    const db = await this.db();
    const tx = db.transaction([DATA, META], 'readwrite');
    try {
      await Promise.all([
        tx.objectStore(DATA).put(row),
        tx.objectStore(META).put(withoutData(row)),
      ]);
      await tx.done;
    } catch (e) {
      throw new Error('setSampleData transaction aborted', { cause: e });
    }
  }

  private async deleteWhere(keys: (db: IDBPDatabase) => Promise<IDBValidKey[]>): Promise<void> {
    const db = await this.db();
    const found = await keys(db);
    const tx = db.transaction([DATA, META], 'readwrite');
    await Promise.all(
      found.flatMap((k) => [tx.objectStore(DATA).delete(k), tx.objectStore(META).delete(k)]),
    );
    await tx.done;
  }

  delete(serial: string, slot: number): Promise<void> {
    return this.deleteWhere(async () => [sampleRowKey(serial, slot)]);
  }

  clearDevice(serial: string): Promise<void> {
    return this.deleteWhere((db) => db.getAllKeysFromIndex(META, 'serial', serial));
  }

  async clearAll(): Promise<void> {
    const db = await this.db();
    const tx = db.transaction([DATA, META], 'readwrite');
    await Promise.all([tx.objectStore(DATA).clear(), tx.objectStore(META).clear()]);
    await tx.done;
  }

  /** Every cached sound of a device, without its audio. */
  async entries(serial: string): Promise<SampleMetaRow[]> {
    try {
      const rows = (await (
        await this.db()
      ).getAllFromIndex(META, 'serial', serial)) as SampleMetaRow[];
      return rows.map(restoreMark);
    } catch (e) {
      sessionLog('warn', `[SampleDataCache] Error listing samples: ${errorMessage(e)}`);
      return [];
    }
  }

  async stats(serial: string): Promise<CacheStats> {
    try {
      return statsOf(
        (await (await this.db()).getAllFromIndex(META, 'serial', serial)) as SampleMetaRow[],
      );
    } catch {
      return ZERO_STATS();
    }
  }

  async statsAll(): Promise<CacheStats> {
    try {
      return statsOf((await (await this.db()).getAll(META)) as SampleMetaRow[]);
    } catch {
      return ZERO_STATS();
    }
  }

  // ---- decoded audio of the sample editor -------------------------------------------------------

  async getDecoded(soundId: string, crc: number): Promise<DecodedAudioRow | undefined> {
    const row = await this.getDecodedBySoundId(soundId);
    return row && row.crc32 === crc ? row : undefined;
  }

  async getDecodedBySoundId(soundId: string): Promise<DecodedAudioRow | undefined> {
    try {
      return (await (await this.db()).get(DECODED, soundId)) as DecodedAudioRow | undefined;
    } catch (e) {
      sessionLog('error', `[SampleDataCache] Error getting decoded audio: ${errorMessage(e)}`);
      return undefined;
    }
  }

  /** Stores decoded audio unless the writer's generation has moved on meanwhile. */
  async putDecoded(row: DecodedAudioRow, guard: GenerationGuard): Promise<boolean> {
    if (!guard.shouldProceed()) return false;
    await (await this.db()).put(DECODED, { ...row, _generation: guard.generation });
    return true;
  }

  async deleteDecoded(soundId: string): Promise<void> {
    await (await this.db()).delete(DECODED, soundId);
  }

  /** Removes the row only while it is still the one that generation wrote. */
  async deleteDecodedIfGeneration(soundId: string, generation: number): Promise<boolean> {
    const db = await this.db();
    const tx = db.transaction(DECODED, 'readwrite');
    const row = (await tx.store.get(soundId)) as DecodedAudioRow | undefined;
    const matches = row !== undefined && row._generation === generation;
    if (matches) await tx.store.delete(soundId);
    await tx.done;
    return matches;
  }

  /** Removes decoded audio cached 720 hours ago or earlier; how many rows went. */
  async purgeDecoded(now = Date.now(), maxAgeMs = DECODED_MAX_AGE_MS): Promise<number> {
    const db = await this.db();
    const tx = db.transaction(DECODED, 'readwrite');
    const old = await tx.store.index('cachedAt').getAllKeys(IDBKeyRange.upperBound(now - maxAgeMs));
    await Promise.all(old.map((k) => tx.store.delete(k)));
    await tx.done;
    return old.length;
  }

  /** Closes the database (tests; a page keeps it open). */
  async close(): Promise<void> {
    const db = await this.opening?.catch(() => null);
    db?.close();
    this.opening = null;
  }
}

let pageCache: SampleDataCache | null = null;

/** The page's sample cache. */
export function sampleDataCache(): SampleDataCache {
  pageCache ??= new SampleDataCache();
  return pageCache;
}

export async function resetSampleCacheForTests(): Promise<void> {
  await pageCache?.close();
  pageCache = null;
}
