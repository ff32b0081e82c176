// MIDI notes and frequencies (A = 440 Hz at note 69).
import { noteName, type NoteNaming } from '../noteNames';

export function frequencyToMidi(hz: number): number {
  return hz > 0 ? Math.round(12 * Math.log2(hz / 440) + 69) : 0;
}

export const midiToFrequency = (note: number): number => 440 * 2 ** ((note - 69) / 12);

/** Analysis results carry their name in the "C3" naming as data; names shown to a person go
 * through `noteName` with the person's own naming. */
export const midiNoteName = (note: number, naming: NoteNaming = 'C3'): string =>
  noteName(note, naming);

/** Cents from the note to the frequency, rounded; 0 when either is not positive. */
export function centsOff(hz: number, note: number): number {
  const f = midiToFrequency(note);
  if (!(hz > 0) || !(f > 0)) return 0;
  return Math.round(1200 * Math.log2(hz / f));
}
