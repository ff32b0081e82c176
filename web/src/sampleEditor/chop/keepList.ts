// Which slices a chop keeps: strengths, the keep policy with manual choices, the count and
// duration texts, and what blocks a commit.
import type { Slice } from './sliceModel';

export type KeepPolicy = 'strongest' | 'all';

const STRENGTH_WINDOW_S = 0.3;
const PRE_PEAK_S = 0.005;

function peak(channels: readonly Float32Array[], from: number, to: number): number {
  let p = 0;
  for (const c of channels)
    for (let i = Math.max(0, from); i < Math.min(c.length, to); i++) {
      const v = Math.abs(c[i]);
      if (v > p) p = v;
    }
  return p;
}

/** The peak of the first 300 ms of the slice minus the peak of the 5 ms before it, not below 0. */
export function sliceStrength(
  channels: readonly Float32Array[],
  sampleRate: number,
  slice: { start: number; end: number },
): number {
  const head = peak(
    channels,
    slice.start,
    Math.min(slice.end, slice.start + Math.round(STRENGTH_WINDOW_S * sampleRate)),
  );
  const before = peak(channels, slice.start - Math.round(PRE_PEAK_S * sampleRate), slice.start);
  return Math.max(0, head - before);
}

/** Whether each slice is kept: manual choices (by slice start) win over the policy; with a cap
 * and `strongest`, the cap's strongest (the earlier first on equal strengths). */
export function keptFlags(
  slices: readonly Slice[],
  strengths: readonly number[],
  cap: number | undefined,
  policy: KeepPolicy,
  choices: ReadonlyMap<number, boolean>,
): boolean[] {
  let byPolicy = slices.map(() => true);
  if (cap !== undefined && policy === 'strongest' && slices.length > cap) {
    const order = slices
      .map((_, i) => i)
      .sort((a, b) => (strengths[b] ?? 0) - (strengths[a] ?? 0) || a - b);
    const chosen = new Set(order.slice(0, cap));
    byPolicy = slices.map((_, i) => chosen.has(i));
  }
  return slices.map((s, i) => choices.get(s.start) ?? byPolicy[i]);
}

/** "Kept <k> of <n>" with a keep list, else "<n> of <cap> slices", else "<n> slice(s)". */
export function countText(
  n: number,
  kept: number,
  keepList: boolean,
  cap: number | undefined,
  overCap?: 'warn' | 'block',
): string {
  if (keepList) return `Kept ${kept} of ${n}`;
  if (cap !== undefined) {
    const over =
      n > cap
        ? overCap === 'block'
          ? ' (over the limit)'
          : ' (over the limit, extra slices may be left out)'
        : '';
    return `${n} of ${cap} slices${over}`;
  }
  return n === 1 ? '1 slice' : `${n} slices`;
}

export function keptDurationText(seconds: number, max: number): string {
  const over = seconds > max ? ' (too long: trim it)' : '';
  return `Kept ${seconds.toFixed(1)} s of ${max} s${over}`;
}

export interface BlockInput {
  kept: number;
  keptSeconds: number;
  maxSeconds: number | undefined;
  cap: number | undefined;
  destinationLabel: string;
  compact?: boolean;
  /** The destination's own reason when it cannot be used now. */
  unavailable?: string;
}

/** Why the commit cannot run, or nothing. */
export function commitBlock(b: BlockInput): string | undefined {
  if (b.maxSeconds !== undefined && b.keptSeconds > b.maxSeconds)
    return keptDurationText(b.keptSeconds, b.maxSeconds);
  if (b.kept === 0) return 'Keep at least one slice.';
  if (b.cap !== undefined && b.kept > b.cap) {
    const skip = b.kept - b.cap;
    return b.compact
      ? `${b.destinationLabel} takes ${b.cap}. Skip ${skip}.`
      : `${b.kept} kept. ${b.destinationLabel} takes ${b.cap}. Skip ${skip} or choose Keep Strongest ${b.cap}.`;
  }
  return b.unavailable;
}
