// Levels in decibels and the measurements every level-based operation starts from.
import { readAudio, type AudioInput } from './buffers';

export const dbToGain = (db: number): number => 10 ** (db / 20);
export const gainToDb = (gain: number): number => (gain > 0 ? 20 * Math.log10(gain) : -Infinity);

/** The largest absolute sample over all channels. */
export function measurePeak(input: AudioInput): number {
  let peak = 0;
  for (const channel of readAudio(input).channels)
    for (let i = 0; i < channel.length; i++) {
      const a = Math.abs(channel[i]);
      if (a > peak) peak = a;
    }
  return peak;
}

/** The root mean square over all channels together. */
export function measureRms(input: AudioInput): number {
  const audio = readAudio(input);
  let sum = 0;
  let count = 0;
  for (const channel of audio.channels) {
    for (let i = 0; i < channel.length; i++) sum += channel[i] * channel[i];
    count += channel.length;
  }
  return count > 0 ? Math.sqrt(sum / count) : 0;
}

/** The sum of squares of `x` over [from, to): the fresh sum a running one is reset to. */
export function squareSum(x: ArrayLike<number>, from: number, to: number): number {
  let sum = 0;
  for (let i = Math.max(0, from); i < Math.min(x.length, to); i++) sum += x[i] * x[i];
  return sum;
}

/**
 * Running sums of squares drift when large and small values are added and taken away over
 * millions of samples (a loud passage leaves a residue in the silence after it); re-summing the
 * window at every multiple of this many samples keeps the error bounded.
 */
export const RESUM_INTERVAL = 65_536;
