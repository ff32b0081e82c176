// Note edits on one pattern. Every edit is checked whole before anything changes: a refused
// edit leaves the pattern exactly as it was.
import { getPatternBars } from '../codec/pattern';
import type { NoteEvent, PatternEvent, PatternRecord } from '../codec/types';
import { LONGEST_EDITABLE_NOTE, patternEventLimit, patternReadOnlyReason } from './patternRules';
import type { EditRefusal, NoteField } from './refusals';
import { TICKS_PER_BAR } from './time';

export type NoteEdit =
  | { type: 'add'; tick: number; pad: number; note: number; velocity: number; length: number }
  | { type: 'remove'; index: number }
  | { type: 'move'; index: number; tick?: number; pad?: number; note?: number }
  | { type: 'velocity'; index: number; velocity: number }
  | { type: 'length'; index: number; length: number };

export type NoteEditResult =
  { ok: true; pattern: PatternRecord } | { ok: false; refusal: EditRefusal };

const refuse = (refusal: EditRefusal): NoteEditResult => ({ ok: false, refusal });

function inRange(value: number, low: number, high: number): boolean {
  return Number.isInteger(value) && value >= low && value <= high;
}

/** The first field out of range, checked in the order tick, pad, note, velocity, length. */
function fieldOutOfRange(
  pattern: PatternRecord,
  values: Partial<Record<NoteField, number>>,
): NoteField | null {
  const lastTick = (getPatternBars(pattern) ?? 0) * TICKS_PER_BAR - 1;
  const ranges: [NoteField, number, number][] = [
    ['tick', 0, lastTick],
    ['pad', 0, 11],
    ['note', 0, 127],
    ['velocity', 1, 127],
    ['length', 1, LONGEST_EDITABLE_NOTE],
  ];
  for (const [field, low, high] of ranges) {
    const value = values[field];
    if (value !== undefined && !inRange(value, low, high)) return field;
  }
  return null;
}

/** Inserts after every event whose tick is not later than the new one's. */
function insertByTick(events: PatternEvent[], note: NoteEvent): PatternEvent[] {
  let at = 0;
  events.forEach((e, i) => {
    if (e.tick <= note.tick) at = i + 1;
  });
  return [...events.slice(0, at), note, ...events.slice(at)];
}

function withEvents(pattern: PatternRecord, events: PatternEvent[]): PatternRecord {
  // The file length it was read with no longer holds.
  const { rawBytes: _dropped, ...rest } = pattern;
  return { ...rest, events, eventCount: events.length };
}

export function applyNoteEdit(pattern: PatternRecord | undefined, edit: NoteEdit): NoteEditResult {
  if (!pattern) return refuse({ code: 'no-pattern' });
  const readOnly = patternReadOnlyReason(pattern);
  if (readOnly) return refuse({ code: readOnly });
  const events = pattern.events;

  if (edit.type === 'add') {
    if (events.length >= patternEventLimit(pattern.headerSize))
      return refuse({ code: 'pattern-full' });
    const field = fieldOutOfRange(pattern, edit);
    if (field) return refuse({ code: 'out-of-range', field });
    const note: NoteEvent = {
      type: 'note',
      tick: edit.tick,
      padAddress: edit.pad * 8,
      midiNote: edit.note,
      velocity: edit.velocity,
      duration: edit.length,
      flags: 0,
    };
    return { ok: true, pattern: withEvents(pattern, insertByTick(events, note)) };
  }

  const target = Number.isInteger(edit.index) ? events[edit.index] : undefined;
  if (!target || target.type !== 'note') return refuse({ code: 'not-a-note' });
  const others = events.filter((_, i) => i !== edit.index);
  const replace = (note: NoteEvent) => events.map((e, i) => (i === edit.index ? note : e));

  switch (edit.type) {
    case 'remove':
      return { ok: true, pattern: withEvents(pattern, others) };
    case 'velocity': {
      const field = fieldOutOfRange(pattern, { velocity: edit.velocity });
      if (field) return refuse({ code: 'out-of-range', field });
      return {
        ok: true,
        pattern: withEvents(pattern, replace({ ...target, velocity: edit.velocity })),
      };
    }
    case 'length': {
      const field = fieldOutOfRange(pattern, { length: edit.length });
      if (field) return refuse({ code: 'out-of-range', field });
      return {
        ok: true,
        pattern: withEvents(pattern, replace({ ...target, duration: edit.length })),
      };
    }
    case 'move': {
      const tick = edit.tick ?? target.tick;
      const pad = edit.pad ?? target.padAddress / 8;
      const note = edit.note ?? target.midiNote;
      const field = fieldOutOfRange(pattern, { tick, pad, note });
      if (field) return refuse({ code: 'out-of-range', field });
      const moved: NoteEvent = { ...target, tick, padAddress: pad * 8, midiNote: note };
      const next = tick === target.tick ? replace(moved) : insertByTick(others, moved);
      return { ok: true, pattern: withEvents(pattern, next) };
    }
  }
}
