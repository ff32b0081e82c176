// The curves onsets are found on: the energy curve (a centred RMS), the energy flux of 2048-sample
// blocks, and the onset curve that mixes them.
import { RESUM_INTERVAL, squareSum } from '../dsp/levels';

export type OnsetAlgorithm = 'energy' | 'spectral' | 'combined';

/**
 * The RMS of the samples from i - floor(W/2) up to (not including) i + floor(W/2) at every i.
 * A running sum keeps it linear in the length (a direct sum would take W steps per sample).
 */
export function energyCurve(x: Float32Array, window: number): Float32Array {
  const n = x.length;
  const half = Math.floor(window / 2);
  const out = new Float32Array(n);
  if (half <= 0) return out;
  let sum = 0;
  for (let i = 0; i < n; i++) {
    const lo = Math.max(0, i - half);
    const hi = Math.min(n, i + half);
    if (i % RESUM_INTERVAL === 0) sum = squareSum(x, lo, hi);
    else {
      // The window moved on by one: the sample entering at the top, the one leaving at the foot.
      if (i + half <= n) sum += x[hi - 1] * x[hi - 1];
      if (i - half - 1 >= 0) sum -= x[lo - 1] * x[lo - 1];
    }
    out[i] = hi > lo ? Math.sqrt(Math.max(0, sum) / (hi - lo)) : 0;
  }
  return out;
}

const FLUX_WINDOW = 2048;
const FLUX_HOP = 512;

/** The rise in energy from one 2048-sample block to the next (blocks every 512 samples), per
 * sample, written over each block's first 512 samples. */
export function energyFluxCurve(x: Float32Array): Float32Array {
  const n = x.length;
  const out = new Float32Array(n);
  let previous = 0;
  for (let start = 0; start + FLUX_WINDOW <= n; start += FLUX_HOP) {
    const energy = squareSum(x, start, start + FLUX_WINDOW);
    const flux = Math.max(0, energy - previous) / FLUX_HOP;
    out.fill(flux, start, start + FLUX_HOP);
    previous = energy;
  }
  return out;
}

/** The window of the energy curve the detectors use: 10 ms. */
export const energyWindow = (rate: number): number => Math.floor(rate * 0.01);

export function onsetCurve(x: Float32Array, rate: number, algorithm: OnsetAlgorithm): Float32Array {
  if (algorithm === 'energy') return energyCurve(x, energyWindow(rate));
  const flux = energyFluxCurve(x);
  if (algorithm === 'spectral') return flux;
  const energy = energyCurve(x, energyWindow(rate));
  for (let i = 0; i < flux.length; i++) flux[i] = 0.5 * energy[i] + 0.5 * flux[i];
  return flux;
}

/**
 * The peaks of a curve: samples above the threshold that rise above the one before; a run of equal values counts once,
 * at its start, when the value after the run is lower.
 */
export function curvePeaks(u: Float32Array, threshold: number): number[] {
  const peaks: number[] = [];
  for (let i = 1; i < u.length; i++) {
    const v = u[i];
    if (!(v > threshold && v > u[i - 1])) continue;
    let j = i;
    while (j + 1 < u.length && u[j + 1] === v) j++;
    if (j + 1 < u.length && u[j + 1] < v) peaks.push(i);
    i = j;
  }
  return peaks;
}

export function meanAndDeviation(x: ArrayLike<number>): { mean: number; deviation: number } {
  const n = x.length;
  if (n === 0) return { mean: 0, deviation: 0 };
  let sum = 0;
  for (let i = 0; i < n; i++) sum += x[i];
  const mean = sum / n;
  let sq = 0;
  for (let i = 0; i < n; i++) sq += (x[i] - mean) * (x[i] - mean);
  return { mean, deviation: Math.sqrt(sq / n) };
}

/** The sensitivity factor of every threshold: 1 at sensitivity 1, 4 at sensitivity 0. */
export const sensitivityFactor = (sensitivity: number): number => 1 + (1 - sensitivity) * 3;
