// The root note of a file being loaded: the caller's choice, the file's own note, or a note
// named in the file name.
import { parseNoteName, type NoteNaming } from '../audio';

const TEMPO = /\b(\d{2,3}(?:\.\d+)?)[-_]?bpm|bpm[-_:=]?(\d{2,3}(?:\.\d+)?)/gi;
const NOTE_TOKEN = /^[a-g][b#]?\d$/i;
const NUMBER_TOKEN = /^\d{1,3}$/;

/**
 * The note a file name names, or nothing. Tempo mentions are blanked first ("Kick 120bpm C3");
 * of the tokens left (split at blanks, "-" and "_") the last that is a note name or a number of
 * up to three digits decides, so "Bass E1 take 2" has one answer rather than two. A number
 * counts only within 24..108.
 */
export function rootNoteFromFileName(fileName: string, naming: NoteNaming): number | undefined {
  const stem = fileName.replace(/\.[^./\\]*$/, '').replace(TEMPO, ' ');
  const tokens = stem.split(/[\s_-]+/).filter((t) => t !== '');
  for (let i = tokens.length - 1; i >= 0; i--) {
    const token = tokens[i];
    if (NOTE_TOKEN.test(token)) {
      const note = parseNoteName(token, naming);
      return note >= 0 && note <= 127 ? note : undefined;
    }
    if (NUMBER_TOKEN.test(token)) {
      const n = Number(token);
      return n >= 24 && n <= 108 ? n : undefined;
    }
  }
  return undefined;
}

/** The caller's note (0-127), the file's own (1-127), the file name's, else -1 (unknown). */
export function entryRootNote(
  fileName: string,
  naming: NoteNaming,
  override?: number,
  fileNote?: number,
): number {
  const whole = (n: number | undefined, lo: number) =>
    typeof n === 'number' && Number.isInteger(n) && n >= lo && n <= 127;
  if (whole(override, 0)) return override!;
  if (whole(fileNote, 1)) return fileNote!;
  return rootNoteFromFileName(fileName, naming) ?? -1;
}

/** A tempo mentioned in a file name, within 40..300 BPM. */
export function tempoFromFileName(fileName: string): number | undefined {
  const m = new RegExp(TEMPO.source, 'i').exec(fileName);
  if (!m) return undefined;
  const bpm = Number(m[1] ?? m[2]);
  return bpm >= 40 && bpm <= 300 ? bpm : undefined;
}
