// The File Manager's state outside React: its settings, the slot list reader of the connected
// EP, project usage, the send queue and the slot operations, and the snapshot the page draws.
// The flows (fileManagerConnection, fileManagerPreviews, fileManagerSending,
// fileManagerPendingSends, fileManagerSlotOps) take this core; the controller wires them.
import { valueStore, type ValueStore } from '../../platform/valueStore';
import type {
  ConfirmTarget,
  DeviceConnectionController,
} from '../../sampler/deviceConnectionController';
import type { ReadBackSound } from '../../sampler/fileSystem';
import type { PickedAudio } from '../../sampler/sendingHelpers';
import { banksFor, type Bank } from './banks';
import type { SlotEntry } from './entry';
import { slotListState, type SlotListState } from './listState';
import type { PlaybackPlace } from './preview';
import {
  ProjectCacheStore,
  uncertaintyNote,
  unreadProjects,
  usageBySlot,
  type ProjectCacheRecord,
} from './projectCache';
import type { Notice } from './sendFiles';
import { SendQueue, type SendOperations } from './sendRun';
import { prunedSelection } from './selection';
import type { EditorAccess } from './sampleTools';
import type { SlotListReader } from './slotListReader';
import type { SlotOperationsDeps } from './slotOperationModel';
import { SlotOperations, type OperationQuestion } from './slotOperations';
import { buildView, type Filter, type Sort, type View } from './view';
import { modelFromName } from '../../sampler/models';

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

/** How the controller wires the send queue and the slot operations to its flows. */
export interface FileManagerWiring {
  queue(core: FileManagerCore): SendOperations<PickedAudio>;
  operations(core: FileManagerCore): SlotOperationsDeps;
}

const EMPTY_MAP = new Map<number, SlotEntry>();

/** The connection's background filling of the sample cache, where the connection offers it. */
interface CacheSyncSuppression {
  suppressCacheSync?(): void;
  unsuppressCacheSync?(): void;
}
const REDRAW_MS = 100;

export class FileManagerCore {
  readonly store: ValueStore<FileManagerSettings>;
  readonly queue: SendQueue<PickedAudio>;
  /** Moving, duplicating, renaming and deleting samples, and undoing them. */
  readonly ops: SlotOperations;
  reader: SlotListReader | null = null;
  readerSerial: string | null = null;
  project: ProjectCacheRecord | undefined;
  readonly projects = new ProjectCacheStore();
  private readonly listeners = new Set<() => void>();
  readonly unsubscribe: (() => void)[] = [];
  projectSyncLost = false;
  readonly files = new Map<number, PickedAudio>();
  /** What each sent item's slot read back, until the run takes it. */
  readonly readBacks = new Map<number, ReadBackSound | null>();
  left = false;
  /** Slots operations wrote since the last read, and the timer that reads them again. */
  readonly operatedSlots = new Set<number>();
  rereadTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    readonly device: DeviceConnectionController,
    readonly ui: FileManagerUi,
    wiring: FileManagerWiring,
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
    this.queue = new SendQueue<PickedAudio>(wiring.queue(this));
    this.ops = new SlotOperations(wiring.operations(this));
  }

  private cacheSyncSuppressed = false;
  /** The page's own reads and previews must not queue behind the background cache filling. */
  suppressCacheSync(): void {
    (this.device as CacheSyncSuppression).suppressCacheSync?.();
    this.cacheSyncSuppressed = true;
  }

  unsuppressCacheSync(): void {
    if (!this.cacheSyncSuppressed) return;
    this.cacheSyncSuppressed = false;
    (this.device as CacheSyncSuppression).unsuppressCacheSync?.();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private snapshotCache: FileManagerSnapshot | null = null;
  changed(): void {
    this.snapshotCache = null;
    for (const l of this.listeners) l();
  }

  private soon: ReturnType<typeof setTimeout> | null = null;
  /**
   * Background reads change the list once per slot: the page is told at most every 100 ms, so
   * reading 999 slots does not redraw the table 999 times.
   */
  changedSoon(): void {
    if (this.soon !== null) return;
    this.soon = setTimeout(() => {
      this.soon = null;
      this.changed();
    }, REDRAW_MS);
  }

  /** Stops the timers the core keeps (the page is going). */
  clearTimers(): void {
    if (this.soon !== null) clearTimeout(this.soon);
    if (this.rereadTimer !== null) clearTimeout(this.rereadTimer);
  }

  patch(p: Partial<FileManagerSettings>): void {
    this.store.set({ ...this.store.get(), ...p });
  }

  select(slot: number | null): void {
    this.patch({ selected: new Set(slot === null ? [] : [slot]), anchor: slot });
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
}
