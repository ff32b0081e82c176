// What each tool of the note editor does with a tap on a cell of a pad's row: the note edit to
// send to the editor, or the hit to select. Indexes are positions in the pattern's event list,
// the form the editor's note edits take.
import { padNumberOfAddress } from '../../codec/pattern';
import type { NoteEvent, PatternRecord } from '../../codec/types';
import type { NoteEdit } from '../../model/noteEdits';
import { newHit, type NoteTool } from '../../model/noteGrid';
import { LONGEST_EDITABLE_NOTE } from '../../model/patternRules';
import { TICKS_PER_STEP } from '../../model/time';

export interface GridCell {
  /** Pad index 0-11. */
  pad: number;
  /** Step number from 0 at the pattern's start, in grid steps. */
  step: number;
}

export interface HitAt {
  index: number;
  event: NoteEvent;
}

/** The ticks one cell spans: the grid value, or a sixteenth with the grid off. */
export function cellTicks(gridTicks: number | null): number {
  return gridTicks ?? TICKS_PER_STEP;
}

/** Hits of a pad that start inside a cell, in pattern order. */
export function hitsInCell(pattern: PatternRecord, cell: GridCell, gridTicks: number): HitAt[] {
  const start = cell.step * gridTicks;
  const out: HitAt[] = [];
  pattern.events.forEach((event, index) => {
    if (event.type !== 'note' || padNumberOfAddress(event.padAddress) !== cell.pad + 1) return;
    if (event.tick >= start && event.tick < start + gridTicks) out.push({ index, event });
  });
  return out;
}

/** Per pad (0-11) and step, the hits that start in that cell: one pass over the events. */
export function hitGrid(pattern: PatternRecord, gridTicks: number, steps: number): HitAt[][][] {
  const rows = Array.from({ length: 12 }, () => Array.from({ length: steps }, (): HitAt[] => []));
  pattern.events.forEach((event, index) => {
    if (event.type !== 'note') return;
    const pad = padNumberOfAddress(event.padAddress);
    const step = Math.floor(event.tick / gridTicks);
    if (pad !== null && step >= 0 && step < steps) rows[pad - 1][step].push({ index, event });
  });
  return rows;
}

export type ToolOutcome =
  { kind: 'edit'; edit: NoteEdit } | { kind: 'select'; index: number | null } | { kind: 'none' };

export interface ToolContext {
  gridTicks: number;
  /** The pad's pitch for new hits. */
  pitch: number;
  /** The selected hit's index, for Select's copy to a later step. */
  selected: number | null;
}

export function applyTool(
  tool: NoteTool,
  pattern: PatternRecord,
  cell: GridCell,
  context: ToolContext,
): ToolOutcome {
  const hits = hitsInCell(pattern, cell, context.gridTicks);
  if (tool === 'Erase')
    return hits.length > 0
      ? { kind: 'edit', edit: { type: 'remove', index: hits[0].index } }
      : { kind: 'none' };
  if (hits.length > 0) return { kind: 'select', index: hits[0].index };
  if (tool === 'Draw') {
    const hit = newHit(cell.step, context.gridTicks, context.pitch);
    return { kind: 'edit', edit: { type: 'add', pad: cell.pad, ...hit } };
  }
  const copy = copyToCell(pattern, context.selected, cell, context.gridTicks);
  return copy ? { kind: 'edit', edit: copy } : { kind: 'select', index: null };
}

/** The selected hit copied to a later empty cell with its note, velocity and length. */
function copyToCell(
  pattern: PatternRecord,
  selected: number | null,
  cell: GridCell,
  gridTicks: number,
): NoteEdit | null {
  const source = selected === null ? undefined : pattern.events[selected];
  if (!source || source.type !== 'note') return null;
  const tick = cell.step * gridTicks;
  if (tick <= source.tick) return null;
  return {
    type: 'add',
    tick,
    pad: cell.pad,
    note: source.midiNote,
    velocity: source.velocity,
    length: Math.min(source.duration, LONGEST_EDITABLE_NOTE),
  };
}

/** The selected hit's note moved by semitones (±1) or octaves (±12). */
export function shiftNote(index: number, note: number, by: -12 | -1 | 1 | 12): NoteEdit {
  return { type: 'move', index, note: note + by };
}
