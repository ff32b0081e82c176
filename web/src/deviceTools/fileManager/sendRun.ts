// One send run at a time: items go to their slots in slot order, each read back after it lands.
// Stop ends after the current sample; a failure stops at that item so the rest can be sent later
// with Send Remaining, under the same run.
import { errorMessage } from '../../platform/errors';
import { refusedBeforeSending } from '../../sampler/errors';
import { log } from '../../platform/log';
import { valueStore, type ValueStore } from '../../platform/valueStore';
import { secondsLeft, timeLeftText } from '../../platform/timeLeft';
import { formatSlotList } from '../slotList';

/** How long the "<n> Added" badge stays after files join a running send. */
export const ADDED_BADGE_MS = 4_000;

export type RunPhase = 'sending' | 'done' | 'stopped' | 'failed';

export interface RunItem {
  id: number;
  slot: number;
  name: string;
  old?: 'binned' | 'lost';
}

export interface SendRunState {
  key: number;
  phase: RunPhase;
  items: RunItem[];
  sent: number[];
  current: number | null;
  /** Share of the current item sent, 0 to 1. */
  currentShare: number;
  stopping: boolean;
  added: number[];
  addedCount: number;
  unconfirmed: number[];
  skipped: number[];
  stoppedByUser: boolean;
  /** `nothingSent`: the device turned the item down before taking any of it. */
  failed: { id: number; error: string; nothingSent?: boolean } | null;
  timedOut?: boolean;
  /** When this stretch of sending began, and how many items were sent before it. */
  startedAt?: number;
  sentBefore?: number;
}

export interface QueuedSend<F> extends RunItem {
  file: F;
}

export interface SendOperations<F> {
  /** Writes the file to its slot; reports bytes as they go. */
  upload(item: QueuedSend<F>, onProgress: (share: number) => void): Promise<void>;
  /** The slot's metadata read back; null or a rejection leaves the item unconfirmed. */
  readBack(item: QueuedSend<F>): Promise<unknown>;
  /** Holds the device job for the run; returns its release. */
  beginJob(): () => void;
  /** The run ended: the page re-reads the list and reports. */
  finished?(state: SendRunState): void;
  /** A queued placeholder should go (stopped or failed before its turn). */
  dropPlaceholder?(slot: number): void;
  now?(): number;
  /** The log's tag for this run's owner ("FileManager" when not given). */
  logTag?: string;
}

const sortItems = (items: RunItem[]) => items.sort((a, b) => a.slot - b.slot || a.id - b.id);

export class SendQueue<F> {
  readonly store: ValueStore<SendRunState | null> = valueStore<SendRunState | null>(null);
  private queue: QueuedSend<F>[] = [];
  private nextId = 1;
  private nextKey = 1;
  private running: Promise<void> | null = null;
  private stopRequested = false;
  private addedTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly ops: SendOperations<F>) {}

  get state(): SendRunState | null {
    return this.store.get();
  }

  get isRunning(): boolean {
    return this.running !== null;
  }

  get isStopping(): boolean {
    return this.state?.stopping ?? false;
  }

  /** Slots the running upload still has queued or in hand. */
  slotsInRun(): Set<number> {
    const s = this.state;
    if (!s || !this.running) return new Set();
    const done = new Set(s.sent);
    return new Set(s.items.filter((i) => !done.has(i.id)).map((i) => i.slot));
  }

  private patch(p: Partial<SendRunState>): void {
    const s = this.state;
    if (s) this.store.set({ ...s, ...p });
  }

  /** Adds files; while a run is going they join behind the current item and count as added. */
  add(
    files: readonly { file: F; slot: number; name: string; old?: 'binned' | 'lost' }[],
  ): number[] {
    const items = files.map((f) => ({
      id: this.nextId++,
      slot: f.slot,
      name: f.name,
      file: f.file,
      ...(f.old ? { old: f.old } : {}),
    }));
    const ids = items.map((i) => i.id);
    this.queue.push(...items);
    this.queue.sort((a, b) => a.slot - b.slot || a.id - b.id);
    const plain = items.map(({ file: _file, ...rest }) => rest);
    if (this.running && this.state) {
      this.patch({
        items: sortItems([...this.state.items, ...plain]),
        added: [...this.state.added, ...ids],
        addedCount: this.state.addedCount + ids.length,
      });
      // The badge counts what joined lately; it goes once nothing has joined for a while.
      if (this.addedTimer !== null) clearTimeout(this.addedTimer);
      this.addedTimer = setTimeout(() => {
        this.addedTimer = null;
        this.patch({ added: [] });
      }, ADDED_BADGE_MS);
    } else {
      this.store.set({
        key: this.nextKey++,
        phase: 'sending',
        items: sortItems(plain),
        sent: [],
        current: null,
        currentShare: 0,
        stopping: false,
        added: [],
        addedCount: 0,
        unconfirmed: [],
        skipped: [],
        stoppedByUser: false,
        failed: null,
        startedAt: this.now(),
        sentBefore: 0,
      });
      this.running = this.run();
    }
    return ids;
  }

  /**
   * Sends the unsent items of a stopped or failed run again, under the same run. `checks` are
   * what the caller found when it checked the slots again: items whose slot changed meanwhile
   * (not sent) and where each slot's current sample went. False when the run cannot resume.
   */
  sendRemaining(
    files: ReadonlyMap<number, F>,
    checks: { skipped?: readonly number[]; old?: ReadonlyMap<number, 'binned' | 'lost'> } = {},
  ): boolean {
    const s = this.state;
    if (!s || this.running || (s.phase !== 'stopped' && s.phase !== 'failed')) return false;
    const sent = new Set(s.sent);
    const skipped = checks.skipped ?? [];
    const items = s.items.map((i) => {
      const old = checks.old?.get(i.id);
      return old ? { ...i, old } : i;
    });
    const rest = items.filter((i) => !sent.has(i.id) && files.has(i.id) && !skipped.includes(i.id));
    this.queue = rest.map((i) => ({ ...i, file: files.get(i.id)! }));
    this.patch({
      items,
      phase: 'sending',
      stopping: false,
      stoppedByUser: false,
      failed: null,
      skipped: [...skipped],
      current: null,
      startedAt: this.now(),
      sentBefore: s.sent.length,
    });
    this.running = this.run();
    return true;
  }

  private now(): number {
    return this.ops.now?.() ?? Date.now();
  }

  private get tag(): string {
    return this.ops.logTag ?? 'FileManager';
  }

  /** The time left of the running send, from how fast this stretch has gone. */
  timeLeft(): string {
    const s = this.state;
    if (!s || s.phase !== 'sending') return '';
    const before = s.sentBefore ?? 0;
    const total = s.items.length - before - s.skipped.length;
    const done = s.sent.length - before + (s.current !== null ? s.currentShare : 0);
    return timeLeftText(
      secondsLeft(this.now() - (s.startedAt ?? this.now()), total > 0 ? done / total : 0),
    );
  }

  /** Removes the queued placeholder of a slot that will not be sent. */
  dropPlaceholderOf(slot: number): void {
    this.ops.dropPlaceholder?.(slot);
  }

  /** Marks items whose slot changed before their turn (they are not sent). */
  skip(ids: readonly number[]): void {
    const s = this.state;
    if (!s) return;
    this.queue = this.queue.filter((q) => !ids.includes(q.id));
    this.patch({ skipped: [...s.skipped, ...ids] });
  }

  /** Ends the run after the current item. */
  stop(): void {
    if (!this.running || !this.state) return;
    this.stopRequested = true;
    this.patch({ stopping: true });
  }

  whenIdle(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  private async run(): Promise<void> {
    await Promise.resolve();
    const release = this.ops.beginJob();
    const count = this.queue.length;
    log('info', `[${this.tag}] Upload queue started: count=${count}`);
    let completed = 0;
    try {
      while (this.queue.length > 0 && !this.stopRequested) {
        const item = this.queue.shift()!;
        this.patch({ current: item.id, currentShare: 0 });
        try {
          await this.ops.upload(item, (share) => this.patch({ currentShare: share }));
        } catch (e) {
          const error = errorMessage(e);
          log('error', `[${this.tag}] Upload failed: error=${error}, completed=${completed}`);
          for (const q of this.queue) this.ops.dropPlaceholder?.(q.slot);
          this.queue = [];
          this.patch({
            phase: 'failed',
            current: null,
            failed: {
              id: item.id,
              error,
              ...(refusedBeforeSending(e) ? { nothingSent: true } : {}),
            },
            timedOut: /timed out|timeout/i.test(error),
          });
          return;
        }
        let confirmed = false;
        try {
          confirmed = (await this.ops.readBack(item)) != null;
        } catch {
          confirmed = false;
        }
        completed++;
        const s = this.state!;
        this.patch({
          sent: [...s.sent, item.id],
          unconfirmed: confirmed ? s.unconfirmed : [...s.unconfirmed, item.id],
          current: null,
          currentShare: 0,
        });
      }
      const s = this.state!;
      if (this.stopRequested || this.queue.length > 0) {
        for (const q of this.queue) this.ops.dropPlaceholder?.(q.slot);
        this.queue = [];
        this.patch({ phase: 'stopped', stoppedByUser: this.stopRequested, stopping: false });
      } else {
        const sent = new Set(s.sent);
        const allSent = s.items.every((i) => sent.has(i.id));
        this.patch({ phase: allSent ? 'done' : 'stopped', stopping: false });
      }
    } finally {
      this.stopRequested = false;
      this.running = null;
      release();
      log('info', `[${this.tag}] Upload queue complete: count=${completed}`);
      this.ops.finished?.(this.state!);
    }
  }
}

// ---- the run's wording ------------------------------------------------------------------------------

const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
const slotsText = (items: readonly RunItem[]) => formatSlotList(items.map((i) => i.slot));

export interface RunWording {
  title: string;
  lines: string[];
}

function lists(s: SendRunState) {
  const sent = new Set(s.sent);
  const skipped = new Set(s.skipped);
  const unconfirmed = new Set(s.unconfirmed);
  return {
    sent: s.items.filter((i) => sent.has(i.id)),
    checked: s.items.filter((i) => sent.has(i.id) && !unconfirmed.has(i.id)),
    unconfirmed: s.items.filter((i) => unconfirmed.has(i.id)),
    skipped: s.items.filter((i) => skipped.has(i.id)),
    unsent: s.items.filter((i) => !sent.has(i.id)),
  };
}

export function runWording(s: SendRunState, options: { pointer?: boolean } = {}): RunWording {
  const n = s.items.length;
  const l = lists(s);
  const k = l.sent.length;
  if (s.phase === 'sending') {
    const current = s.items.find((i) => i.id === s.current);
    const index = current ? s.items.indexOf(current) + 1 : 0;
    return {
      title: n === 1 ? 'Sending 1 Sample' : `Sending ${n} Samples`,
      lines: [
        current
          ? `Sending ${index} of ${n}: ${current.name} to slot ${current.slot}`
          : 'Getting ready…',
        `Keep your EP connected until it finishes.${options.pointer ? ' Drop files on slots to add them.' : ''}`,
      ],
    };
  }
  if (s.phase === 'done') {
    if (l.unconfirmed.length > 0) {
      const lines = [];
      if (l.checked.length > 0) lines.push(`${cap(slotsText(l.checked))} read back fine.`);
      lines.push(
        `I couldn't read ${slotsText(l.unconfirmed)} back, so check ${l.unconfirmed.length === 1 ? 'it' : 'them'} on your EP.`,
      );
      return {
        title: l.sent.length === 1 ? 'Sample Sent, Not Checked' : 'Samples Sent, Not Checked',
        lines,
      };
    }
    return {
      title: n === 1 ? '1 Sample Sent' : `All ${n} Samples Sent`,
      lines: [`${n === 1 ? "It's" : "They're"} in ${slotsText(l.sent)} on your EP.`],
    };
  }
  if (s.phase === 'stopped') {
    const lines = [k === 0 ? `None of the ${n} were sent.` : `${k} of ${n} samples sent.`];
    if (k > 0)
      lines.push(
        k === 1 ? 'The 1 that landed stays on your EP.' : `The ${k} that landed stay on your EP.`,
      );
    if (l.skipped.length > 0)
      lines.push(
        `${cap(slotsText(l.skipped))} changed on your EP before ${l.skipped.length === 1 ? "its turn, so it wasn't sent" : "their turn, so they weren't sent"}.`,
      );
    return {
      title:
        l.skipped.length > 0 && !s.stoppedByUser ? `${k} of ${n} Samples Sent` : 'Sending Stopped',
      lines,
    };
  }
  const item = s.items.find((i) => i.id === s.failed?.id);
  if (s.failed?.nothingSent)
    return {
      title: `Slot ${item?.slot} Wasn't Sent`,
      lines: [
        `Your EP turned “${item?.name ?? ''}” down before any of it was sent.`,
        s.failed.error,
        `Slot ${item?.slot} is as it was, so there is nothing to resume there.`,
        `${k} of ${n} sent.`,
      ],
    };
  const lines = [
    `“${item?.name ?? ''}” ${s.timedOut ? 'timed out' : 'stopped'} part-way.`,
    s.failed?.error ?? '',
    `Slot ${item?.slot} may hold part of it.${item?.old === 'binned' ? ' Its old sample is in the Recycle Bin.' : item?.old === 'lost' ? " Its old sample couldn't be kept." : ''}`,
    `${k} of ${n} sent.`,
    'Check the cable, then Send Remaining.',
  ];
  return { title: `Slot ${item?.slot} Didn't Finish`, lines };
}

/** The notice when the user leaves the page during a run. */
export function leftDuringRun(s: SendRunState): RunWording {
  const l = lists(s);
  const n = s.items.length;
  const own = runWording(s);
  const title =
    s.phase === 'done'
      ? l.unconfirmed.length > 0
        ? own.title
        : 'Samples Sent'
      : 'Sending Stopped';
  const lines =
    l.unsent.length > 0
      ? [
          `You left the File Manager, so sending stopped. ${l.sent.length} of ${n} sent. Not sent: ${formatSlotList(
            l.unsent.map((i) => i.slot),
            { noun: 'none' },
          )}.`,
        ]
      : own.lines;
  return { title, lines };
}

export const LEFT_BEFORE_START: RunWording = {
  title: 'Send Stopped',
  lines: [
    'You left the File Manager before the send started, so nothing was written. The samples on the device are unchanged.',
  ],
};

export function itemStateText(s: SendRunState, item: RunItem): string {
  const sent = s.sent.includes(item.id);
  if (s.phase === 'sending') {
    if (s.current === item.id) return 'sending';
    return sent ? 'sent' : 'queued';
  }
  if (sent) {
    if (s.unconfirmed.length > 0)
      return s.unconfirmed.includes(item.id) ? 'not checked' : 'checked';
    return 'sent';
  }
  if (s.failed?.id === item.id) return 'stopped here';
  return 'not sent';
}
