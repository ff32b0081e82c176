// File names of exported slices and the short names slices get on a sampler.

const UNSAFE = /[\\/:*?"<>|]+/g;
const NAME_LIMIT = 64;
const DEVICE_NAME_LIMIT = 16;

/** Each run of characters a file system refuses becomes one hyphen. */
export const safeNamePart = (text: string): string => text.replace(UNSAFE, '-');

/** The sample name without its extension, made safe. */
export const sliceBase = (sampleName: string): string =>
  safeNamePart(sampleName.replace(/\.[^./\\]*$/, ''));

const two = (i: number) => String(i).padStart(2, '0');

/** A typed slice name, cut to the longest allowed. */
export const sliceLabel = (typed: string): string => typed.slice(0, NAME_LIMIT);

/** "<base>_<nn>_<label>.wav", or "<base>_slice<nn>.wav" for an unnamed slice (i from 1). */
export function exportFileName(sampleName: string, i: number, label: string | undefined): string {
  const base = sliceBase(sampleName);
  const l = label?.trim();
  return l ? `${base}_${two(i)}_${safeNamePart(l)}.wav` : `${base}_slice${two(i)}.wav`;
}

const isSeparator = (c: string) => c === ' ' || c === '_' || c === '-';
const trimSeparators = (s: string) => s.replace(/[\s_-]+$/, '');

/** Names of at most 16 characters for slices sent to a sampler: a shared base cut to the room
 * the longest suffix leaves, or the suffixes alone when that room is under 3. */
export function deviceSliceNames(
  sampleName: string,
  labels: readonly (string | undefined)[],
): string[] {
  const suffixes = labels.map((label, i) => {
    const l = label === undefined ? '' : trimSeparators(safeNamePart(label.trim()));
    return l ? `${two(i + 1)}_${l}` : two(i + 1);
  });
  const longest = Math.max(0, ...suffixes.map((s) => s.length));
  const room = DEVICE_NAME_LIMIT - longest - 1;
  if (room < 3) return suffixes.map((s) => s.slice(0, DEVICE_NAME_LIMIT));
  const whole = sliceBase(sampleName);
  let base = whole.slice(0, room);
  if (whole.length > room && !isSeparator(whole[room]) && !isSeparator(base[room - 1])) {
    let cut = -1;
    for (let i = base.length - 1; i >= 0; i--)
      if (isSeparator(base[i])) {
        cut = i;
        break;
      }
    if (cut >= room / 2) base = base.slice(0, cut);
  }
  base = trimSeparators(base);
  return suffixes.map((s) => (base ? `${base}_${s}` : s));
}
