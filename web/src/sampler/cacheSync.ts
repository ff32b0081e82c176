// Filling the sample cache while the device is idle: every listed sound not yet cached, or
// cached with another size or crc, is read in the background, one slot at a time, yielding to
// every foreground operation. A sound that changes while it is read is not cached, so the cache
// never holds audio that belongs to no settings the device ever had.
import { crc32 } from '../platform/hash';
import { errorMessage } from '../platform/errors';
import type { FileEntry } from './fileProtocol';
import { sessionLog } from './log';
import { isPartialMetadata, markPartial, slotFromFileName, type SoundMetadata } from './metadata';
import type { SampleDataCache } from './sampleCache';
import { plural } from '../platform/plural';

export const PAUSE_POLL_MS = 500;
export const BETWEEN_SLOTS_MS = 50;
export const SYNC_TICK_MS = 1_000;
export const IDLE_BEFORE_SYNC_MS = 3_000;
const LIST_PAGE_LIMIT = 100;

export type SyncState = 'idle' | 'scanning' | 'syncing' | 'paused' | 'complete' | 'error';

export interface SyncProgress {
  state: SyncState;
  cachedCount: number;
  totalCount: number;
  currentSlot: number | null;
  bytesDownloaded: number;
  totalBytes: number;
  error?: string;
}

export interface SyncFile {
  nodeId: number;
  slot: number;
  size: number;
  metadata?: SoundMetadata | null;
}

/** The reads a sync makes; each is a background request of the device context. */
export interface SyncDevice {
  getFileMetadata(node: number): Promise<SoundMetadata | undefined | null>;
  downloadFile(node: number): Promise<{ data: Uint8Array }>;
}

export const idleProgress = (): SyncProgress => ({
  state: 'idle',
  cachedCount: 0,
  totalCount: 0,
  currentSlot: null,
  bytesDownloaded: 0,
  totalBytes: 0,
});

const crcOf = (m: SoundMetadata | null | undefined) =>
  typeof m?.crc === 'number' && Number.isFinite(m.crc) ? m.crc : undefined;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class SampleCacheSync {
  onProgress?: (progress: SyncProgress) => void;
  onComplete?: (progress: SyncProgress) => void;
  onError?: (error: unknown) => void;
  onSampleCached?: (slot: number, bytes: number) => void;

  private progress: SyncProgress = idleProgress();
  private paused = false;
  private stopped = false;
  private active = false;
  private run = 0;

  constructor(
    private readonly serial: string,
    private readonly device: SyncDevice,
    private readonly cache: SampleDataCache,
  ) {}

  getProgress(): SyncProgress {
    return { ...this.progress };
  }

  isActive(): boolean {
    return this.active;
  }

  pause(): void {
    if (!this.active || this.paused) return;
    this.paused = true;
    this.update({ state: 'paused' });
  }

  resume(): void {
    if (!this.paused) return;
    this.paused = false;
    if (this.active) this.update({ state: 'syncing' });
  }

  stop(): void {
    this.stopped = true;
    this.paused = false;
    this.run++;
  }

  private update(change: Partial<SyncProgress>): void {
    this.progress = { ...this.progress, ...change };
    try {
      this.onProgress?.(this.getProgress());
    } catch {
      // a listener never stops the sync
    }
  }

  private live(run: number): boolean {
    return !this.stopped && run === this.run;
  }

  /** Brings the cache in line with the listed sounds. */
  async startSync(files: readonly SyncFile[]): Promise<void> {
    const run = ++this.run;
    this.stopped = false;
    this.paused = false;
    this.active = true;
    try {
      await this.sync(files, run);
    } catch (e) {
      if (!this.live(run)) return;
      const message = errorMessage(e) || 'Unknown error';
      this.update({ state: 'error', error: message, currentSlot: null });
      this.onError?.(e);
    } finally {
      if (run === this.run) this.active = false;
    }
  }

  private async sync(files: readonly SyncFile[], run: number): Promise<void> {
    const total = files.length;
    this.progress = { ...idleProgress(), totalCount: total };
    this.update({ state: 'scanning' });
    const rows = new Map((await this.cache.entries(this.serial)).map((r) => [r.slot, r]));
    const listed = new Set(files.map((f) => f.slot));
    const downloads: SyncFile[] = [];
    const cached: SyncFile[] = [];
    for (const file of files) {
      const row = rows.get(file.slot);
      if (!row || row.size !== file.size) downloads.push(file);
      else cached.push(file);
    }
    let mismatched = 0;
    for (const file of cached) {
      if (!this.live(run)) return;
      let metadata: SoundMetadata | undefined | null;
      try {
        metadata = await this.device.getFileMetadata(file.nodeId);
      } catch (e) {
        sessionLog(
          'warn',
          `[SampleCacheSync] Could not check slot ${file.slot}: ${errorMessage(e)}`,
        );
        continue;
      }
      const checksum = rows.get(file.slot)?.checksum;
      if (checksum === undefined || crcOf(metadata) !== checksum) {
        downloads.push({ ...file, metadata });
        mismatched++;
      }
    }
    if (mismatched > 0)
      sessionLog(
        'warn',
        `[SampleCacheSync] CRC mismatch: ${plural(mismatched, 'file')} need${mismatched === 1 ? 's' : ''} re-download`,
      );
    let cachedCount = total - downloads.length;
    this.update({
      cachedCount,
      totalBytes: downloads.reduce((n, f) => n + f.size, 0),
    });
    for (const [slot] of rows)
      if (!listed.has(slot)) await this.cache.delete(this.serial, slot).catch(() => {});
    if (downloads.length > 0) this.update({ state: 'syncing' });
    downloads.sort((a, b) => a.slot - b.slot);

    for (const file of downloads) {
      while (this.paused && this.live(run)) await sleep(PAUSE_POLL_MS);
      if (!this.live(run)) return;
      this.update({ currentSlot: file.slot });
      try {
        if (await this.cacheOne(file)) {
          cachedCount++;
          this.update({
            cachedCount,
            bytesDownloaded: this.progress.bytesDownloaded + file.size,
          });
          this.onSampleCached?.(file.slot, file.size);
        }
      } catch (e) {
        sessionLog(
          'warn',
          `[SampleCacheSync] Failed to download slot ${file.slot}: ${errorMessage(e)}`,
        );
      }
      if (!this.live(run)) return;
      await sleep(BETWEEN_SLOTS_MS);
    }
    if (!this.live(run)) return;
    this.update({ state: 'complete', cachedCount: total, currentSlot: null });
    this.onComplete?.(this.getProgress());
  }

  /** Reads one slot and caches it unless it changed while it was read. */
  private async cacheOne(file: SyncFile): Promise<boolean> {
    const before = file.metadata ?? (await this.device.getFileMetadata(file.nodeId));
    const { data } = await this.device.downloadFile(file.nodeId);
    let after: SoundMetadata | undefined | null;
    let secondRead = true;
    try {
      after = await this.device.getFileMetadata(file.nodeId);
    } catch {
      secondRead = false;
    }
    const first = crcOf(before);
    const second = crcOf(after);
    if (secondRead && first !== undefined && second !== undefined && first !== second) {
      sessionLog(
        'warn',
        `[SampleCacheSync] Slot ${file.slot} changed during its download; caching it next time`,
      );
      return false;
    }
    // A read damaged on the way never becomes the cached copy.
    if (first !== undefined && crc32(data) !== first) {
      sessionLog(
        'warn',
        `[SampleCacheSync] Slot ${file.slot} read back wrong (its audio doesn't match its crc); caching it next time`,
      );
      return false;
    }
    let metadata = (secondRead ? after : before) ?? null;
    const verified = secondRead && first !== undefined && first === second;
    if (metadata && !verified) {
      const copy = { ...metadata };
      delete copy.crc;
      metadata = isPartialMetadata(metadata) ? markPartial(copy) : copy;
    }
    await this.cache.put(
      this.serial,
      file.slot,
      file.nodeId,
      data,
      metadata,
      verified ? first : undefined,
      {
        fullDeviceRead: verified && metadata !== null && !isPartialMetadata(metadata),
      },
    );
    return true;
  }
}

// ---- listing the sounds and the background timer ---------------------------------------------------

export interface SyncListing {
  listFiles(node: number, page: number): Promise<FileEntry[]>;
}

/**
 * The "sounds" files to sync, sorted by slot. `keepGoing` is asked before every page; a listing
 * stopped part way gives nothing.
 */
export async function listSoundsForSync(
  device: SyncListing,
  soundsFolder: () => Promise<number | undefined>,
  keepGoing: () => boolean,
): Promise<SyncFile[] | undefined> {
  const folder = await soundsFolder();
  if (folder === undefined) {
    sessionLog('error', '[DeviceConnectionContext] Could not find sounds folder');
    return undefined;
  }
  const entries: FileEntry[] = [];
  for (let page = 0; page <= LIST_PAGE_LIMIT; page++) {
    if (!keepGoing()) return undefined;
    const found = await device.listFiles(folder, page);
    if (found.length === 0) break;
    entries.push(...found);
  }
  return entries
    .filter((e) => !e.isDirectory && slotFromFileName(e.name) !== null)
    .map((e) => ({ nodeId: e.nodeId, slot: slotFromFileName(e.name)!, size: e.size }))
    .sort((a, b) => a.slot - b.slot);
}

export interface SyncTimerHooks {
  suppressed(): boolean;
  dataAccess(): boolean;
  lastUsedAt(): number;
  now(): number;
  /** Lists the sounds and starts the sync. */
  start(): void;
  sync(): SampleCacheSync | null;
}

/**
 * The device context's timer: once a second, after 3 s without foreground use, it starts the
 * sync the first time and resumes a paused one afterwards; it ends once the sync completes or
 * fails.
 */
export class CacheSyncTimer {
  private timer: ReturnType<typeof setInterval> | null = null;
  private started = false;

  constructor(private readonly hooks: SyncTimerHooks) {}

  begin(): void {
    this.end();
    this.started = false;
    this.timer = setInterval(() => this.tick(), SYNC_TICK_MS);
  }

  end(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  get running(): boolean {
    return this.timer !== null;
  }

  private tick(): void {
    const h = this.hooks;
    const state = h.sync()?.getProgress().state;
    if (this.started && (state === 'complete' || state === 'error')) {
      this.end();
      return;
    }
    if (h.suppressed() || !h.dataAccess()) return;
    if (h.now() - h.lastUsedAt() < IDLE_BEFORE_SYNC_MS) return;
    if (!this.started) {
      this.started = true;
      h.start();
    } else h.sync()?.resume();
  }
}
