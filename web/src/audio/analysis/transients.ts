// The simple onset detector: peaks of the onset curve above a threshold, at least the minimum
// interval apart. The tempo estimate runs on it.
import { monoMix, readAudio, type AudioInput } from '../dsp/buffers';
import {
  curvePeaks,
  meanAndDeviation,
  onsetCurve,
  sensitivityFactor,
  type OnsetAlgorithm,
} from './curves';
import { nearestSignChange } from './zeroCrossings';

export type TransientType = 'beat' | 'attack' | 'onset';
export type DrumType = 'kick' | 'snare' | 'tom' | 'hat-open' | 'hat-closed' | 'clap' | 'other';

export interface Transient {
  /** Seconds. */
  time: number;
  /** 0..1. */
  strength: number;
  sampleIndex: number;
  type: TransientType;
  drumType?: DrumType;
}

export interface DetectionOptions {
  /** 0..1: higher finds more onsets. */
  sensitivity?: number;
  /** ms. */
  minInterval?: number;
  algorithm?: OnsetAlgorithm;
  refineToCrossing?: boolean;
}

export const transientType = (strength: number): TransientType =>
  strength > 0.7 ? 'beat' : strength > 0.3 ? 'attack' : 'onset';

export function detectTransients(input: AudioInput, options: DetectionOptions = {}): Transient[] {
  const audio = readAudio(input);
  const rate = audio.sampleRate;
  const mono = monoMix(audio);
  const curve = onsetCurve(mono, rate, options.algorithm ?? 'combined');
  const { mean, deviation } = meanAndDeviation(curve);
  const threshold = mean + deviation * sensitivityFactor(options.sensitivity ?? 0.5);
  const gap = Math.floor(((options.minInterval ?? 50) / 1000) * rate);
  const peaks: number[] = [];
  // A flat top counts as one peak at its start: a click shorter than the energy window, which
  // begins on an exact zero, gives a top several samples wide and would otherwise be missed.
  for (const i of curvePeaks(curve, threshold)) {
    const last = peaks.length - 1;
    if (last < 0 || i - peaks[last] >= gap) peaks.push(i);
    else if (curve[i] > curve[peaks[last]]) peaks[last] = i;
  }
  let largest = 0;
  for (const p of peaks) largest = Math.max(largest, curve[p]);
  const radius = Math.floor(rate * 0.005);
  const refine = options.refineToCrossing ?? true;
  return peaks.map((p) => {
    const strength = largest > 0 ? curve[p] / largest : 0;
    let index = p;
    if (refine) {
      const f = nearestSignChange(mono, p, radius);
      if (f >= 0) index = f;
    }
    return { time: index / rate, strength, sampleIndex: index, type: transientType(strength) };
  });
}
