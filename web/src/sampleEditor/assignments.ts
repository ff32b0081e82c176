// Which samples a multisample exports, how root notes are spread over a range or a scale, and
// the kit's pad notes from its scale.
import { LIMITS, type SampleEntry } from './document';

export const SCALES = [
  { id: 'chromatic', label: 'Chromatic (12T)', intervals: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] },
  { id: 'major', label: 'Major', intervals: [0, 2, 4, 5, 7, 9, 11] },
  { id: 'minor', label: 'Minor', intervals: [0, 2, 3, 5, 7, 8, 10] },
  { id: 'dorian', label: 'Dorian', intervals: [0, 2, 3, 5, 7, 9, 10] },
  { id: 'phrygian', label: 'Phrygian', intervals: [0, 1, 3, 5, 7, 8, 10] },
  { id: 'lydian', label: 'Lydian', intervals: [0, 2, 4, 6, 7, 9, 11] },
  { id: 'mixolydian', label: 'Mixolydian', intervals: [0, 2, 4, 5, 7, 9, 10] },
  { id: 'locrian', label: 'Locrian', intervals: [0, 1, 3, 5, 6, 8, 10] },
  { id: 'major_pentatonic', label: 'Major Pentatonic', intervals: [0, 2, 4, 7, 9] },
  { id: 'minor_pentatonic', label: 'Minor Pentatonic', intervals: [0, 3, 5, 7, 10] },
] as const;

export const scaleOf = (id: string) => SCALES.find((s) => s.id === id) ?? SCALES[0];

/** The EP-40's pads in scale-position order. */
export const PAD_NAMES = ['.', '0', 'ENTER', '1', '2', '3', '4', '5', '6', '7', '8', '9'];
/** Pads 1 to 9 first, then ".", "0", "ENTER": the order slices and distributions fill. */
export const PAD_FILL_ORDER = [3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2];
/** The grid as drawn, top row first. */
export const PAD_GRID_ROWS = [
  ['7', '8', '9'],
  ['4', '5', '6'],
  ['1', '2', '3'],
  ['.', '0', 'ENTER'],
];

export interface KitScale {
  kitScaleRoot: number;
  kitScaleType: string;
  kitRootPad: number;
}

/** The note of the pad at scale position p (0-11). */
export function kitPadNote(p: number, kit: KitScale): number {
  const intervals = scaleOf(kit.kitScaleType).intervals;
  const len = intervals.length;
  const l = p - kit.kitRootPad;
  const c = ((l % len) + len) % len;
  const o = (l - c) / len;
  return kit.kitScaleRoot + 12 * o + intervals[c];
}

export const kitPadNotes = (kit: KitScale) => PAD_NAMES.map((_, p) => kitPadNote(p, kit));

/** The note of a pitch class nearest the current root, in the octave below, same or above. */
export function nearestRootOfClass(current: number, pitchClass: number): number {
  const base = current - (((current % 12) + 12) % 12) + pitchClass;
  const options = [base - 12, base, base + 12];
  let best = options[0];
  for (const o of options) if (Math.abs(o - current) < Math.abs(best - current)) best = o;
  return Math.max(0, Math.min(127, best));
}

const secondsOf = (e: SampleEntry) =>
  e.isLoaded ? Math.max(0, (e.outPoint || e.duration) - e.inPoint) : 0;

/**
 * Picks the samples to export within eight and the duration budget: the lowest, the highest,
 * then the middle of the widest gap between taken notes, until one does not fit.
 */
export function optimizeAssignments(
  files: readonly SampleEntry[],
  doubleSpeed: boolean,
): boolean[] {
  if (files.length <= LIMITS.assigned) return files.map(() => true);
  const budget = doubleSpeed ? LIMITS.maxSecondsDoubleSpeed : LIMITS.maxSeconds;
  const order = files
    .map((e, i) => ({ e, i }))
    .sort((a, b) => a.e.rootNote - b.e.rootNote || a.i - b.i);
  const taken = new Set<number>();
  let used = 0;
  const take = (k: number) => {
    taken.add(k);
    used += secondsOf(order[k].e);
  };
  const fits = (k: number) => used + secondsOf(order[k].e) <= budget;
  if (fits(0)) take(0);
  const last = order.length - 1;
  if (last !== 0 && fits(last) && taken.size < LIMITS.assigned) take(last);
  while (taken.size < LIMITS.assigned) {
    if (taken.size === 0) break;
    const sortedTaken = [...taken].sort((a, b) => a - b);
    let candidate = -1;
    let widest = -1;
    for (let t = 0; t + 1 < sortedTaken.length; t++) {
      const lo = sortedTaken[t];
      const hi = sortedTaken[t + 1];
      if (hi - lo < 2) continue;
      const gap = order[hi].e.rootNote - order[lo].e.rootNote;
      if (gap > widest) {
        widest = gap;
        const between = hi - lo - 1;
        candidate = lo + 1 + Math.floor(between / 2);
      }
    }
    if (candidate < 0) {
      candidate = order.findIndex((_, k) => !taken.has(k));
      if (candidate < 0) break;
    }
    if (!fits(candidate)) break;
    take(candidate);
  }
  const assigned = files.map(() => false);
  for (const k of taken) assigned[order[k].i] = true;
  return assigned;
}

/** Notes rising from S to E for n samples, strictly and below 128. */
export function chromaticDistribution(start: number, end: number, n: number): number[] {
  const step = n > 1 ? (end - start) / (n - 1) : 0;
  const out: number[] = [];
  for (let i = 0; i < n; i++) {
    const prev = i > 0 ? out[i - 1] + 1 : -Infinity;
    out.push(Math.min(127 - (n - 1 - i), Math.max(Math.round(start + step * i), prev)));
  }
  return out;
}

/** Why a chromatic distribution cannot run, or null. */
export function chromaticRefusal(start: number, end: number, n: number): string | null {
  if (start >= end || end - start < n - 1)
    return `Range too narrow for ${n} samples (need at least ${n - 1} semitones)`;
  return null;
}

/** The first n notes from `start` upward whose pitch class is in the scale. */
export function scaleNotes(start: number, rootClass: number, scaleId: string, n: number): number[] {
  const classes = new Set(scaleOf(scaleId).intervals.map((i) => (rootClass + i) % 12));
  const out: number[] = [];
  for (let note = Math.max(0, start); note <= 127 && out.length < n; note++)
    if (classes.has(note % 12)) out.push(note);
  return out;
}

/** The notes plain files added to a kit are spread over: the kit's scale from pad 1 upward. */
export function kitDistributionNotes(kit: KitScale): number[] {
  const root = ((kit.kitScaleRoot % 12) + 12) % 12;
  return scaleNotes(kitPadNote(PAD_NAMES.indexOf('1'), kit), root, kit.kitScaleType, 12);
}

export function scaleRefusal(available: number, n: number): string | null {
  return available < n ? `Only ${available} in-scale notes available (need ${n})` : null;
}

/** The start note after the root's pitch class changes: down to that class, kept in 24..108. */
export function startForRoot(start: number, rootClass: number): number {
  let note = start - ((((start - rootClass) % 12) + 12) % 12);
  if (note < 24) note += 12;
  return Math.min(108, note);
}
