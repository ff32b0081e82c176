// The names of take files and takes. Every name the index touches passes `isTakeFileName`, so a
// damaged or hand-edited index can never point a removal outside the recordings folder.

const FILE_NAME = /^[A-Za-z0-9_.-]+\.wav$/i;
const PART_SUFFIX = /-part\d{2,}\.wav$/i;
const TAKE_TIME = /^take-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})/;
const TAKE_NAME = /^Take (\d+)$/;
// Never shown as themselves, so a name holding one reads as another name: the C0 and C1 controls
// and DEL, the line and paragraph separators, the direction marks and overrides.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f\u2028\u2029\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** A take's shown name holds printable characters only. */
export function isPrintableTakeName(name: string): boolean {
  return !new RegExp(CONTROL.source).test(name);
}

/** A stored name with every control character turned into a space. */
export function printableTakeName(name: string): string {
  return name.replace(CONTROL, ' ');
}

/** Letters, digits, "_", "." and "-" only, ending in ".wav", no folder part. */
export function isTakeFileName(name: unknown): name is string {
  return typeof name === 'string' && FILE_NAME.test(name) && name !== '.wav';
}

/** A later part's own name (take-…-part02.wav), never a take of its own. */
export function isPartFileName(name: string): boolean {
  return PART_SUFFIX.test(name);
}

const stem = (fileName: string) => fileName.replace(/\.wav$/i, '');

/** The name of part `n` (1-based) of a take whose first part is `fileName`. */
export function partFileName(fileName: string, n: number): string {
  if (n <= 1) return fileName;
  return `${stem(fileName)}-part${String(n).padStart(2, '0')}.wav`;
}

export function partFileNames(fileName: string, parts: number): string[] {
  const out: string[] = [];
  for (let n = 1; n <= Math.max(1, parts); n++) out.push(partFileName(fileName, n));
  return out;
}

/** The id of a take: its first file name without ".wav". */
export const takeIdOf = stem;

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** The first free "take-YYYYMMDD-HHMMSS[-suffix][-n].wav" for a local time. */
export function newTakeFileName(at: Date, suffix: '' | 'edit', taken: ReadonlySet<string>): string {
  const base =
    `take-${pad(at.getFullYear(), 4)}${pad(at.getMonth() + 1)}${pad(at.getDate())}-` +
    `${pad(at.getHours())}${pad(at.getMinutes())}${pad(at.getSeconds())}` +
    (suffix ? `-${suffix}` : '');
  const lower = new Set([...taken].map((n) => n.toLowerCase()));
  for (let n = 1; ; n++) {
    const name = n === 1 ? `${base}.wav` : `${base}-${n}.wav`;
    if (!lower.has(name.toLowerCase())) return name;
  }
}

/** The creation time a "take-YYYYMMDD-HHMMSS" name gives (local time), else 0. */
export function createdAtFromName(fileName: string): number {
  const m = TAKE_TIME.exec(fileName);
  if (!m) return 0;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const date = new Date(y, mo - 1, d, h, mi, s);
  // A name like take-20241399-… is no time at all.
  if (date.getMonth() !== mo - 1 || date.getDate() !== d || date.getHours() !== h) return 0;
  return date.getTime();
}

/** "Take <n>", n one more than the largest among names that are exactly "Take <digits>". */
export function nextTakeName(names: Iterable<string>): string {
  let max = 0;
  for (const name of names) {
    const m = TAKE_NAME.exec(name);
    if (m) max = Math.max(max, Number(m[1]));
  }
  return `Take ${max + 1}`;
}
