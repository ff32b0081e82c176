import { beforeEach, describe, expect, it } from 'vitest';
import {
  currentNoteNaming,
  noteName,
  NOTE_NAMING_KEY,
  parseNoteName,
  resetNoteNamingForTests,
  setNoteNaming,
  subscribeNoteNaming,
} from './noteNames';

describe('note names', () => {
  it.each([
    [60, 'C4', 'C3'],
    [61, 'C#4', 'C#3'],
    [69, 'A4', 'A3'],
    [0, 'C-1', 'C-2'],
    [11, 'B-1', 'B-2'],
    [127, 'G9', 'G8'],
  ])('%d is %s, or %s under the C3 naming', (note, c4, c3) => {
    expect(noteName(note, 'C4')).toBe(c4);
    expect(noteName(note, 'C3')).toBe(c3);
    expect(parseNoteName(c4, 'C4')).toBe(note);
    expect(parseNoteName(c3, 'C3')).toBe(note);
  });

  it.each([
    ['db4', 61],
    ['Bb3', 58],
    ['a#4', 70],
    ['E#4', 60],
    ['Cb4', 60],
    ['H2', 60],
    ['C', 60],
    ['', 60],
  ])('parses %s as %d', (name, note) => {
    expect(parseNoteName(name)).toBe(note);
  });
});

describe("the user's naming", () => {
  beforeEach(() => {
    localStorage.clear();
    resetNoteNamingForTests();
  });

  it('is C4 unless C3 was chosen, and tells subscribers of a change', () => {
    expect(currentNoteNaming()).toBe('C4');
    localStorage.setItem(NOTE_NAMING_KEY, 'C3');
    resetNoteNamingForTests();
    expect(currentNoteNaming()).toBe('C3');
    const seen: string[] = [];
    subscribeNoteNaming(() => seen.push(currentNoteNaming()));
    setNoteNaming('C4');
    expect(seen).toEqual(['C4']);
    expect(localStorage.getItem(NOTE_NAMING_KEY)).toBe('C4');
  });
});
