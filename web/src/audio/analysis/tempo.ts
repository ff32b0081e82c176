// Tempo and time signature from the intervals between onsets.
import type { AudioInput } from '../dsp/buffers';
import { detectTransients, type DetectionOptions } from './transients';

export interface TempoEstimate {
  bpm: number;
  /** 0..1. */
  confidence: number;
  /** Seconds of the strongest hits. */
  beats: number[];
  timeSignature: '4/4' | '3/4' | 'unknown';
}

const LOWEST = 60;
const HIGHEST = 200;
const FALLBACK_BPM = 120;

/**
 * Counts each interval's tempo, its double and its half in the bins of 60 to 199 BPM, and returns
 * the winning tempo and the share of intervals that voted for it. A tempo goes to the nearest
 * whole BPM: onsets fall on whole samples, so a steady 97 BPM measures a hair either side of 97,
 * and 120 BPM may come out as 119.99999; 200 BPM and above have no bin.
 */
export function tempoFromIntervals(intervals: readonly number[]): {
  bpm: number;
  confidence: number;
} {
  const bins = new Int32Array(HIGHEST - LOWEST);
  for (const interval of intervals) {
    const t = 60 / interval;
    for (const v of [t, 2 * t, t / 2]) {
      const bin = Math.round(v);
      if (bin >= LOWEST && bin < HIGHEST) bins[bin - LOWEST]++;
    }
  }
  let top = 0;
  for (const c of bins) top = Math.max(top, c);
  const sorted = [...intervals].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const target = 60 / median;
  let best = -1;
  for (let b = 0; b < bins.length; b++)
    if (
      bins[b] === top &&
      (best < 0 || Math.abs(b + LOWEST - target) < Math.abs(best + LOWEST - target))
    )
      best = b;
  return { bpm: best + LOWEST, confidence: Math.min(1, top / intervals.length) };
}

/** Bars of four or of three, by which bar lines the onsets fall on more often. */
export function timeSignatureOf(
  times: readonly number[],
  bpm: number,
): TempoEstimate['timeSignature'] {
  const beat = 60 / bpm;
  let four = 0;
  let three = 0;
  for (const t of times) {
    const position = t / beat;
    const in4 = position % 4;
    const in3 = position % 3;
    if (in4 < 0.2 || in4 > 3.8) four++;
    if (in3 < 0.2 || in3 > 2.8) three++;
  }
  if (four > 1.2 * three) return '4/4';
  if (three > 1.2 * four) return '3/4';
  return 'unknown';
}

export function estimateBPM(input: AudioInput, options: DetectionOptions = {}): TempoEstimate {
  const transients = detectTransients(input, {
    ...options,
    sensitivity: Math.max(options.sensitivity ?? 0.5, 0.6),
  });
  const unknown = (beats: number[]): TempoEstimate => ({
    bpm: FALLBACK_BPM,
    confidence: 0,
    beats,
    timeSignature: 'unknown',
  });
  if (transients.length < 4) return unknown([]);
  const times = transients.map((t) => t.time);
  const intervals: number[] = [];
  for (let i = 1; i < times.length; i++) {
    const gap = times[i] - times[i - 1];
    if (gap > 0.1 && gap < 2) intervals.push(gap);
  }
  if (intervals.length < 3) return unknown(times);
  const { bpm, confidence } = tempoFromIntervals(intervals);
  const timeSignature = confidence > 0.5 ? timeSignatureOf(times, bpm) : 'unknown';
  return {
    bpm: Math.round(bpm),
    confidence,
    beats: transients.filter((t) => t.type === 'beat').map((t) => t.time),
    timeSignature,
  };
}
