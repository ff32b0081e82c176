// The last "sounds" listing of each device (`kestrin-device-cache`), so a page can show a
// device's slots at once and read only what changed since.
import { openDB, type IDBPDatabase } from 'idb';
import { errorMessage } from '../platform/errors';
import type { FileEntry } from './fileProtocol';
import { sessionLog } from './log';
import { isPartialMetadata, markPartial, slotFromFileName, type SoundMetadata } from './metadata';

export const DEVICE_CACHE_DB = 'kestrin-device-cache';
const STORE = 'deviceCache';

export interface CachedFileRow {
  nodeId: number;
  name: string;
  size: number;
  isDirectory: boolean;
  flags: number;
  slot: number | null;
  metadata: SoundMetadata | null;
  sampleName: string | null;
  cachedAt: number;
  metadataPartial?: boolean;
}

export interface DeviceListing {
  serial: string;
  soundsFolderId: number;
  files: CachedFileRow[];
  lastUpdated: number;
}

export interface ListedFile extends FileEntry {
  slot?: number | null;
  metadata?: SoundMetadata | null;
  sampleName?: string | null;
}

/** The cache row of a listed file; its slot from a three-digit ".pcm" name when not given. */
export function cacheRowOfFile(file: ListedFile, now = Date.now()): CachedFileRow {
  const metadata = file.metadata ?? null;
  return {
    nodeId: file.nodeId,
    name: file.name,
    size: file.size,
    isDirectory: file.isDirectory,
    flags: file.flags,
    slot: file.slot ?? slotFromFileName(file.name),
    metadata,
    sampleName: file.sampleName ?? null,
    cachedAt: now,
    metadataPartial: metadata !== null && isPartialMetadata(metadata),
  };
}

export interface ListingDifference {
  added: ListedFile[];
  removed: CachedFileRow[];
  changed: ListedFile[];
  unchanged: (ListedFile & Pick<CachedFileRow, 'metadata' | 'sampleName' | 'cachedAt'>)[];
}

/** What changed between a device's listing and the cached one, matched by node id. */
export function listingDifference(
  files: readonly ListedFile[],
  cached: readonly CachedFileRow[],
): ListingDifference {
  const byNode = new Map(cached.map((r) => [r.nodeId, r]));
  const seen = new Set<number>();
  const out: ListingDifference = { added: [], removed: [], changed: [], unchanged: [] };
  for (const file of files) {
    const row = byNode.get(file.nodeId);
    seen.add(file.nodeId);
    if (!row) out.added.push(file);
    else if (row.size !== file.size || row.metadata === null) out.changed.push(file);
    else
      out.unchanged.push({
        ...file,
        metadata: row.metadata,
        sampleName: row.sampleName,
        cachedAt: row.cachedAt,
      });
  }
  for (const row of cached) if (!seen.has(row.nodeId)) out.removed.push(row);
  return out;
}

export class DeviceListingCache {
  private opening: Promise<IDBPDatabase> | null = null;

  constructor(private readonly name = DEVICE_CACHE_DB) {}

  private db(): Promise<IDBPDatabase> {
    if (!this.opening) {
      const attempt = Promise.resolve().then(() =>
        openDB(this.name, 1, {
          upgrade(db) {
            if (!db.objectStoreNames.contains(STORE))
              db.createObjectStore(STORE, { keyPath: 'serial' }).createIndex(
                'lastUpdated',
                'lastUpdated',
              );
          },
        }),
      );
      this.opening = attempt;
      attempt.catch((e) => {
        sessionLog('error', `[DeviceCache] Failed to open database: ${errorMessage(e)}`);
        if (this.opening === attempt) this.opening = null;
      });
    }
    return this.opening;
  }

  /** A device's listing; rows saved before the partial flag existed count as partial. */
  async get(serial: string): Promise<DeviceListing | undefined> {
    try {
      const record = (await (await this.db()).get(STORE, serial)) as DeviceListing | undefined;
      if (!record) return undefined;
      for (const row of record.files)
        if (row.metadata && row.metadataPartial !== false) markPartial(row.metadata);
      return record;
    } catch (e) {
      sessionLog('warn', `[DeviceCache] Error reading listing: ${errorMessage(e)}`);
      return undefined;
    }
  }

  async save(record: DeviceListing): Promise<void> {
    const files = record.files.map((row) => ({
      ...row,
      metadataPartial: row.metadata !== null && isPartialMetadata(row.metadata),
    }));
    await (await this.db()).put(STORE, { ...record, files });
  }

  async clear(serial: string): Promise<void> {
    await (await this.db()).delete(STORE, serial);
  }

  async clearAll(): Promise<void> {
    await (await this.db()).clear(STORE);
  }

  async close(): Promise<void> {
    const db = await this.opening?.catch(() => null);
    db?.close();
    this.opening = null;
  }
}

let pageListings: DeviceListingCache | null = null;

export function deviceListingCache(): DeviceListingCache {
  pageListings ??= new DeviceListingCache();
  return pageListings;
}

export async function resetListingCacheForTests(): Promise<void> {
  await pageListings?.close();
  pageListings = null;
}
