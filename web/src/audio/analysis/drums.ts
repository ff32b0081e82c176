// Drum-hit classes from how each hit's spectrum grows over what sounded just before it.
import { monoMix, readAudio, type AudioInput } from '../dsp/buffers';
import { fft, nextPowerOfTwo } from './fft';
import type { DrumType, Transient } from './transients';

export interface BandShares {
  /** Shares of the spectral increase below 400 Hz, from 400 to 1,000 Hz and from 2,500 Hz. */
  low: number;
  mid: number;
  high: number;
  /** Where the low band grew most. */
  lowPeakHz: number;
}

/** The class the band shares name; a hat asks `hatOpen` whether it rings on. */
export function drumClassFromShares(shares: BandShares, hatOpen: () => boolean): DrumType {
  const { low, mid, high, lowPeakHz } = shares;
  if (low >= 0.45) return high >= 0.11 ? 'snare' : lowPeakHz < 130 ? 'kick' : 'tom';
  if (low < 0.08 && mid < 0.08 && high >= 0.2) return hatOpen() ? 'hat-open' : 'hat-closed';
  if (mid >= 0.1 && high >= 0.25) return 'clap';
  return high >= 0.08 ? 'snare' : 'other';
}

/** The Hann-weighted power spectrum of n samples from `from` (zeros outside the signal). */
function powerSpectrum(x: Float32Array, from: number, n: number, size: number): Float64Array {
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  for (let i = 0; i < n; i++) {
    const at = from + i;
    if (at < 0 || at >= x.length) continue;
    re[i] = x[at] * 0.5 * (1 - Math.cos((2 * Math.PI * i) / (n - 1)));
  }
  fft(re, im);
  const power = new Float64Array(size / 2 + 1);
  for (let k = 0; k < power.length; k++) power[k] = re[k] * re[k] + im[k] * im[k];
  return power;
}

/** Energy of the second difference (a crude high-pass) over [from, to). */
function edgeEnergy(x: Float32Array, from: number, to: number): number {
  let sum = 0;
  for (let i = Math.max(2, from); i < Math.min(x.length, to); i++) {
    const v = x[i] - 2 * x[i - 1] + x[i - 2];
    sum += v * v;
  }
  return sum;
}

const ANALYSIS_SECONDS = 0.0464;
const MIN_SAMPLES = 32;

function classifyOne(x: Float32Array, rate: number, at: number, next: number): DrumType {
  const n = Math.min(Math.round(rate * ANALYSIS_SECONDS), next - at, x.length - at);
  if (!(n >= MIN_SAMPLES)) return 'other';
  const size = nextPowerOfTwo(4 * n);
  const after = powerSpectrum(x, at, n, size);
  const before = powerSpectrum(x, at - n, n, size);
  let total = 0;
  let low = 0;
  let mid = 0;
  let high = 0;
  let lowPeak = 0;
  let lowPeakBin = 0;
  for (let k = 1; k < after.length; k++) {
    const rise = Math.max(0, after[k] - before[k]);
    const f = (k * rate) / size;
    total += rise;
    if (f < 400) {
      low += rise;
      if (rise > lowPeak) {
        lowPeak = rise;
        lowPeakBin = k;
      }
    } else if (f < 1000) mid += rise;
    else if (f >= 2500) high += rise;
  }
  if (!(total > 0)) return 'other';
  const span = Math.round(rate * 0.05);
  const hatOpen = () => {
    const floor = edgeEnergy(x, at - span, at);
    const first = Math.max(0, edgeEnergy(x, at, Math.min(at + span, next)) - floor);
    const second = Math.max(0, edgeEnergy(x, at + span, Math.min(at + 2 * span, next)) - floor);
    return 10 * Math.log10((second + 1e-20) / (first + 1e-20)) >= -3;
  };
  return drumClassFromShares(
    {
      low: low / total,
      mid: mid / total,
      high: high / total,
      lowPeakHz: (lowPeakBin * rate) / size,
    },
    hatOpen,
  );
}

/** The transients, each with the drum class of the sound from it to the next one. */
export function classifyDrumHits(input: AudioInput, transients: readonly Transient[]): Transient[] {
  const audio = readAudio(input);
  const x = monoMix(audio);
  const starts = transients.map((t) => t.sampleIndex).sort((a, b) => a - b);
  return transients.map((t) => {
    const later = starts.find((s) => s > t.sampleIndex);
    const next = later ?? x.length;
    return { ...t, drumType: classifyOne(x, audio.sampleRate, t.sampleIndex, next) };
  });
}
