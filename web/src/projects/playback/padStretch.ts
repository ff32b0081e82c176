// The pad tempo stretch: waveform-similarity overlap-add. Its window, tolerance and search are
// fixed so a stretched pad sounds the same in every engine; the voice rules clamp the factor.
import type { AudioAsset } from '../../audio/asset';

const MIN_STRETCH_FRAMES = 256;
const MIN_WINDOW = 64;
const WEIGHT_FLOOR = 0.000001;

function fitTo(channels: readonly Float32Array[], m: number): Float32Array[] {
  return channels.map((c) => {
    const out = new Float32Array(m);
    out.set(c.subarray(0, Math.min(m, c.length)));
    return out;
  });
}

function correlate(
  channels: readonly Float32Array[],
  a: number,
  b: number,
  span: number,
  stride: number,
): number {
  let sum = 0;
  for (const c of channels) for (let j = 0; j < span; j += stride) sum += c[a + j] * c[b + j];
  return sum;
}

/** Stretches planar audio by `factor` (2 plays twice as long) without changing its pitch. */
export function padStretch(
  channels: readonly Float32Array[],
  sampleRate: number,
  factor: number,
): Float32Array[] {
  const n = channels.length > 0 ? channels[0].length : 0;
  const m = Math.max(1, Math.round(n * factor));
  if (channels.length === 0 || n === 0) return channels.map(() => new Float32Array(m));
  if (Math.abs(factor - 1) < 0.001 || n < MIN_STRETCH_FRAMES) return fitTo(channels, m);

  const evenN = n - (n % 2);
  let w = Math.round(sampleRate * 0.06);
  w -= w % 2;
  w = Math.max(MIN_WINDOW, Math.min(evenN, w));
  const h = w / 2;
  const t = Math.round(sampleRate * 0.01);
  const last = n - w;
  const window = new Float32Array(w);
  for (let i = 0; i < w; i++) window[i] = 0.5 * (1 - Math.cos((2 * Math.PI * i) / (w - 1)));

  const out = channels.map(() => new Float32Array(m));
  const weight = new Float32Array(m);
  let previous = 0;
  for (let k = 0; k * h < m; k++) {
    let start = 0;
    if (k > 0) {
      const aim = Math.max(0, Math.min(last, Math.round((k * h) / factor)));
      const lo = Math.max(0, aim - t);
      const hi = Math.min(last, aim + t);
      const natural = Math.min(last, previous + h);
      let best = lo;
      let bestScore = -Infinity;
      for (let cand = lo; cand <= hi; cand += 4) {
        const score = correlate(channels, cand, natural, h, 4);
        if (score > bestScore) [best, bestScore] = [cand, score];
      }
      const coarse = best;
      bestScore = -Infinity;
      for (let cand = Math.max(lo, coarse - 3); cand <= Math.min(hi, coarse + 3); cand++) {
        const score = correlate(channels, cand, natural, h, 1);
        if (score > bestScore) [best, bestScore] = [cand, score];
      }
      start = best;
    }
    previous = start;
    const at = k * h;
    const span = Math.min(w, m - at);
    for (let ch = 0; ch < channels.length; ch++) {
      const src = channels[ch];
      const dst = out[ch];
      for (let i = 0; i < span; i++) dst[at + i] += src[start + i] * window[i];
    }
    for (let i = 0; i < span; i++) weight[at + i] += window[i];
  }
  for (let i = 0; i < m; i++) {
    const wt = weight[i];
    if (wt > WEIGHT_FLOOR) for (const c of out) c[i] /= wt;
  }
  return out;
}

const CACHED_STRETCHES = 8;

/**
 * The stretches of each decoded sound, keyed by trim and factor; the 8 made last are kept per
 * sound so scrubbing between a few tempos does not stretch again.
 */
export class StretchCache {
  private readonly bySound = new WeakMap<AudioAsset, Map<string, AudioAsset>>();

  static key(trimStartSeconds: number, trimLengthSeconds: number, factor: number): string {
    return `${trimStartSeconds.toFixed(6)}|${trimLengthSeconds.toFixed(6)}|${factor.toFixed(5)}`;
  }

  get(sound: AudioAsset, key: string): AudioAsset | undefined {
    return this.bySound.get(sound)?.get(key);
  }

  /** The stretch of `region` (the sound's trimmed part), made once per key. */
  stretch(sound: AudioAsset, key: string, region: AudioAsset, factor: number): AudioAsset {
    let made = this.bySound.get(sound);
    if (!made) this.bySound.set(sound, (made = new Map()));
    const found = made.get(key);
    if (found) return found;
    const channels = padStretch(region.channels, region.sampleRate, factor);
    const result = {
      sampleRate: region.sampleRate,
      frameCount: channels[0]?.length ?? 0,
      channels,
    };
    made.set(key, result);
    if (made.size > CACHED_STRETCHES) made.delete(made.keys().next().value!);
    return result;
  }

  size(sound: AudioAsset): number {
    return this.bySound.get(sound)?.size ?? 0;
  }
}
