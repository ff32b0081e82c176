// The File Manager page's state outside React: the slot list of the connected EP, project
// usage, the view's settings, selection, previews and the send run. The page renders it and
// calls its actions; nothing here touches the DOM.
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { valueStore, type ValueStore } from '../../platform/valueStore';
import type {
  ConfirmTarget,
  DeviceConnectionController,
} from '../../sampler/deviceConnectionController';
import { sampleDataCache } from '../../sampler/sampleCache';
import { READ_BACK_TEXTS } from '../../sampler/soundTransfers';
import { isWriteCheckFailedError } from '../../sampler/errors';
import { readSoundForBin } from '../../sampler/binCapture';
import type { ReadBackSound, SampleWriteOptions } from '../../sampler/fileSystem';
import { clearPending, pendingStore } from '../pending';
import { sendPendingBatch } from './sendBatch';
import { sendWriteBack, type WriteBackOutcome } from './writeBack';
import { sendPendingSample, type PendingSendDeps } from './sendPending';
import { deviceListingCache } from '../../sampler/listingCache';
import { modelFromName } from '../../sampler/models';
import { slotFileName } from '../../sampler/metadata';
import { guardSlotRecords, type ConfirmContext } from '../overwriteGuard';
import { banksFor, type Bank } from './banks';
import type { SlotEntry } from './entry';
import { slotListState, type SlotListState } from './listState';
import {
  HOVER_GAIN,
  HOVER_PLAY_MS,
  HoverPreview,
  PreviewRequests,
  playingForMs,
  previewWav,
  type PlaybackPlace,
} from './preview';
import {
  ProjectCacheStore,
  syncProjectCache,
  uncertaintyNote,
  unreadProjects,
  usageBySlot,
  type ProjectCacheRecord,
} from './projectCache';
import {
  sendFilesToSlots,
  sendRemainingItems,
  type Notice,
  type RemainingDeps,
  type SendOutcome,
} from './sendFiles';
import { LEFT_BEFORE_START, SendQueue, type QueuedSend } from './sendRun';
import { sampleNameOfFile, type StoppingSource } from './sending';
import {
  allSamples,
  clickSelection,
  prunedSelection,
  recallSelection,
  rememberSelection,
  selectionDemo,
  type ClickKeys,
} from './selection';
import { SampleTools, type EditorAccess } from './sampleTools';
import { SlotListReader } from './slotListReader';
import { slotDevice, type SlotOpsDeps } from './slotMoves';
import { SlotOperations, binDeleteItem, type OperationQuestion } from './slotOperations';
import { bulkDeleteLogLine } from './bulkDelete';
import type { DeleteItem, DeleteOutcome, DeleteStart } from '../erase/deleteRun';
import { clearSamplesSubtitle } from '../erase/eraseDevice';
import { keepDeviceSample } from '../overwriteGuard';
import { zoneMemory } from '../../sampler/zoneMemory';
import { buildView, type Filter, type Sort, type View } from './view';
import {
  estimatedDeviceSize,
  namesOverDeviceTime,
  type PickedAudio,
} from '../../sampler/sendingHelpers';

export interface FileManagerUi {
  notify(notice: Notice): void;
  track(event: string, properties?: Record<string, unknown>): void;
  /** Plays a WAV on the computer, at `gain` (1 when not given). */
  playWav(wav: Uint8Array, options?: { gain?: number }): { stop(): void };
  /** A touch screen: the guard's questions speak of a phone or tablet. */
  touch?: boolean;
  /** A send run finished with samples on the device. */
  sent?(count: number): void;
  /** An error report ("delete_failed" and the like) for the file manager module. */
  trackError?(name: string, error: string): void;
  /** A slot operation's question, bound to the connected EP; null when cancelled or changed. */
  ask?(q: OperationQuestion, close?: AbortSignal): Promise<ConfirmTarget | null>;
  /** The Sample Editor's document, asked before a slot replaces its samples. */
  editor?: EditorAccess;
  /** A confirmation bound to the connected EP; null when cancelled or the EP changed. */
  confirm?(q: {
    title: string;
    message: string;
    confirmLabel: string;
  }): Promise<ConfirmTarget | null>;
}

export interface FileManagerSettings {
  bankIndex: number;
  search: string;
  filters: Filter[];
  showOnlyUsed: boolean;
  protect: boolean;
  autoPreview: boolean;
  sort: Sort | null;
  expanded: Set<number>;
  selected: ReadonlySet<number>;
  /** Where a Shift+click range starts. */
  anchor: number | null;
  /** Clicks tick and untick samples. */
  selectMode: boolean;
  place: PlaybackPlace;
  playing: number | null;
  buffering: number | null;
  /** Send Remaining is checking the slots again. */
  checkingRemaining: boolean;
  /** The tour shows the first row of the list as the place dropped sounds go. */
  uploadDemo: boolean;
}

export interface FileManagerSnapshot extends FileManagerSettings {
  serial: string | null;
  product: string | null;
  banks: readonly Bank[];
  listState: SlotListState;
  slots: ReadonlyMap<number, SlotEntry>;
  view: View;
  project: ProjectCacheRecord | undefined;
  error: string | null;
  metadataPending: number;
}

const EMPTY_MAP = new Map<number, SlotEntry>();

/** The connection's background filling of the sample cache, where the connection offers it. */
interface CacheSyncSuppression {
  suppressCacheSync?(): void;
  unsuppressCacheSync?(): void;
}
const REDRAW_MS = 100;
/** After a slot operation the list is read again this much later. */
const REREAD_MS = 200;

export class FileManagerController {
  readonly store: ValueStore<FileManagerSettings>;
  readonly queue: SendQueue<PickedAudio>;
  /** Moving, duplicating, renaming and deleting samples, and undoing them. */
  readonly ops: SlotOperations;
  private reader: SlotListReader | null = null;
  private readerSerial: string | null = null;
  private project: ProjectCacheRecord | undefined;
  private readonly projects = new ProjectCacheStore();
  private readonly previews = new PreviewRequests();
  private stopPlaying: (() => void) | null = null;
  private playTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Set<() => void>();
  private unsubscribe: (() => void)[] = [];
  private projectSyncLost = false;
  private files = new Map<number, PickedAudio>();
  /** What each sent item's slot read back, until the run takes it. */
  private readonly readBacks = new Map<number, ReadBackSound | null>();
  private left = false;

  constructor(
    private readonly device: DeviceConnectionController,
    private readonly ui: FileManagerUi,
  ) {
    this.store = valueStore<FileManagerSettings>({
      bankIndex: 0,
      search: '',
      filters: [],
      showOnlyUsed: false,
      protect: false,
      autoPreview: true,
      sort: null,
      expanded: new Set(),
      selected: new Set(),
      anchor: null,
      selectMode: false,
      place: 'computer',
      playing: null,
      buffering: null,
      checkingRemaining: false,
      uploadDemo: false,
    });
    this.queue = new SendQueue<PickedAudio>({
      upload: (item, onProgress) => this.uploadItem(item, onProgress),
      readBack: (item) => this.readBack(item),
      beginJob: () => this.device.beginDeviceJob(),
      dropPlaceholder: (slot) => this.dropPlaceholder(slot),
      finished: (state) => {
        this.changed();
        void this.reader?.read();
        if (state.phase === 'done' || (state.stoppedByUser && state.sent.length > 0))
          this.ui.sent?.(state.sent.length);
        if (state.phase === 'failed')
          this.ui.track('upload_failed', { module: 'file_manager', error: state.failed?.error });
        if (state.phase === 'done')
          this.ui.track('file_uploaded', {
            fileCount: state.sent.length,
            source: 'file_manager',
            model: this.device.state.currentDevice?.product ?? null,
          });
      },
    });
    this.ops = new SlotOperations(this.operationDeps());
    this.unsubscribe.push(this.store.subscribe(() => this.changed()));
    this.unsubscribe.push(this.queue.store.subscribe(() => this.changed()));
    this.unsubscribe.push(this.ops.store.subscribe(() => this.changed()));
    this.unsubscribe.push(this.device.store.subscribe(() => this.onDevice()));
    // The page's own reads and previews must not queue behind the background cache filling.
    (this.device as CacheSyncSuppression).suppressCacheSync?.();
    this.cacheSyncSuppressed = true;
    this.onDevice();
  }

  private cacheSyncSuppressed = false;
  private unsuppressCacheSync(): void {
    if (!this.cacheSyncSuppressed) return;
    this.cacheSyncSuppressed = false;
    (this.device as CacheSyncSuppression).unsuppressCacheSync?.();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private snapshotCache: FileManagerSnapshot | null = null;
  private changed(): void {
    this.snapshotCache = null;
    for (const l of this.listeners) l();
  }

  private soon: ReturnType<typeof setTimeout> | null = null;
  /**
   * Background reads change the list once per slot: the page is told at most every 100 ms, so
   * reading 999 slots does not redraw the table 999 times.
   */
  private changedSoon(): void {
    if (this.soon !== null) return;
    this.soon = setTimeout(() => {
      this.soon = null;
      this.changed();
    }, REDRAW_MS);
  }

  private patch(p: Partial<FileManagerSettings>): void {
    this.store.set({ ...this.store.get(), ...p });
  }

  get serial(): string | null {
    const s = this.device.state;
    return s.isConnected ? (s.currentDevice?.serial ?? (s.isMockMode ? 'demo' : null)) : null;
  }

  /** What the page draws; it changes only when the page is told (see `changedSoon`). */
  snapshot(): FileManagerSnapshot {
    this.snapshotCache ??= this.current();
    return this.snapshotCache;
  }

  /** The state as it is now, for the actions (never one the page has not caught up with). */
  current(): FileManagerSnapshot {
    const settings = this.store.get();
    const d = this.device.state;
    const product = d.currentDevice?.product ?? null;
    const banks = banksFor(product);
    const r = this.reader?.state;
    const usage = usageBySlot(this.project);
    const raw = r?.slots ?? EMPTY_MAP;
    const slots = new Map<number, SlotEntry>();
    for (const [slot, e] of raw) {
      const used = usage.get(slot);
      slots.set(slot, used ? { ...e, usedInProjects: used } : e);
    }
    const bank = banks[Math.min(settings.bankIndex, banks.length - 1)];
    const run = this.queue.state;
    const pinned = new Set<number>(
      run && run.phase === 'sending' ? run.items.map((i) => i.slot) : [],
    );
    const view = buildView({
      slots,
      bank,
      search: settings.search,
      filters: settings.filters,
      showOnlyUsed: settings.showOnlyUsed,
      sort: settings.sort,
      expanded: settings.expanded,
      pinned,
    });
    const listState = slotListState({
      connected: d.isConnected,
      demo: d.isMockMode,
      loaded: r?.loaded ?? false,
      failed: r?.failed ?? false,
      listedCount: r?.listedCount ?? 0,
      sampleCount: d.sampleCount,
    });
    return {
      ...settings,
      selected: prunedSelection(settings.selected, slots),
      serial: this.serial,
      product,
      banks,
      listState,
      slots,
      view,
      project: this.project,
      error: r?.error ?? null,
      metadataPending: r?.metadataPending ?? 0,
    };
  }

  // ---- the connection ---------------------------------------------------------------------------

  private onDevice(): void {
    const serial = this.serial;
    if (serial !== this.readerSerial) {
      const { selected, anchor, selectMode } = this.store.get();
      rememberSelection(this.readerSerial, { selected, anchor, selectMode });
      this.reader?.dispose();
      this.reader = null;
      this.readerSerial = serial;
      this.ops?.clearUndo();
      this.project = undefined;
      this.projectSyncLost = false;
      this.patch({
        bankIndex: 0,
        sort: null,
        place: 'computer',
        ...recallSelection(serial),
        expanded: new Set(),
      });
      if (serial) {
        this.reader = new SlotListReader({
          device: this.device,
          listings: deviceListingCache(),
          serial,
          report: (event, properties) => this.ui.track(event, properties),
        });
        this.reader.store.subscribe(() => this.changedSoon());
        void this.refresh(true);
      }
    }
    this.changed();
  }

  /** Reads the list (and the projects) again. */
  async refresh(automatic = false, afterList?: () => Promise<void>): Promise<void> {
    const reader = this.reader;
    const serial = this.serial;
    if (!reader || !serial) return;
    await reader.read();
    await afterList?.();
    const snapshot = this.current();
    if (this.device.state.isMockMode) return;
    this.updateStorageFigures(snapshot);
    const product = snapshot.product;
    if (automatic && this.projectSyncLost) return;
    const resume = reader.pause();
    try {
      this.project = await this.projects.get(serial);
      this.changed();
      const result = await syncProjectCache({
        serial,
        device: this.device,
        store: this.projects,
        listOnly: modelFromName(product) === 'EP-1320',
        automatic,
      });
      if (result.kind === 'done' || result.kind === 'lost-device') this.project = result.record;
      if (result.kind === 'lost-device') this.projectSyncLost = true;
    } catch (e) {
      log('warn', `[FileManager] Project usage could not be read: ${errorMessage(e)}`);
    } finally {
      resume();
      this.changed();
    }
  }

  /**
   * The header's figures from the listing: the count always, the used bytes when the device
   * gives none. Only a confirmed list counts: an empty listing must not zero a reported count.
   */
  private updateStorageFigures(snapshot: FileManagerSnapshot): void {
    if (snapshot.listState !== 'ready' || !this.reader) return;
    this.device.setSampleCount(this.reader.state.listedCount);
    if (this.device.state.storageUsed === null) {
      let used = 0;
      for (const e of snapshot.slots.values()) if (!e.queued) used += e.size;
      this.device.setStorageUsed(used);
    }
  }

  dispose(): void {
    if (this.soon !== null) clearTimeout(this.soon);
    if (this.rereadTimer !== null) clearTimeout(this.rereadTimer);
    for (const u of this.unsubscribe) u();
    const { selected, anchor, selectMode } = this.store.get();
    rememberSelection(this.readerSerial, { selected, anchor, selectMode });
    this.unsuppressCacheSync();
    this.dragEnd();
    this.reader?.dispose();
    this.stopPreview();
  }

  // ---- view settings ----------------------------------------------------------------------------

  setBank(index: number): void {
    const banks = banksFor(this.device.state.currentDevice?.product);
    const bank = banks[index];
    if (!bank) return;
    this.patch({ bankIndex: index, expanded: new Set() });
    this.reader?.prioritise({ first: bank.first, last: bank.last });
    this.ui.track('folder_navigated', { tab: bank.name });
  }

  set<K extends keyof FileManagerSettings>(key: K, value: FileManagerSettings[K]): void {
    this.patch({ [key]: value } as Partial<FileManagerSettings>);
  }

  expandRun(first: number): void {
    this.patch({ expanded: new Set([...this.store.get().expanded, first]) });
  }

  select(slot: number | null): void {
    this.patch({ selected: new Set(slot === null ? [] : [slot]), anchor: slot });
  }

  /** A click on a slot's row, with the keys held. */
  click(slot: number, keys: ClickKeys = {}): void {
    const now = this.current();
    const { selected, anchor, selectMode } = now;
    this.patch(
      clickSelection({ selected, anchor, selectMode }, slot, keys, now.view.slots, now.slots),
    );
  }

  /** "Select"/"Done": leaving select mode clears the selection. */
  setSelectMode(on: boolean): void {
    this.patch(
      on ? { selectMode: true } : { selectMode: false, selected: new Set(), anchor: null },
    );
  }

  /** The samples of the current view (the header box and Command/Control+A). */
  viewSamples(): number[] {
    const now = this.current();
    return now.view.slots.filter((slot) => {
      const e = now.slots.get(slot);
      return !!e && !e.queued;
    });
  }

  private tourSaved: { selected: ReadonlySet<number>; anchor: number | null } | null = null;

  /** The tour's demonstrations (the selection actions, where sounds are dropped) and their ends. */
  tourAction(action: string): void {
    if (action === 'file-manager.demo-upload' || action === 'file-manager.end-demo-upload') {
      this.patch({ uploadDemo: action === 'file-manager.demo-upload' });
      return;
    }
    const { selected, anchor } = this.store.get();
    const r = selectionDemo(action, { selected, anchor }, this.viewSamples(), this.tourSaved);
    if (!r) return;
    this.tourSaved = r.saved;
    this.patch(r.set);
  }

  selectAllInView(): void {
    this.patch({ selected: new Set(this.viewSamples()) });
  }

  selectAllOnDevice(): void {
    this.patch({ selected: allSamples(this.current().slots) });
  }

  /** The project facts that protection and its notes go by. */
  protection() {
    const unread = unreadProjects(this.project, Date.now());
    const neverOpened = modelFromName(this.device.state.currentDevice?.product) === 'EP-1320';
    const known = this.project !== undefined && unread !== null && unread.length === 0;
    return {
      protect: this.store.get().protect,
      usage: known ? usageBySlot(this.project) : null,
      note: (what: 'this slot' | 'these slots') =>
        uncertaintyNote(what, { neverOpened, unread, canRefresh: true }),
    };
  }

  // ---- previews ---------------------------------------------------------------------------------

  stopPreview(): void {
    this.previews.cancel();
    this.stopPlaying?.();
    this.stopPlaying = null;
    if (this.playTimer !== null) clearTimeout(this.playTimer);
    this.playTimer = null;
    if (this.store.get().playing !== null || this.store.get().buffering !== null)
      this.patch({ playing: null, buffering: null });
  }

  async preview(slot: number): Promise<void> {
    if (this.store.get().playing === slot) return this.stopPreview();
    this.stopPreview();
    const entry = this.current().slots.get(slot);
    if (!entry || entry.queued) return;
    const request = this.previews.begin();
    const place = this.store.get().place;
    this.ui.track('file_previewed', { fileType: 'sample' });
    try {
      if (place === 'device') {
        await this.device.playFile(entry.nodeId);
        if (!this.previews.isCurrent(request)) return;
        this.stopPlaying = () => void this.device.stopPlayback(entry.nodeId).catch(() => {});
      } else {
        this.patch({ buffering: slot });
        const { data } = await this.device.downloadFile(entry.nodeId);
        if (!this.previews.isCurrent(request)) return;
        const player = this.ui.playWav(previewWav(data, entry.metadata));
        this.stopPlaying = () => player.stop();
      }
      this.patch({ playing: slot, buffering: null });
      void this.refreshAfterPlay(entry);
      this.playTimer = setTimeout(
        () => {
          if (this.previews.isCurrent(request)) this.patch({ playing: null });
        },
        playingForMs(entry, place),
      );
    } catch (e) {
      if (this.previews.isCurrent(request)) this.patch({ buffering: null, playing: null });
      log('warn', `[FileManager] Preview failed for slot ${slot}: ${errorMessage(e)}`);
    }
  }

  private readonly hover = new HoverPreview((slot) => void this.playHovered(slot));
  private hoverStop: { stop(): void } | null = null;
  private hoverTimer: ReturnType<typeof setTimeout> | null = null;

  /** Something dragged rests over `slot` (null: over no sample). */
  dragOver(slot: number | null): void {
    const e = slot === null ? undefined : this.current().slots.get(slot);
    this.hover.over(e && !e.queued ? slot : null);
  }

  /** The drag ended or left the list: no hover preview starts, and one playing stops. */
  dragEnd(): void {
    this.hover.end();
    this.stopHovered();
  }

  private stopHovered(): void {
    this.hoverStop?.stop();
    this.hoverStop = null;
    if (this.hoverTimer !== null) clearTimeout(this.hoverTimer);
    this.hoverTimer = null;
  }

  /** Plays the slot quietly for two seconds, from the sample cache only: a drag never waits on a download. */
  private async playHovered(slot: number): Promise<void> {
    const serial = this.serial;
    const entry = this.current().slots.get(slot);
    if (!serial || !entry || entry.queued) return;
    const row = await sampleDataCache().get(serial, slot, { expectedSize: entry.size });
    if (!row || row.nodeId !== entry.nodeId || !this.hover.isOver(slot)) return;
    this.stopHovered();
    this.hoverStop = this.ui.playWav(previewWav(row.data, entry.metadata ?? row.metadata), {
      gain: HOVER_GAIN,
    });
    this.hoverTimer = setTimeout(() => this.stopHovered(), HOVER_PLAY_MS);
  }

  /** A sample played may have been edited on the device: its settings are read again. */
  private async refreshAfterPlay(entry: SlotEntry): Promise<void> {
    const fresh = await this.device.getFileMetadata(entry.nodeId).catch(() => null);
    const old = entry.metadata;
    if (!fresh || !old || entry.slot === undefined) return;
    const zones = (m: typeof old) => Array.isArray(m['multisample.zones'] ?? m.zones);
    const keys = ['name', 'sample.mode', 'sound.playmode'] as const;
    if (keys.some((k) => old[k] !== fresh[k]) || zones(old) !== zones(fresh)) {
      log('info', `[FileManager] Metadata refreshed for slot ${entry.slot}`);
      this.reader?.updateEntry(entry.slot, entry.nodeId, {
        metadata: fresh,
        sampleName: typeof fresh.name === 'string' ? fresh.name : null,
      });
    }
  }

  // ---- sending ----------------------------------------------------------------------------------

  async sendFiles(
    files: readonly PickedAudio[],
    start: number,
    source: StoppingSource,
  ): Promise<SendOutcome> {
    const resume = this.reader?.pause();
    try {
      const outcome = await sendFilesToSlots(files, start, source, {
        ...this.checkDeps(),
        nameOf: (f) => sampleNameOfFile(f.name),
        overLong: (fs) => namesOverDeviceTime(fs),
      });
      if (outcome.kind === 'queued') {
        outcome.ids.forEach((id, i) => this.files.set(id, files[i]));
        if (outcome.hold) void this.queue.whenIdle().then(() => outcome.hold?.release());
      }
      return outcome;
    } finally {
      resume?.();
    }
  }

  /** What every send to slots checks against, bound to the EP connected as the send begins. */
  private checkDeps(): Omit<RemainingDeps<PickedAudio>, 'relist'> {
    const reader = this.reader;
    const serial = this.device.state.currentDevice?.serial ?? null;
    const target = this.device.captureConfirmTarget();
    const context: ConfirmContext = { connection: this.device, target };
    return {
      slots: () => this.current().slots,
      listState: () => this.current().listState,
      soundsFolderKnown: () => (reader?.state.soundsFolderId ?? null) !== null,
      queue: this.queue,
      protection: () => this.protection(),
      estimate: async (f) => (await estimatedDeviceSize(f, undefined)) ?? 0,
      admit: (bytes) => this.device.admitDeviceWrite(bytes),
      guard: async (records) => {
        const outcome = await guardSlotRecords(serial, records, this.device, context, {
          touch: this.ui.touch,
        });
        // Leaving the page before the first write ends the send with nothing written.
        if (this.left && outcome.proceed) {
          this.ui.notify({
            title: LEFT_BEFORE_START.title,
            message: LEFT_BEFORE_START.lines[0],
            color: 'yellow',
            sticky: true,
          });
          return { ...outcome, proceed: false };
        }
        return outcome;
      },
      markQueued: (slot, replaces) => {
        const e = this.current().slots.get(slot);
        reader?.setEntry(slot, {
          nodeId: e?.nodeId ?? -slot,
          name: `${String(slot).padStart(3, '0')}.pcm`,
          size: 0,
          isDirectory: false,
          flags: 0,
          slot,
          sampleName: 'Queued...',
          queued: true,
          queuedReplaces: replaces,
        });
      },
      notify: (n) => this.ui.notify(n),
      deviceName: this.device.state.currentDevice?.product ?? null,
    };
  }

  /** What a hand-off from another tool is sent through, bound to the EP connected now. */
  private pendingDeps(): PendingSendDeps {
    const reader = this.reader;
    const serial = this.device.state.currentDevice?.serial ?? null;
    return {
      product: this.device.state.currentDevice?.product ?? null,
      serial,
      slots: () => this.current().slots,
      listState: () => this.current().listState,
      soundsFolderId: () => reader?.state.soundsFolderId ?? null,
      protection: () => this.protection(),
      captureTarget: () => this.device.captureConfirmTarget(),
      confirm: (q) => this.ui.confirm?.(q) ?? Promise.resolve(null),
      beginJobFor: (target) => this.device.beginDeviceJobFor(target),
      admit: (bytes) => this.device.admitDeviceWrite(bytes),
      guard: (records, target) =>
        guardSlotRecords(
          serial,
          records,
          this.device,
          { connection: this.device, target },
          { touch: this.ui.touch },
        ),
      uploadRaw: (pcm, name, folder, s, metadata, intent = 'new-upload') =>
        this.device.uploadRawFile(pcm, name, folder, s, undefined, false, metadata, {
          slot: s,
          intent,
        }),
      afterSend: async (s) => {
        reader?.touch(s);
        await reader?.read();
      },
      notify: (n) => this.ui.notify(n),
      track: (event, properties) => this.ui.track(event, properties),
    };
  }

  /** Places the batch another tool left waiting from slot `start` upwards. */
  async sendPendingBatch(start: number): Promise<void> {
    const pending = pendingStore.get();
    // The write-back goes to the samples' own slots, not from a start slot.
    if (pending?.kind !== 'batch' || pending.batch.writeBack) return;
    const resume = this.reader?.pause();
    try {
      const outcome = await sendPendingBatch(pending.batch, start, this.pendingDeps());
      // Once part of it is on the device, sending it again would place those samples twice.
      if (outcome.kind === 'done' && outcome.uploaded > 0) {
        clearPending();
        this.ui.sent?.(outcome.uploaded);
        this.ui.track('file_uploaded', {
          fileCount: outcome.uploaded,
          source: 'batch_upload',
          model: this.device.state.currentDevice?.product ?? null,
        });
      }
    } finally {
      resume?.();
    }
  }

  /**
   * Writes the Batch Processor's processed samples back. Samples from another EP wait, so the
   * page calls this again once the EP they came from is connected.
   */
  async writeBackPending(): Promise<WriteBackOutcome | undefined> {
    const pending = pendingStore.get();
    if (pending?.kind !== 'batch' || !pending.batch.writeBack) return undefined;
    const resume = this.reader?.pause();
    try {
      const outcome = await sendWriteBack(pending.batch, this.pendingDeps());
      if (outcome.kind === 'done' && outcome.written > 0) {
        clearPending();
        this.ui.sent?.(outcome.written);
        this.ui.track('file_uploaded', {
          fileCount: outcome.written,
          source: 'batch_write_back',
          model: this.device.state.currentDevice?.product ?? null,
        });
      }
      return outcome;
    } finally {
      resume?.();
    }
  }

  /** Sends the sample another tool left waiting to `slot`. */
  async sendPending(slot: number): Promise<void> {
    const pending = pendingStore.get();
    if (pending?.kind !== 'sample') return;
    const resume = this.reader?.pause();
    try {
      const outcome = await sendPendingSample(pending.sample, slot, this.pendingDeps());
      if (outcome === 'sent') {
        clearPending();
        this.ui.sent?.(1);
        this.ui.track('file_uploaded', {
          fileCount: 1,
          source: 'pending_upload',
          model: this.device.state.currentDevice?.product ?? null,
        });
      }
    } finally {
      resume?.();
    }
  }

  /** Sends what a stopped or failed run left, after checking its slots again as they are now. */
  async sendRemaining(): Promise<SendOutcome> {
    if (this.store.get().checkingRemaining) return { kind: 'refused' };
    this.patch({ checkingRemaining: true });
    const resume = this.reader?.pause();
    try {
      const outcome = await sendRemainingItems(this.files, {
        ...this.checkDeps(),
        relist: async () => {
          await this.reader?.read();
        },
      });
      if (outcome.kind === 'queued' && outcome.hold)
        void this.queue.whenIdle().then(() => outcome.hold?.release());
      return outcome;
    } finally {
      resume?.();
      this.patch({ checkingRemaining: false });
    }
  }

  private async uploadItem(item: QueuedSend<PickedAudio>, onProgress: (s: number) => void) {
    const folder = this.reader?.state.soundsFolderId;
    if (folder === null || folder === undefined)
      throw new Error('Sounds folder not discovered. Please reload files first.');
    this.reader?.touch(item.slot);
    const file = item.file as PickedAudio & { type?: string };
    const options: SampleWriteOptions = { slot: item.slot, intent: 'new-upload' };
    try {
      await this.device.uploadFile(
        { name: file.name, type: file.type ?? '', arrayBuffer: () => file.arrayBuffer() },
        folder,
        item.slot,
        (done, total) => onProgress(total > 0 ? done / total : 0),
        item.name,
        options,
      );
    } catch (e) {
      // The audio went, but its settings couldn't be read back to check it: sent, not checked.
      if (!(isWriteCheckFailedError(e) && e.problem === READ_BACK_TEXTS.unreadable)) throw e;
    }
    this.readBacks.set(item.id, options.written ?? null);
  }

  /** What the upload read back (checked), or null when it couldn't check it. */
  private async readBack(item: QueuedSend<PickedAudio>): Promise<unknown> {
    const written = this.readBacks.get(item.id) ?? null;
    this.readBacks.delete(item.id);
    if (!written) return null;
    this.reader?.setEntry(item.slot, {
      nodeId: written.nodeId,
      name: slotFileName(written.slot),
      size: written.size,
      isDirectory: false,
      flags: 0,
      slot: item.slot,
      metadata: written.metadata,
      sampleName: typeof written.metadata.name === 'string' ? written.metadata.name : item.name,
    });
    return written.metadata;
  }

  private dropPlaceholder(slot: number): void {
    const e = this.reader?.state.slots.get(slot);
    if (e?.queued) this.reader?.setEntry(slot, undefined);
  }

  // ---- slot operations --------------------------------------------------------------------------

  private rereadTimer: ReturnType<typeof setTimeout> | null = null;

  /** The device side of the slot operations, for the EP connected now. */
  slotOps(): SlotOpsDeps {
    const folder = this.reader?.state.soundsFolderId;
    if (folder === null || folder === undefined)
      throw new Error('Sounds folder not discovered. Please reload files first.');
    const serial = this.device.state.currentDevice?.serial ?? '';
    const device = this.device;
    return {
      device: slotDevice(device, folder),
      product: device.state.currentDevice?.product ?? null,
      keep: (item) =>
        keepDeviceSample(serial, item, {
          getFileMetadata: (n) => device.getFileMetadata(n),
          downloadFile: (n) => device.downloadFile(n),
        }),
      restoreZones: async (metadata, pcm) =>
        (await zoneMemory().restoreZones(metadata, pcm)).metadata,
      wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      step: () => {},
      wrote: (slot, written) =>
        this.reader?.setEntry(
          slot,
          written
            ? {
                nodeId: written.nodeId,
                name: slotFileName(slot),
                size: written.size,
                isDirectory: false,
                flags: 0,
                slot,
                metadata: written.metadata,
                sampleName:
                  typeof written.metadata.name === 'string' ? written.metadata.name : null,
              }
            : undefined,
        ),
      touch: this.ui.touch,
    };
  }

  private operationDeps() {
    return {
      serial: () => this.serial,
      product: () => this.device.state.currentDevice?.product ?? null,
      slots: () => this.current().slots,
      selection: () => [...this.current().selected].sort((a, b) => a - b),
      uploading: () => this.queue.isRunning,
      protection: () => this.protection(),
      captureTarget: () => this.device.captureConfirmTarget(),
      targetCurrent: (t: ConfirmTarget) => this.device.confirmTargetCurrent(t),
      confirm: (q: OperationQuestion, close?: AbortSignal) =>
        this.ui.ask?.(q, close) ?? Promise.resolve(null),
      onChange: (listener: () => void) => this.subscribe(listener),
      beginJobFor: (t: ConfirmTarget) => this.device.beginDeviceJobFor(t),
      operations: () => this.slotOps(),
      // The sample as the device holds it now: cached audio only when it matches the crc
      // read just before, else downloaded and checked against it.
      readAudio: async (e: SlotEntry) =>
        (
          await readSoundForBin(
            this.device,
            this.serial ?? '',
            { slot: e.slot ?? 0, nodeId: e.nodeId, expectedSize: e.size },
            this.serial ? sampleDataCache() : undefined,
          )
        ).data,
      notify: (n: Notice) => this.ui.notify(n),
      track: (event: string, properties?: Record<string, unknown>) =>
        this.ui.track(event, properties),
      trackError: (name: string, error: string) => this.ui.trackError?.(name, error),
      select: (slot: number) => this.select(slot),
      changed: (slots: number[], names?: ReadonlyMap<number, string>) =>
        this.operated(slots, names),
    };
  }

  /**
   * Deletes the samples through the page's delete run in "bin" mode, each kept in the Recycle
   * Bin first, in a device job for the EP the user confirmed.
   */
  async bulkDelete(
    start: (
      items: DeleteItem[],
      options: Omit<DeleteStart, 'mode' | 'ticket'>,
    ) => Promise<DeleteOutcome>,
    items: DeleteItem[],
    target: ConfirmTarget,
  ): Promise<DeleteOutcome | null> {
    if (!this.device.confirmTargetCurrent(target) || this.ops.busy) return null;
    const endJob = this.device.beginDeviceJobFor(target);
    const resume = this.reader?.pause();
    try {
      const outcome = await start(items, {
        subtitle: clearSamplesSubtitle(items, this.device.state.currentDevice?.product ?? null),
        deleteOne: binDeleteItem(this.slotOps()),
      });
      const line = bulkDeleteLogLine(outcome);
      log(outcome.outcome === 'failed' ? 'error' : 'info', line);
      if (outcome.deleted.length > 0)
        this.ui.track('file_deleted', { fileCount: outcome.deleted.length });
      if (outcome.outcome === 'failed')
        this.ui.trackError?.('bulk_delete_failed', outcome.error ?? 'failed');
      this.operated(outcome.deleted);
      return outcome;
    } finally {
      resume?.();
      endJob();
    }
  }

  /** Slots an operation wrote: shown at once, quiet for a while, read again 200 ms later. */
  private operated(slots: number[], names?: ReadonlyMap<number, string>): void {
    for (const slot of slots) {
      this.reader?.touch(slot);
      const name = names?.get(slot);
      const e = this.reader?.state.slots.get(slot);
      if (name !== undefined && e)
        this.reader?.updateEntry(slot, e.nodeId, {
          sampleName: name,
          metadata: e.metadata ? { ...e.metadata, name } : e.metadata,
        });
    }
    for (const slot of slots) this.operatedSlots.add(slot);
    if (this.rereadTimer !== null) clearTimeout(this.rereadTimer);
    this.rereadTimer = setTimeout(() => {
      this.rereadTimer = null;
      const written = [...this.operatedSlots];
      this.operatedSlots.clear();
      void this.refresh(false, () => this.readOperated(written));
    }, REREAD_MS);
  }

  private readonly operatedSlots = new Set<number>();

  /**
   * The background reader leaves slots an operation just wrote alone for a while, so their
   * settings are read here: the names show at their new slots at once.
   */
  private async readOperated(slots: number[]): Promise<void> {
    for (const slot of slots) {
      const e = this.reader?.state.slots.get(slot);
      if (!e || e.queued) continue;
      const metadata = await this.device.getFileMetadata(e.nodeId).catch(() => null);
      this.reader?.updateEntry(slot, e.nodeId, {
        metadata,
        sampleName: typeof metadata?.name === 'string' ? metadata.name : null,
      });
    }
  }

  /** Leaving the page: the run stops after the current sample. */
  leave(): void {
    this.left = true;
    this.sampleTools?.deletes.setPageOpen(false);
    this.unsuppressCacheSync();
    this.stopPreview();
    if (this.queue.isRunning) this.queue.stop();
  }

  // ---- duplicates, optimising and exports ---------------------------------------------------------

  private sampleTools: SampleTools | null = null;
  get tools(): SampleTools {
    this.sampleTools ??= new SampleTools({
      device: this.device,
      serial: () => this.serial,
      product: () => this.device.state.currentDevice?.product ?? null,
      slots: () => this.current().slots,
      soundsFolderId: () => this.reader?.state.soundsFolderId ?? null,
      usage: () => this.protection().usage,
      setEntry: (slot, entry) => this.reader?.setEntry(slot, entry),
      stopPreview: () => this.stopPreview(),
      pause: () => this.reader?.pause() ?? (() => {}),
      notify: (n) => this.ui.notify(n),
      track: (event, properties) => this.ui.track(event, properties),
      touch: this.ui.touch,
      confirm: (q) => this.ui.confirm?.(q) ?? Promise.resolve(null),
      editor: this.ui.editor,
    });
    return this.sampleTools;
  }
}
