// Zero crossings: where a cut or a loop point can sit without a click.
import { monoMix, readAudio, type AudioInput } from '../dsp/buffers';

export type CrossingDirection = 'nearest' | 'forward' | 'backward';

export interface ZeroCrossing {
  sampleIndex: number;
  /** Seconds (0 where the search had no rate). */
  time: number;
  zeroCrossingOffset: number;
  /** 0..1: how steeply the signal crosses. */
  quality: number;
}

/** Whether the signal changes sides of zero between frame f - 1 and frame f. */
export const crossesAt = (x: ArrayLike<number>, f: number): boolean =>
  (x[f - 1] >= 0 && x[f] < 0) || (x[f - 1] < 0 && x[f] >= 0);

export const crossingQuality = (x: ArrayLike<number>, f: number): number =>
  Math.min(1, Math.abs(x[f] - x[f - 1]) * 10);

/** The crossing nearest `index` within `radius` in the direction; the index itself with quality
 * 0 when there is none. Nearest ties go to the steeper crossing. */
export function findZeroCrossing(
  samples: ArrayLike<number>,
  index: number,
  radius: number,
  direction: CrossingDirection = 'nearest',
): ZeroCrossing {
  const from = direction === 'forward' ? Math.max(1, index) : Math.max(1, index - radius);
  const to =
    direction === 'backward'
      ? Math.min(samples.length - 1, index + 1)
      : Math.min(samples.length - 1, index + radius);
  let best = -1;
  let bestDistance = Infinity;
  let bestQuality = 0;
  for (let f = from; f < to; f++) {
    if (!crossesAt(samples, f)) continue;
    const distance = Math.abs(f - index);
    const quality = crossingQuality(samples, f);
    if (
      distance < bestDistance ||
      (direction === 'nearest' && distance === bestDistance && quality > bestQuality)
    ) {
      best = f;
      bestDistance = distance;
      bestQuality = quality;
    }
  }
  if (best < 0) return { sampleIndex: index, time: 0, zeroCrossingOffset: 0, quality: 0 };
  return { sampleIndex: best, time: 0, zeroCrossingOffset: 0, quality: bestQuality };
}

/** The time (seconds) moved to the nearest crossing of the channels' mean within `windowMs`. */
export function snapToZeroCrossing(input: AudioInput, seconds: number, windowMs = 10): number {
  const audio = readAudio(input);
  const rate = audio.sampleRate;
  const mono = monoMix(audio);
  const found = findZeroCrossing(
    mono,
    Math.floor(seconds * rate),
    Math.floor((windowMs / 1000) * rate),
  );
  return found.sampleIndex / rate;
}

/** The frame moved to the nearest crossing of the channels' mean within `radius` frames (5 ms by
 * default); only the frames around it are mixed. */
export function snapFrameToZeroCrossing(input: AudioInput, frame: number, radius?: number): number {
  const audio = readAudio(input);
  const length = audio.frameCount;
  if (!Number.isFinite(frame) || length === 0) return frame;
  const f = Math.min(length, Math.max(0, Math.round(frame)));
  const r = Math.floor(radius ?? Math.round(0.005 * audio.sampleRate));
  if (!(r > 0) || length < 2 || audio.channels.length === 0) return f;
  const lo = Math.max(0, f - r - 1);
  const hi = Math.min(length - 1, f + r);
  const n = audio.channels.length;
  const stretch = new Float32Array(hi - lo + 1);
  for (const channel of audio.channels)
    for (let i = 0; i < stretch.length; i++) stretch[i] += channel[lo + i] / n;
  return lo + findZeroCrossing(stretch, f - lo, r, 'nearest').sampleIndex;
}

/** The sign change nearest `index` within `radius` (the earlier on equal distances), or -1. */
export function nearestSignChange(x: ArrayLike<number>, index: number, radius: number): number {
  for (let d = 0; d <= radius; d++) {
    const before = index - d;
    if (before >= 1 && before < x.length && crossesAt(x, before)) return before;
    const after = index + d;
    if (d > 0 && after >= 1 && after < x.length && crossesAt(x, after)) return after;
  }
  return -1;
}

/** The onset frame moved back to where the signal is at zero or changes sign, searching down to
 * `floor` (never below frame 1); the frame itself when there is none. */
export function crossingAtOrBefore(x: ArrayLike<number>, t: number, floor: number): number {
  for (let f = t; f >= Math.max(1, floor); f--) {
    if (f >= x.length) continue;
    if (x[f] === 0 || Math.sign(x[f]) !== Math.sign(x[f - 1])) return f;
  }
  return t;
}

/**
 * Every crossing of a signal, for searches that ask for the nearest one at many positions: the
 * same answer as `findZeroCrossing(x, index, radius, 'nearest')`, without rescanning.
 */
export class CrossingIndex {
  private readonly frames: Int32Array;

  constructor(private readonly x: ArrayLike<number>) {
    const found: number[] = [];
    for (let f = 1; f < x.length - 1; f++) if (crossesAt(x, f)) found.push(f);
    this.frames = Int32Array.from(found);
  }

  /** The position in `frames` of the first crossing after `index`. */
  private firstAfter(index: number): number {
    const frames = this.frames;
    let lo = 0;
    let hi = frames.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (frames[mid] <= index) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  /** The nearest crossing's frame, or -1. */
  nearest(index: number, radius: number): number {
    const from = Math.max(1, index - radius);
    const to = Math.min(this.x.length - 1, index + radius);
    const frames = this.frames;
    // The first crossing after the index, and the one before it.
    const lo = this.firstAfter(index);
    const left = lo > 0 && frames[lo - 1] >= from && frames[lo - 1] < to ? frames[lo - 1] : -1;
    const right = lo < frames.length && frames[lo] < to ? frames[lo] : -1;
    if (left < 0) return right;
    if (right < 0) return left;
    const dl = index - left;
    const dr = right - index;
    if (dl !== dr) return dl < dr ? left : right;
    return crossingQuality(this.x, right) > crossingQuality(this.x, left) ? right : left;
  }

  quality(frame: number): number {
    return frame > 0 ? crossingQuality(this.x, frame) : 0;
  }

  /** Whether the crossing at `frame` goes up (from below zero to zero or above). */
  rising(frame: number): boolean {
    return frame > 0 && this.x[frame - 1] < 0;
  }

  /** The nearest crossing going the same way as `rising`, within `radius`, or -1. */
  nearestGoing(index: number, radius: number, rising: boolean): number {
    const from = Math.max(1, index - radius);
    const to = Math.min(this.x.length - 1, index + radius);
    const frames = this.frames;
    const lo = this.firstAfter(index);
    let left = -1;
    for (let i = lo - 1; i >= 0 && frames[i] >= from; i--)
      if (frames[i] < to && this.rising(frames[i]) === rising) {
        left = frames[i];
        break;
      }
    let right = -1;
    for (let i = lo; i < frames.length && frames[i] < to; i++)
      if (this.rising(frames[i]) === rising) {
        right = frames[i];
        break;
      }
    if (left < 0) return right;
    if (right < 0) return left;
    return index - left <= right - index ? left : right;
  }
}
