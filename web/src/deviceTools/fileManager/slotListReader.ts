// Reads a device's "sounds" folder into the slot map, shows the cached listing at once, and fills
// in missing metadata in the background: the chosen bank first, paused while the user acts, and
// never over a slot an operation touched in the last few seconds (its fresh entry would be
// overwritten by a read that raced it).
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { valueStore, type ValueStore } from '../../platform/valueStore';
import type { FileEntry } from '../../sampler/fileProtocol';
import {
  cacheRowOfFile,
  listingDifference,
  type DeviceListing,
  type ListedFile,
} from '../../sampler/listingCache';
import { isConnectionError } from '../../sampler/errors';
import { slotFromFileName, type SoundMetadata } from '../../sampler/metadata';
import type { SlotEntry } from './entry';

export const SAVE_DELAY_MS = 500;
export const TOUCH_QUIET_MS = 5_000;

export interface ListingDevice {
  listFiles(node: number): Promise<FileEntry[]>;
  getFileMetadata(node: number): Promise<SoundMetadata | null | undefined>;
}

export interface ListingStore {
  get(serial: string): Promise<DeviceListing | undefined>;
  save(record: DeviceListing): Promise<void>;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ReaderDeps {
  device: ListingDevice;
  listings: ListingStore;
  serial: string;
  now?: () => number;
  timers?: Timers;
  report?: (event: string, properties: Record<string, unknown>) => void;
}

export interface ReaderState {
  slots: ReadonlyMap<number, SlotEntry>;
  soundsFolderId: number | null;
  /** A listing has finished since the connection. */
  loaded: boolean;
  /** Rows from the listing cache are shown while the device is read. */
  fromCache: boolean;
  listing: boolean;
  failed: boolean;
  error: string | null;
  listedCount: number;
  /** Slots whose metadata is still to be read. */
  metadataPending: number;
}

const initial = (): ReaderState => ({
  slots: new Map(),
  soundsFolderId: null,
  loaded: false,
  fromCache: false,
  listing: false,
  failed: false,
  error: null,
  listedCount: 0,
  metadataPending: 0,
});

const realTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

function entryOf(file: ListedFile): SlotEntry {
  const slot = file.slot ?? slotFromFileName(file.name) ?? undefined;
  const e: SlotEntry = {
    nodeId: file.nodeId,
    name: file.name,
    size: file.size,
    isDirectory: file.isDirectory,
    flags: file.flags,
    ...(slot !== undefined ? { slot } : {}),
  };
  if (file.metadata !== undefined) {
    e.metadata = file.metadata;
    e.sampleName = file.sampleName ?? nameOf(file.metadata);
  }
  return e;
}

const VALIDATED_KEYS = [
  'crc',
  'name',
  'sample.mode',
  'samplemode',
  'sound.playmode',
  'channels',
  'samplerate',
] as const;

const zonesOf = (m: SoundMetadata) => JSON.stringify(m['multisample.zones'] ?? m.zones ?? null);

/** Whether the device's metadata differs from the cached copy in what the table shows. */
export function metadataDiffers(cached: SoundMetadata, fresh: SoundMetadata): boolean {
  return VALIDATED_KEYS.some((k) => cached[k] !== fresh[k]) || zonesOf(cached) !== zonesOf(fresh);
}

const nameOf = (m: SoundMetadata | null | undefined): string | null =>
  m && typeof m.name === 'string' ? m.name : null;

export class SlotListReader {
  readonly store: ValueStore<ReaderState> = valueStore(initial());
  private readonly now: () => number;
  private readonly timers: Timers;
  private readonly touched = new Map<number, number>();
  private pauses = 0;
  private running = false;
  private priority: { first: number; last: number } | null = null;
  private saveTimer: unknown = null;
  private wakeTimer: unknown = null;
  private generation = 0;
  private disposed = false;

  constructor(private readonly deps: ReaderDeps) {
    this.now = deps.now ?? Date.now;
    this.timers = deps.timers ?? realTimers;
  }

  get state(): ReaderState {
    return this.store.get();
  }

  private patch(p: Partial<ReaderState>): void {
    this.store.set({ ...this.store.get(), ...p });
  }

  private setSlots(slots: Map<number, SlotEntry>): void {
    let pending = 0;
    for (const e of slots.values()) if (e.metadata === undefined && !e.queued) pending++;
    this.patch({ slots, metadataPending: pending });
  }

  /** Lists the device and compares it with the cached listing; starts the metadata queue. */
  async read(): Promise<void> {
    const generation = ++this.generation;
    const { device, listings, serial } = this.deps;
    this.patch({ listing: true, error: null });
    const cached = await listings.get(serial).catch(() => undefined);
    if (generation !== this.generation) return;
    if (cached && !this.state.loaded) {
      this.setSlots(
        new Map(
          cached.files
            .map((r) => entryOf({ ...r, slot: r.slot }))
            .filter((e) => e.slot !== undefined)
            .map((e) => [e.slot!, e]),
        ),
      );
      this.patch({ fromCache: true, soundsFolderId: cached.soundsFolderId });
    }
    try {
      const root = await device.listFiles(0);
      const folder = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'sounds');
      if (!folder) throw new Error('Could not find sounds folder on device');
      const files = (await device.listFiles(folder.nodeId)).filter((f) => !f.isDirectory);
      if (generation !== this.generation) return;
      const diff = listingDifference(files, cached?.files ?? []);
      const retries = diff.changed.filter((f) =>
        cached?.files.some((r) => r.nodeId === f.nodeId && r.metadata === null),
      ).length;
      log(
        'info',
        `Cache sync: ${diff.unchanged.length} unchanged, ${diff.added.length} added, ${diff.changed.length} changed, ${diff.removed.length} removed, ${retries} metadata retries`,
      );
      this.deps.report?.('cache_sync_summary', {
        unchanged: diff.unchanged.length,
        added: diff.added.length,
        changed: diff.changed.length,
        removed: diff.removed.length,
        metadataRetries: retries,
      });
      const slots = new Map<number, SlotEntry>();
      // Queued placeholders of a running send stay until the send replaces them.
      for (const [slot, e] of this.state.slots) if (e.queued) slots.set(slot, e);
      for (const f of [...diff.unchanged, ...diff.added, ...diff.changed]) {
        const e = entryOf(f);
        if (e.slot !== undefined && !slots.get(e.slot)?.queued) slots.set(e.slot, e);
      }
      this.setSlots(slots);
      this.patch({
        soundsFolderId: folder.nodeId,
        loaded: true,
        fromCache: false,
        listing: false,
        failed: false,
        listedCount: files.length,
      });
      await this.saveNow();
      void this.runQueue();
    } catch (e) {
      if (generation !== this.generation) return;
      const message = errorMessage(e);
      log('error', `[FileManager] File list load failed: error=${message}`);
      this.patch({ listing: false, failed: true, error: message });
    }
  }

  // ---- the metadata queue -------------------------------------------------------------------------

  /** Every user operation pauses the background reads; the returned call resumes them. */
  pause(): () => void {
    this.pauses++;
    let resumed = false;
    return () => {
      if (resumed) return;
      resumed = true;
      this.pauses--;
      if (this.pauses === 0) void this.runQueue();
    };
  }

  /** The bank just switched to is read first. */
  prioritise(range: { first: number; last: number } | null): void {
    this.priority = range;
    void this.runQueue();
  }

  /** An operation changed this slot now: background checks leave it alone for a while. */
  touch(slot: number): void {
    this.touched.set(slot, this.now());
  }

  private recentlyTouched(slot: number): boolean {
    const at = this.touched.get(slot);
    return at !== undefined && this.now() - at < TOUCH_QUIET_MS;
  }

  /** Cached metadata not yet checked against the device this session. */
  private readonly validated = new Set<number>();

  private nextToValidate(): SlotEntry | undefined {
    return [...this.state.slots.values()]
      .filter(
        (e) =>
          e.metadata &&
          !e.queued &&
          !this.validated.has(e.nodeId) &&
          !this.recentlyTouched(e.slot!),
      )
      .sort((a, b) => a.slot! - b.slot!)[0];
  }

  private nextMissing(): SlotEntry | undefined {
    const missing = [...this.state.slots.values()]
      .filter((e) => e.metadata === undefined && !e.queued && !this.recentlyTouched(e.slot!))
      .sort((a, b) => a.slot! - b.slot!);
    const p = this.priority;
    return (p && missing.find((e) => e.slot! >= p.first && e.slot! <= p.last)) || missing[0];
  }

  private async runQueue(): Promise<void> {
    if (this.running || this.disposed) return;
    this.running = true;
    try {
      const generation = this.generation;
      while (this.pauses === 0 && generation === this.generation && !this.disposed) {
        const entry = this.nextMissing();
        if (!entry) {
          if (!(await this.validateNext(generation))) {
            this.wakeAfterQuiet();
            break;
          }
          continue;
        }
        let metadata: SoundMetadata | null;
        this.validated.add(entry.nodeId);
        try {
          metadata = (await this.deps.device.getFileMetadata(entry.nodeId)) ?? null;
        } catch (e) {
          if (isConnectionError(e)) return; // the rest waits for the next connection
          log('warn', `Metadata fetch failed for slot ${entry.slot}: ${errorMessage(e)}`);
          this.deps.report?.('metadata_fetch_failed', {
            slot: entry.slot ?? -1,
            error: errorMessage(e),
          });
          metadata = null;
        }
        if (generation !== this.generation) return;
        this.updateEntry(entry.slot!, entry.nodeId, { metadata, sampleName: nameOf(metadata) });
      }
    } finally {
      this.running = false;
    }
  }

  /** Slots left alone while they were quiet are read once the quiet time of the first ends. */
  private wakeAfterQuiet(): void {
    const now = this.now();
    let first: number | undefined;
    for (const e of this.state.slots.values()) {
      if (e.queued || !this.recentlyTouched(e.slot!)) continue;
      if (e.metadata !== undefined && this.validated.has(e.nodeId)) continue;
      const ends = this.touched.get(e.slot!)! + TOUCH_QUIET_MS;
      if (first === undefined || ends < first) first = ends;
    }
    if (this.wakeTimer !== null) this.timers.clearTimeout(this.wakeTimer);
    this.wakeTimer = null;
    if (first === undefined) return;
    this.wakeTimer = this.timers.setTimeout(
      () => {
        this.wakeTimer = null;
        void this.runQueue();
      },
      Math.max(0, first - now),
    );
  }

  /**
   * Checks one slot's cached metadata against the device; false when nothing is left. A read
   * that fails leaves the cached values as they are.
   */
  private async validateNext(generation: number): Promise<boolean> {
    const entry = this.nextToValidate();
    if (!entry) return false;
    this.validated.add(entry.nodeId);
    let fresh: SoundMetadata | null | undefined;
    try {
      fresh = await this.deps.device.getFileMetadata(entry.nodeId);
    } catch (e) {
      if (isConnectionError(e)) return false;
      return true;
    }
    if (generation !== this.generation || !fresh) return true;
    if (this.recentlyTouched(entry.slot!)) return true;
    if (metadataDiffers(entry.metadata!, fresh)) {
      log('info', `[FileManager] Validation: slot ${entry.slot} metadata out of date, updating`);
      this.updateEntry(entry.slot!, entry.nodeId, { metadata: fresh, sampleName: nameOf(fresh) });
    }
    return true;
  }

  /** Replaces fields of a slot's entry when it is still the same file. */
  updateEntry(slot: number, nodeId: number, fields: Partial<SlotEntry>): void {
    const current = this.state.slots.get(slot);
    if (!current || current.nodeId !== nodeId) return;
    const slots = new Map(this.state.slots);
    slots.set(slot, { ...current, ...fields });
    this.setSlots(slots);
    this.scheduleSave();
  }

  /** Puts a slot's entry as an operation left it (a new upload, a placeholder) or removes it. */
  setEntry(slot: number, entry: SlotEntry | undefined): void {
    const slots = new Map(this.state.slots);
    if (entry) slots.set(slot, entry);
    else slots.delete(slot);
    this.touch(slot);
    this.setSlots(slots);
    if (!entry || !entry.queued) this.scheduleSave();
  }

  private scheduleSave(): void {
    if (this.saveTimer !== null) this.timers.clearTimeout(this.saveTimer);
    this.saveTimer = this.timers.setTimeout(() => {
      this.saveTimer = null;
      void this.saveNow();
    }, SAVE_DELAY_MS);
  }

  private async saveNow(): Promise<void> {
    const { soundsFolderId } = this.state;
    if (soundsFolderId === null || !this.state.loaded) return;
    const now = this.now();
    const files = [...this.state.slots.values()]
      .filter((e) => !e.queued)
      .map((e) =>
        cacheRowOfFile(
          {
            nodeId: e.nodeId,
            name: e.name,
            size: e.size,
            isDirectory: e.isDirectory,
            flags: e.flags,
            slot: e.slot,
            metadata: e.metadata ?? null,
            sampleName: e.sampleName ?? null,
          },
          now,
        ),
      );
    // A slot whose metadata is not read yet is cached without it, so it is read next time.
    for (const row of files)
      if (this.state.slots.get(row.slot!)?.metadata === undefined) row.metadata = null;
    await this.deps.listings
      .save({ serial: this.deps.serial, soundsFolderId, files, lastUpdated: now })
      .catch((e: unknown) =>
        log('warn', `[FileManager] Could not save the listing: ${errorMessage(e)}`),
      );
  }

  dispose(): void {
    this.disposed = true;
    this.generation++;
    if (this.saveTimer !== null) this.timers.clearTimeout(this.saveTimer);
    if (this.wakeTimer !== null) this.timers.clearTimeout(this.wakeTimer);
  }
}
