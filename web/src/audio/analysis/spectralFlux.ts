// Band-wise spectral flux: how much new energy each frequency band gains from one 2048-sample
// frame to the next, as a curve over the buffer's samples.
import { fft } from './fft';

const SIZE = 2048;
const HOP = 256;
/** Frames start this far before the buffer, so its first samples are analysed too. */
const LEAD = 1792;
/** A frame's value lands 70 % of the way into it, where a change it sees has mostly arrived. */
const PLACE = 1434;
const BINS = SIZE / 2;
const BAND_EDGES = [150, 400, 1000, 2500, 6000];
/** The bands below 400 Hz are left out: they answer to a bass line as much as to hits. */
const FIRST_BAND = 2;
const BANDS = BAND_EDGES.length + 1;

let hann: Float64Array | undefined;
function periodicHann(): Float64Array {
  if (!hann) {
    hann = new Float64Array(SIZE);
    for (let i = 0; i < SIZE; i++) hann[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / SIZE);
  }
  return hann;
}

/** The novelty curve (one value per sample), or nothing for silence or a spectrum that never
 * changes. */
export function spectralNovelty(
  x: Float32Array,
  rate: number,
  onProgress?: (fraction: number) => void,
): Float32Array | undefined {
  const length = x.length;
  let peak = 0;
  for (let i = 0; i < length; i++) peak = Math.max(peak, Math.abs(x[i]));
  if (!(peak > 0)) return undefined;
  const scale = 20 / peak;
  const band = new Uint8Array(BINS);
  for (let k = 1; k < BINS; k++) {
    const f = (k * rate) / SIZE;
    let b = 0;
    while (b < BAND_EDGES.length && f >= BAND_EDGES[b]) b++;
    band[k] = b;
  }
  const frames = Math.max(0, Math.ceil((length + LEAD) / HOP));
  const flux = new Float64Array(frames * BANDS);
  const window = periodicHann();
  const re = new Float64Array(SIZE);
  const im = new Float64Array(SIZE);
  let previous = new Float64Array(BINS);
  let current = new Float64Array(BINS);
  let next = new Float64Array(BINS);
  const fill = (into: Float64Array, start: number) => {
    for (let i = 0; i < SIZE; i++) {
      const at = start + i;
      into[i] = at >= 0 && at < length ? x[at] * window[i] : 0;
    }
  };
  const record = (frame: number, magnitudes: Float64Array) => {
    for (let k = 1; k < BINS; k++) {
      const rise = magnitudes[k] - previous[k];
      if (rise > 0) flux[frame * BANDS + band[k]] += rise;
    }
  };
  // Two real frames go through one complex transform: one as the real part, one as the
  // imaginary part, separated again by the transform's symmetry.
  const every = 2 * Math.max(1, Math.floor(frames / 200));
  for (let f = 0; f < frames; f += 2) {
    if (onProgress && f % every === 0) onProgress(f / frames);
    fill(re, f * HOP - LEAD);
    if (f + 1 < frames) fill(im, (f + 1) * HOP - LEAD);
    else im.fill(0);
    fft(re, im);
    for (let k = 1; k < BINS; k++) {
      const ar = re[k] + re[SIZE - k];
      const ai = im[k] - im[SIZE - k];
      const br = re[k] - re[SIZE - k];
      const bi = im[k] + im[SIZE - k];
      current[k] = Math.log(1 + (scale * Math.hypot(ar, ai)) / 2);
      next[k] = Math.log(1 + (scale * Math.hypot(br, bi)) / 2);
    }
    record(f, current);
    [previous, current] = [current, previous];
    if (f + 1 < frames) {
      record(f + 1, next);
      [previous, next] = [next, previous];
    }
  }
  const bandMax = new Float64Array(BANDS);
  for (let f = 0; f < frames; f++)
    for (let b = FIRST_BAND; b < BANDS; b++) bandMax[b] = Math.max(bandMax[b], flux[f * BANDS + b]);
  let overall = 0;
  for (let b = FIRST_BAND; b < BANDS; b++) overall = Math.max(overall, bandMax[b]);
  if (!(overall > 0)) return undefined;
  const out = new Float32Array(length);
  let early = 0;
  let first = true;
  for (let f = 0; f < frames; f++) {
    let value = 0;
    for (let b = FIRST_BAND; b < BANDS; b++)
      value = Math.max(value, flux[f * BANDS + b] / Math.max(bandMax[b], 0.1 * overall));
    const at = f * HOP - LEAD + PLACE;
    if (at < 0) {
      // Frames that would land before the buffer give their strongest value to the first one.
      early = Math.max(early, value);
      continue;
    }
    if (first) {
      value = Math.max(value, early);
      first = false;
    }
    if (at >= length) break;
    out.fill(value, at, Math.min(length, at + HOP));
  }
  return out;
}
