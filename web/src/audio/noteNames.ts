// Note names: 60 is "C4" by default or "C3" by the user's choice, wherever a name is shown.
import { readLocal, writeLocal } from '../platform/localStore';
import { valueStore } from '../platform/valueStore';

export type NoteNaming = 'C3' | 'C4';

export const NOTE_NAMING_KEY = 'kestrin_midi_note_mapping';
const PITCH_CLASSES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
const SHARPS: Record<string, number> = { C: 1, D: 3, F: 6, G: 8, A: 10 };
const FLATS: Record<string, number> = { D: 1, E: 3, G: 6, A: 8, B: 10 };
const NATURALS: Record<string, number> = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };

/** The name of a MIDI note, with sharps, under the naming. */
export function noteName(note: number, naming: NoteNaming = 'C4'): string {
  const n = Math.round(note);
  const octave = Math.floor(n / 12) - (naming === 'C3' ? 2 : 1);
  return `${PITCH_CLASSES[((n % 12) + 12) % 12]}${octave}`;
}

/** The MIDI note of a name ("C#3", "eb-1"), 60 for anything that does not parse. */
export function parseNoteName(name: string, naming: NoteNaming = 'C4'): number {
  const m = /^\s*([a-g])([#b]?)([+-]?\d+)\s*$/i.exec(name);
  if (!m) return 60;
  const letter = m[1].toUpperCase();
  const table = m[2] === '#' ? SHARPS : m[2] ? FLATS : NATURALS;
  const pitch = table[letter];
  if (pitch === undefined) return 60;
  return (Number(m[3]) + (naming === 'C3' ? 2 : 1)) * 12 + pitch;
}

export const isNoteNaming = (v: unknown): v is NoteNaming => v === 'C3' || v === 'C4';

// The user's naming, kept in local storage and shared by every view that shows a name.
let cached = valueStore<NoteNaming | undefined>(undefined);

export function currentNoteNaming(): NoteNaming {
  let naming = cached.get();
  if (!naming) {
    naming = readLocal(NOTE_NAMING_KEY) === 'C3' ? 'C3' : 'C4';
    cached.set(naming);
  }
  return naming;
}

export function setNoteNaming(naming: NoteNaming): void {
  // A refused write still holds the choice for this run.
  writeLocal(NOTE_NAMING_KEY, naming);
  cached.set(naming);
}

export function subscribeNoteNaming(listener: () => void): () => void {
  return cached.subscribe(listener);
}

/** Tests start from a page that has not read the naming yet. */
export function resetNoteNamingForTests(): void {
  cached = valueStore<NoteNaming | undefined>(undefined);
}
