// The visible, stoppable run that deletes many samples one by one (clearing the device, the File
// Manager's bulk delete). It stops only between samples, so nothing is left half-deleted, and what
// it did not delete stays listed so that "Delete Remaining" can pick it up again.
import { errorMessage } from '../../platform/errors';
import { valueStore, type ValueStore } from '../../platform/valueStore';
import { joinAnd } from '../slotList';

export interface DeleteItem {
  slot: number;
  nodeId: number;
  size: number;
  name: string;
}

export type DeleteMode = 'bin' | 'wipe';
export type DeletePhase = 'copying' | 'deleting';
export type DeleteAnswer = 'deleted' | 'no-copy' | 'refused';
export type DeleteStatus = 'Deleted' | 'Stopped Here' | 'Not Deleted';

export interface DeleteOutcome {
  outcome: 'done' | 'cancelled' | 'failed';
  deleted: number[];
  noCopy: number[];
  refused: number[];
  stoppedAt?: number;
  error?: string;
}

export interface DeleteRunning {
  step: 'deleting';
  mode: DeleteMode;
  items: DeleteItem[];
  subtitle: string;
  deleted: number[];
  settled: number;
  current: number | null;
  phase: DeletePhase | null;
  stopping: boolean;
}

export interface DeleteResult {
  step: 'result';
  mode: DeleteMode;
  items: DeleteItem[];
  subtitle: string;
  statuses: DeleteStatus[];
  outcome: DeleteOutcome;
  title: string;
  lines: string[];
  remaining: DeleteItem[];
}

export type DeleteRunState = DeleteRunning | DeleteResult | null;

export interface DeleteStart {
  mode: DeleteMode;
  subtitle: string;
  /** The ticket read when the run was offered: a clear since then refuses the start. */
  ticket: number;
  deleteOne: (item: DeleteItem, setPhase: (phase: DeletePhase) => void) => Promise<DeleteAnswer>;
}

export interface DeleteRunDeps {
  /** How a device failure reads, and whether it means the device is gone. */
  classify?: (error: unknown) => { lost: boolean; restart: boolean };
}

export const ALREADY_RUNNING = 'A delete is already running.';
export const CLOSED_BEFORE_START =
  "I didn't delete anything, because it was closed before it started.";
const LOST = 'Your EP stopped answering';

export class DeleteRun {
  readonly store: ValueStore<DeleteRunState> = valueStore<DeleteRunState>(null);
  private ticketValue = 0;
  private stopAsked = false;
  private pageOpen = true;

  constructor(private readonly deps: DeleteRunDeps = {}) {}

  get ticket() {
    return this.ticketValue;
  }

  /** The page that offers the run has come or gone: a run offered by a gone page never starts. */
  setPageOpen(open: boolean) {
    this.pageOpen = open;
    if (!open) this.stop();
  }

  get running() {
    return this.store.get()?.step === 'deleting';
  }

  stop() {
    const s = this.store.get();
    if (s?.step !== 'deleting') return;
    this.stopAsked = true;
    this.store.set({ ...s, stopping: true });
  }

  clear() {
    if (this.running) return;
    this.ticketValue++;
    this.store.set(null);
  }

  async start(items: readonly DeleteItem[], options: DeleteStart): Promise<DeleteOutcome> {
    if (this.running) throw new Error(ALREADY_RUNNING);
    if (options.ticket !== this.ticketValue || !this.pageOpen) throw new Error(CLOSED_BEFORE_START);
    this.stopAsked = false;
    const list = [...items];
    let state: DeleteRunning = {
      step: 'deleting',
      mode: options.mode,
      items: list,
      subtitle: options.subtitle,
      deleted: [],
      settled: 0,
      current: null,
      phase: null,
      stopping: false,
    };
    const set = (p: Partial<DeleteRunning>) => {
      state = { ...state, ...p, stopping: this.stopAsked };
      this.store.set(state);
    };
    set({});
    const outcome: DeleteOutcome = { outcome: 'done', deleted: [], noCopy: [], refused: [] };
    for (const item of list) {
      if (this.stopAsked) {
        outcome.outcome = 'cancelled';
        break;
      }
      set({ current: item.slot, phase: options.mode === 'bin' ? 'copying' : 'deleting' });
      let answer: DeleteAnswer;
      try {
        answer = await options.deleteOne(item, (phase) => set({ phase }));
      } catch (e) {
        const kind = this.deps.classify?.(e) ?? { lost: false, restart: false };
        outcome.outcome = 'failed';
        outcome.stoppedAt = item.slot;
        outcome.error = kind.lost ? LOST : errorMessage(e) || 'Delete failed';
        break;
      }
      if (answer === 'deleted') outcome.deleted.push(item.slot);
      else if (answer === 'no-copy') outcome.noCopy.push(item.slot);
      else outcome.refused.push(item.slot);
      set({ deleted: [...outcome.deleted], settled: state.settled + 1 });
    }
    this.stopAsked = false;
    this.store.set(deleteResult(list, options, outcome));
    return outcome;
  }
}

function slotsWord(slots: readonly number[]): string {
  if (slots.length === 1) return `Slot ${slots[0]}`;
  if (slots.length <= 4) return `Slots ${joinAnd(slots.map(String))}`;
  return `${slots.length} samples`;
}

export function deleteResultTitle(outcome: DeleteOutcome, total: number): string {
  const d = outcome.deleted.length;
  if (outcome.outcome !== 'done') return 'Deleting Stopped';
  if (d === 0) return 'Nothing Deleted';
  if (d === 1 && total === 1) return '1 Sample Deleted';
  if (d === total) return `All ${total} Samples Deleted`;
  return `${d} of ${total} Samples Deleted`;
}

function binLines(mode: DeleteMode, d: number, preceded: boolean): string[] {
  if (d === 0) return [];
  const one = d === 1;
  if (mode === 'bin') {
    if (preceded)
      return [
        one
          ? 'The one I deleted is in the Recycle Bin if you need it back.'
          : 'The ones I deleted are in the Recycle Bin if you need them back.',
      ];
    return [
      one
        ? "It's in the Recycle Bin if you need it back."
        : "They're in the Recycle Bin if you need them back.",
    ];
  }
  const lead = preceded
    ? one
      ? "The one I deleted isn't"
      : "The ones I deleted aren't"
    : one
      ? "It isn't"
      : "They aren't";
  return [
    `${lead} in the Recycle Bin, so only a backup can bring ${one ? 'it' : 'them'} back. Projects keep their patterns, but pads that used them are now empty.`,
  ];
}

export function deleteResultLines(
  mode: DeleteMode,
  items: readonly DeleteItem[],
  outcome: DeleteOutcome,
): string[] {
  const n = items.length;
  const d = outcome.deleted.length;
  const lines: string[] = [];
  if (outcome.outcome === 'cancelled') {
    const r = n - d - outcome.noCopy.length - outcome.refused.length;
    lines.push(
      r > 0
        ? `${d} of ${n} deleted. The other ${r} ${r === 1 ? 'is' : 'are'} still on your EP.`
        : `${d} of ${n} deleted.`,
    );
  } else if (outcome.outcome === 'failed') {
    const item = items.find((i) => i.slot === outcome.stoppedAt);
    const where = item ? `slot ${item.slot}${item.name ? `, ${item.name}` : ''}` : '';
    if (outcome.error === LOST && item)
      lines.push(`Your EP stopped answering at ${where}, so I can't tell if that one was deleted.`);
    else if (item)
      lines.push(
        `${outcome.error}. It stopped at ${where}, so I can't tell if that one was deleted.`,
      );
    else lines.push(`${outcome.error}.`);
    lines.push(`${d} of ${n} deleted. Reconnect your EP, then Delete Remaining.`);
  }
  if (outcome.noCopy.length)
    lines.push(`${slotsWord(outcome.noCopy)}: I couldn't save a Recycle Bin copy first.`);
  if (outcome.refused.length)
    lines.push(
      `${slotsWord(outcome.refused)}: the EP wouldn't delete ${outcome.refused.length === 1 ? 'it' : 'them'}. If a sample is playing, stop it and try again.`,
    );
  return [...lines, ...binLines(mode, d, lines.length > 0)];
}

function deleteResult(
  items: DeleteItem[],
  options: DeleteStart,
  outcome: DeleteOutcome,
): DeleteResult {
  const deleted = new Set(outcome.deleted);
  return {
    step: 'result',
    mode: options.mode,
    items,
    subtitle: options.subtitle,
    statuses: items.map((i) =>
      deleted.has(i.slot)
        ? 'Deleted'
        : outcome.outcome !== 'done' && i.slot === outcome.stoppedAt
          ? 'Stopped Here'
          : 'Not Deleted',
    ),
    outcome,
    title: deleteResultTitle(outcome, items.length),
    lines: deleteResultLines(options.mode, items, outcome),
    remaining: items.filter((i) => !deleted.has(i.slot)),
  };
}

/** "Deleting 3 of 10: Kick, slot 5" while running. */
export function deletingLine(state: DeleteRunning): string {
  const item = state.items.find((i) => i.slot === state.current);
  if (!item) return 'Getting ready…';
  const k = state.settled + 1;
  const where = item.name ? `${item.name}, slot ${item.slot}` : `slot ${item.slot}`;
  return `Deleting ${k} of ${state.items.length}: ${where}`;
}

/** How far the run is, counting the current sample a quarter done while copying. */
export function deleteFraction(run: DeleteRunning): number {
  if (run.items.length === 0) return 0;
  const current = run.current === null ? 0 : run.phase === 'copying' ? 0.25 : 0.75;
  return Math.min(1, (run.settled + current) / run.items.length);
}

export function deleteNote(run: DeleteRunning): string {
  if (run.stopping) return 'Stopping after this sample. Keep your EP connected until it finishes.';
  return run.mode === 'bin'
    ? 'Keep your EP connected. Stop Deleting finishes the sample in progress. Deleted samples go to the Recycle Bin.'
    : "Keep your EP connected. Stop Deleting finishes the sample in progress. Deleted samples don't go to the Recycle Bin.";
}
