// The editor's keyboards: the computer keys matched by physical position, their labels under the
// user's layout, held keys that never retrigger, and key highlights that outlast short MIDI notes.
import { readLocal } from '../platform/localStore';

export const NOTE_KEY_CODES = [
  'KeyA',
  'KeyW',
  'KeyS',
  'KeyE',
  'KeyD',
  'KeyF',
  'KeyT',
  'KeyG',
  'KeyY',
  'KeyH',
  'KeyU',
  'KeyJ',
] as const;

export const OCTAVE_MIN = -2;
export const OCTAVE_MAX = 8;
export const INITIAL_OCTAVE = 3;
export const KEYBOARD_LAYOUT_KEY = 'kestrin_keyboard_layout';
export const KEYBOARD_LAYOUT_EVENT = 'keyboard-layout-changed';
export const KEYBOARD_HIDDEN_KEY = 'kestrin_editor_keyboard_hidden';
export const MIDI_CHANNEL_KEY = 'midi-channel';

export type KeyboardLayout = 'qwerty' | 'qwertz' | 'azerty';

export function readKeyboardLayout(): KeyboardLayout {
  const v = readLocal(KEYBOARD_LAYOUT_KEY);
  return v === 'qwertz' || v === 'azerty' ? v : 'qwerty';
}

/** 0 for all channels, else 1-16. */
export function readMidiChannel(): number {
  const n = Number(readLocal(MIDI_CHANNEL_KEY));
  return Number.isInteger(n) && n >= 1 && n <= 16 ? n : 0;
}

export const midiChannelLabel = (n: number) => (n === 0 ? 'All Channels' : `Channel ${n}`);

const SWAPS: Record<KeyboardLayout, Record<string, string>> = {
  qwerty: {},
  qwertz: { Y: 'Z', Z: 'Y' },
  azerty: { A: 'Q', W: 'Z', Z: 'W' },
};

/** The letter drawn for a physical key under a layout. */
export function keyLabel(code: string, layout: KeyboardLayout): string {
  const letter = code.replace(/^Key/, '');
  return SWAPS[layout][letter] ?? letter;
}

/** The note a key plays at an octave, or null past the MIDI range. */
export function noteForKey(code: string, octave: number): number | null {
  const semitone = NOTE_KEY_CODES.indexOf(code as (typeof NOTE_KEY_CODES)[number]);
  if (semitone < 0) return null;
  const note = octave * 12 + 24 + semitone;
  return note >= 0 && note <= 127 ? note : null;
}

export interface KeyPress {
  code: string;
  repeat?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
}

export type KeyOutcome =
  { kind: 'play'; note: number; code: string } | { kind: 'octave'; octave: number } | null;

/** The computer keys' state: the octave and the keys held down. */
export class ComputerKeys {
  octave = INITIAL_OCTAVE;
  private readonly held = new Map<string, number>();

  down(e: KeyPress): KeyOutcome {
    if (e.ctrlKey || e.metaKey || e.altKey) return null;
    if (e.code === 'KeyZ' || e.code === 'KeyX') {
      if (e.repeat) return null;
      const next = this.octave + (e.code === 'KeyZ' ? -1 : 1);
      if (next < OCTAVE_MIN || next > OCTAVE_MAX) return null;
      this.octave = next;
      return { kind: 'octave', octave: next };
    }
    if (e.repeat || this.held.has(e.code)) return null;
    const note = noteForKey(e.code, this.octave);
    if (note === null) return null;
    this.held.set(e.code, note);
    return { kind: 'play', note, code: e.code };
  }

  /** The note a released key was playing. */
  up(code: string): number | null {
    const note = this.held.get(code);
    this.held.delete(code);
    return note ?? null;
  }

  /** Every held key let go (the window lost the focus). */
  releaseAll(): number[] {
    const notes = [...this.held.values()];
    this.held.clear();
    return notes;
  }

  isHeld(code: string): boolean {
    return this.held.has(code);
  }
}

export interface HighlightTimers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const MIN_LIT_MS = 120;

const realTimers: HighlightTimers = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as number),
};

/** Keys struck over MIDI stay lit at least 120 ms, so a short note is still seen. */
export class KeyHighlights {
  private readonly struck = new Map<number, number>();
  private readonly pending = new Map<number, unknown>();
  private readonly lit = new Set<number>();

  constructor(
    private readonly onChange: () => void,
    private readonly timers: HighlightTimers = realTimers,
  ) {}

  strike(note: number): void {
    const p = this.pending.get(note);
    if (p !== undefined) this.timers.clearTimeout(p);
    this.pending.delete(note);
    this.struck.set(note, this.timers.now());
    this.lit.add(note);
    this.onChange();
  }

  release(note: number): void {
    const at = this.struck.get(note);
    if (at === undefined) return;
    const left = MIN_LIT_MS - (this.timers.now() - at);
    const off = () => {
      this.pending.delete(note);
      this.struck.delete(note);
      this.lit.delete(note);
      this.onChange();
    };
    if (left <= 0) off();
    else this.pending.set(note, this.timers.setTimeout(off, left));
  }

  clear(): void {
    for (const p of this.pending.values()) this.timers.clearTimeout(p);
    this.pending.clear();
    this.struck.clear();
    this.lit.clear();
    this.onChange();
  }

  isLit(note: number): boolean {
    return this.lit.has(note);
  }

  litNotes(): number[] {
    return [...this.lit];
  }
}
