// File names of exported slices.

const UNSAFE = /[\\/:*?"<>|]+/g;
const NAME_LIMIT = 64;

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
