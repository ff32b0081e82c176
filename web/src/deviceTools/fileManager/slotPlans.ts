// What the File Manager's slot operations will do, worked out before anything is written: the
// moves of a batch and their order, new names, the slot a duplicate goes to and the settings a
// sample keeps when it is written again. Nothing here talks to the device.
import { sampleNameWithin } from '../../audio/sampleName';
import type { SoundMetadata } from '../../sampler/metadata';
import { isRomLockedSlot, modelFromName, userSlotRange } from '../../sampler/models';
import { NAME_LENGTH, deviceSampleName } from '../../sampler/soundTransfers';
import { bankOfSlot, banksFor } from './banks';
import { FIRST_SLOT, LAST_SLOT, isOccupied, type SlotEntry } from './entry';
import { countWord, plural } from '../../platform/plural';

export interface SlotMove {
  from: number;
  to: number;
}

// ---- moving several samples ---------------------------------------------------------------------

/** The "First Slot" field of "Move To Slot...": the slot, or why it cannot be used. */
export function firstSlotProblem(text: string, count: number): string | null {
  const last = LAST_SLOT - count + 1;
  if (text.trim() === '') return 'Enter a slot number.';
  const n = Number(text);
  if (!Number.isInteger(n) || n < FIRST_SLOT || n > LAST_SLOT)
    return 'Choose a slot from 1 to 999.';
  if (n > last) return `Choose a slot from 1 to ${last}, so all ${count} fit by slot 999.`;
  return null;
}

export type BatchMovePlan =
  | { kind: 'out-of-range'; title: 'Out of Range'; message: string }
  | { kind: 'plan'; moves: SlotMove[]; skipped: SlotMove[]; first: number; last: number };

/**
 * The selected slots (ascending) paired with consecutive slots from `first`. A move whose target
 * holds a sample that stays where it is would overwrite it, so it is skipped; skipping one keeps
 * its sample in place, so the check repeats until nothing changes.
 */
export function planBatchMove(
  selected: Iterable<number>,
  first: number,
  slots: ReadonlyMap<number, SlotEntry>,
): BatchMovePlan {
  const sources = [...new Set(selected)].sort((a, b) => a - b);
  const last = first + sources.length - 1;
  if (last > LAST_SLOT)
    return {
      kind: 'out-of-range',
      title: 'Out of Range',
      message: `Target range (${first}-${last}) exceeds slot 999.`,
    };
  let moves = sources.map((from, i) => ({ from, to: first + i })).filter((m) => m.from !== m.to);
  const skipped: SlotMove[] = [];
  for (;;) {
    const leaving = new Set(moves.map((m) => m.from));
    const blocked = moves.filter((m) => isOccupied(slots.get(m.to)) && !leaving.has(m.to));
    if (blocked.length === 0) break;
    skipped.push(...blocked);
    moves = moves.filter((m) => !blocked.includes(m));
  }
  skipped.sort((a, b) => a.from - b.from);
  return { kind: 'plan', moves, skipped, first, last };
}

/**
 * A move into a slot that another move empties runs after that one; moves caught in a cycle
 * cannot be ordered and go last, in their own order.
 */
export function orderMoves(moves: readonly SlotMove[]): SlotMove[] {
  const pending = [...moves];
  const ordered: SlotMove[] = [];
  for (;;) {
    const sources = new Set(pending.map((m) => m.from));
    const ready = pending.filter((m) => !sources.has(m.to) || m.to === m.from);
    if (ready.length === 0) break;
    // One at a time: each move made may free the target of an earlier one.
    const next = ready[0];
    ordered.push(next);
    pending.splice(pending.indexOf(next), 1);
  }
  return [...ordered, ...pending];
}

export interface BatchMoveQuestion {
  title: string;
  lines: string[];
  occupied?: { title: 'Occupied Slots'; message: string };
  table: { from: number; to: number; name: string }[];
  more: string | null;
  confirmLabel: 'Move All';
}

export function batchMoveQuestion(
  plan: Extract<BatchMovePlan, { kind: 'plan' }>,
  slots: ReadonlyMap<number, SlotEntry>,
): BatchMoveQuestion {
  const n = plan.moves.length;
  const k = plan.skipped.length;
  const ordered = [...plan.moves].sort((a, b) => a.from - b.from);
  const targets = ordered.map((m) => m.to);
  const a = Math.min(...targets);
  const b = Math.max(...targets);
  return {
    title: `Move ${plural(n, 'Sample')}?`,
    lines: [`They'll go to slots ${a} to ${b}.`],
    occupied:
      k > 0
        ? {
            title: 'Occupied Slots',
            message: `${k} target ${countWord(k, 'slot is', 'slots are')} occupied (${plan.skipped.map((m) => m.to).join(', ')}). These will be skipped.`,
          }
        : undefined,
    table: ordered.slice(0, 10).map((m) => ({
      from: m.from,
      to: m.to,
      name: slots.get(m.from)?.sampleName ?? '',
    })),
    more: n > 10 ? `...and ${n - 10} more` : null,
    confirmLabel: 'Move All',
  };
}

// ---- names ---------------------------------------------------------------------------------------

/** A typed name as the device will hold it; null when the text is blank (nothing is renamed). */
export function renamedName(text: string, slot: number): string | null {
  if (text.trim() === '') return null;
  return deviceSampleName(text, slot);
}

export const DEFAULT_RENAME_PATTERN = 'Sample {nn}';
export const RENAME_PATTERN_MAX = 32;

export type BatchRenamePlan =
  | { ok: true; names: { slot: number; name: string; oldName: string }[] }
  | { ok: false; title?: string; message: string };

/** The names a pattern gives the samples, in slot order, or why it cannot be used. */
export function planBatchRename(
  pattern: string,
  start: number,
  samples: readonly { slot: number; name: string }[],
): BatchRenamePlan {
  if (pattern.trim() === '') return { ok: false, message: 'Enter a name pattern to rename.' };
  const ordered = [...samples].sort((a, b) => a.slot - b.slot);
  const names = ordered.map((s, i) => {
    const n = start + i;
    const text = pattern
      .slice(0, RENAME_PATTERN_MAX)
      .replace(/\{(nn|n|name|slot)\}/g, (_m, token: string) =>
        token === 'n'
          ? String(n)
          : token === 'nn'
            ? String(n).padStart(2, '0')
            : token === 'name'
              ? s.name
              : String(s.slot),
      );
    return { slot: s.slot, name: sampleNameWithin(text, NAME_LENGTH, ''), oldName: s.name };
  });
  if (names.some((x) => x.name === ''))
    return { ok: false, message: 'Every new name needs at least one character.' };
  if (new Set(names.map((x) => x.name)).size !== names.length)
    return {
      ok: false,
      title: 'Some new names are the same',
      message: 'Each new name must be different.',
    };
  return { ok: true, names };
}

// ---- duplicate -----------------------------------------------------------------------------------

/**
 * The slot a duplicate goes to: the next empty writable slot after the source in its bank (the
 * user range for a ROM bank), else the first empty one before it.
 */
export function duplicateSlot(
  source: number,
  slots: ReadonlyMap<number, SlotEntry>,
  product: string | null,
): number | null {
  const bank = bankOfSlot(banksFor(product), source);
  let first = bank?.first ?? FIRST_SLOT;
  let last = bank?.last ?? LAST_SLOT;
  if (!bank || bank.rom) ({ first, last } = userSlotRange(modelFromName(product)));
  const free = (s: number) => !slots.has(s) && !isRomLockedSlot(product, s);
  for (let s = Math.max(source + 1, first); s <= last; s++) if (free(s)) return s;
  for (let s = first; s <= Math.min(source - 1, last); s++) if (free(s)) return s;
  return null;
}

// ---- settings ------------------------------------------------------------------------------------

const KEPT_KEYS = [
  'name',
  'channels',
  'samplerate',
  'format',
  'sample.mode',
  'samplemode',
  'sound.playmode',
  'regions',
  'sound.rootnote',
  'sound.pitch',
  'sound.pan',
  'sound.amplitude',
  'envelope.attack',
  'envelope.release',
  'time.mode',
  'sound.bpm',
] as const;

const RELEASE_FOR_MODE: Record<string, number> = { oneshot: 255, key: 15, legato: 64, loop: 15 };

/** The settings a sample keeps when it is written again, with a release that suits its mode. */
export function keptSettings(metadata: SoundMetadata, name?: string): SoundMetadata {
  const out: SoundMetadata = {};
  for (const key of KEPT_KEYS) if (metadata[key] !== undefined) out[key] = metadata[key];
  const root = out['sound.rootnote'];
  if (typeof root === 'number')
    out['sound.rootnote'] = Math.min(127, Math.max(0, Math.round(root)));
  const mode = out['sound.playmode'];
  if (typeof mode === 'string' && out['envelope.release'] === undefined && RELEASE_FOR_MODE[mode])
    out['envelope.release'] = RELEASE_FOR_MODE[mode];
  if (name !== undefined) out.name = name;
  return out;
}

// ---- dragging ------------------------------------------------------------------------------------

export const DRAG_SLOT_TYPE = 'application/x-ep-slot';
export const DRAG_SLOTS_TYPE = 'application/x-ep-slots';
export const DRAG_SCROLL_EDGE = 80;
export const DRAG_SCROLL_MAX = 15;

/** Pixels to scroll the list this frame for a pointer at `y` over a list from `top` to `bottom`. */
export function dragScrollStep(y: number, top: number, bottom: number): number {
  const speed = (distance: number) =>
    Math.ceil(DRAG_SCROLL_MAX * (1 - Math.max(0, distance) / DRAG_SCROLL_EDGE));
  if (y - top < DRAG_SCROLL_EDGE) return -speed(y - top);
  if (bottom - y < DRAG_SCROLL_EDGE) return speed(bottom - y);
  return 0;
}

/** What a dragged row carries: its slot, and the selection when it is one of several. */
export function dragData(
  slot: number,
  selected: ReadonlySet<number>,
  name: string | null | undefined,
): { types: [string, string][]; label: string } {
  const many = selected.has(slot) && selected.size > 1;
  const slots = [...selected].sort((a, b) => a - b);
  return {
    types: many
      ? [
          [DRAG_SLOT_TYPE, String(slot)],
          [DRAG_SLOTS_TYPE, JSON.stringify(slots)],
        ]
      : [[DRAG_SLOT_TYPE, String(slot)]],
    label: many ? `Move ${slots.length} samples` : `${slot}: ${name ?? ''}`,
  };
}

/** The slots a drop carries, read as hostile input: whole slot numbers only. */
export function droppedSlots(
  read: (type: string) => string,
): { kind: 'one'; slot: number } | { kind: 'many'; slots: number[] } | null {
  const isSlot = (v: unknown): v is number =>
    typeof v === 'number' && Number.isInteger(v) && v >= FIRST_SLOT && v <= LAST_SLOT;
  const many = read(DRAG_SLOTS_TYPE);
  if (many) {
    try {
      const list: unknown = JSON.parse(many);
      if (Array.isArray(list) && list.length > 1 && list.length <= LAST_SLOT && list.every(isSlot))
        return { kind: 'many', slots: [...new Set(list)].sort((a, b) => a - b) };
    } catch {
      // Not ours: read as a single slot below.
    }
  }
  const one = read(DRAG_SLOT_TYPE);
  const slot = /^\d{1,3}$/.test(one) ? Number(one) : NaN;
  return isSlot(slot) ? { kind: 'one', slot } : null;
}
