// The note editor's grid: snap values, the hits a tap draws, the pitch new hits take, what a
// screen reader hears for a cell, and which keys undo and redo.
import type { NoteEvent, PatternRecord } from '../codec/types';
import { padNumberOfAddress } from './pads';
import { LONGEST_EDITABLE_NOTE } from './patternRules';
import { TICKS_PER_BAR } from './time';

export type NoteTool = 'Draw' | 'Select' | 'Erase';
export const NOTE_TOOLS: readonly NoteTool[] = ['Draw', 'Select', 'Erase'];

export interface GridValue {
  label: string;
  /** Null for "Off". */
  ticks: number | null;
}

export const GRID_VALUES: readonly GridValue[] = [
  { label: '1/1', ticks: 384 },
  { label: '1/2', ticks: 192 },
  { label: '1/4', ticks: 96 },
  { label: '1/8', ticks: 48 },
  { label: '1/8T', ticks: 32 },
  { label: '1/16', ticks: 24 },
  { label: '1/16T', ticks: 16 },
  { label: '1/32', ticks: 12 },
  { label: 'Off', ticks: null },
];

export const DEFAULT_GRID = '1/16';
export const LONGER_NOTES_LATER = 'Longer notes come later.';
export const WHOLE_NOTE_HINT =
  'At 1/1, new hits last 1/4, the longest the editor can write for now.';

/** The note lengths offered: the grid values the editor can write. */
export function noteLengthOptions(): GridValue[] {
  return GRID_VALUES.filter((g) => g.ticks !== null && g.ticks <= LONGEST_EDITABLE_NOTE);
}

export function cellName(bar: number, step: number): string {
  return `Bar ${bar} · Step ${step}`;
}

export interface NewHit {
  tick: number;
  velocity: number;
  note: number;
  length: number;
}

/** The hit drawn in step k of a grid: one grid step long, and a quarter note at "1/1". */
export function newHit(step: number, gridTicks: number, pitch: number): NewHit {
  const length = gridTicks > LONGEST_EDITABLE_NOTE ? 96 : gridTicks;
  return { tick: step * gridTicks, velocity: 100, note: pitch, length };
}

function hitsOfPad(pattern: PatternRecord, padNumber: number): NoteEvent[] {
  return pattern.events.filter(
    (e): e is NoteEvent => e.type === 'note' && padNumberOfAddress(e.padAddress) === padNumber,
  );
}

/** The note a pad's hits use most (the first to reach the top count), else the pad's own note. */
export function pitchForNewHits(
  pattern: PatternRecord | undefined,
  padNumber: number,
  padNote: number,
): number {
  const counts = new Map<number, number>();
  let best = padNote;
  let bestCount = 0;
  for (const hit of pattern ? hitsOfPad(pattern, padNumber) : []) {
    const n = (counts.get(hit.midiNote) ?? 0) + 1;
    counts.set(hit.midiNote, n);
    if (n > bestCount) {
      best = hit.midiNote;
      bestCount = n;
    }
  }
  return best;
}

/** What a screen reader hears for one cell of a pad's row. */
export function cellAnnouncement(
  padLabel: string,
  tick: number,
  gridTicks: number,
  hits: readonly NoteEvent[],
): string {
  const bar = Math.floor(tick / TICKS_PER_BAR) + 1;
  const step = Math.floor((tick % TICKS_PER_BAR) / gridTicks) + 1;
  const where = `${padLabel}, bar ${bar} step ${step}`;
  if (hits.length === 0) return `${where}, empty`;
  const more = hits.length > 1 ? `, ${hits.length} hits` : '';
  return `${where}, velocity ${hits[0].velocity}${more}`;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  isComposing: boolean;
}

export interface ElementLike {
  tagName: string;
  isContentEditable?: boolean;
  type?: string;
}

const NON_TEXT_INPUTS = new Set([
  'button',
  'checkbox',
  'color',
  'file',
  'image',
  'radio',
  'range',
  'reset',
  'submit',
]);

export function isEditableField(el: ElementLike | null | undefined): boolean {
  if (!el) return false;
  const tag = el.tagName.toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable) return true;
  return tag === 'INPUT' && !NON_TEXT_INPUTS.has((el.type ?? 'text').toLowerCase());
}

/**
 * Undo or redo for a key press while the note editor's toolbar is shown, or null. Keys meant for
 * a text field, an input method or an open dialog are left to them.
 */
export function editorShortcut(
  event: KeyLike,
  context: { target?: ElementLike | null; focused?: ElementLike | null; modalOpen: boolean },
): 'undo' | 'redo' | null {
  if (event.altKey || event.isComposing || context.modalOpen) return null;
  if (isEditableField(context.target) || isEditableField(context.focused)) return null;
  if (!event.ctrlKey && !event.metaKey) return null;
  const key = event.key.toLowerCase();
  if (key === 'z') return event.shiftKey ? 'redo' : 'undo';
  if (key === 'y' && !event.shiftKey) return 'redo';
  return null;
}
