// The interface's one resampler: a band-limited windowed sinc computed here (exact, the same on
// every platform). The conversions reach it through the audio backend (`offlineResampler`).
import type { AudioAsset } from './asset';

const ZERO_CROSSINGS = 16;
const STEPS_PER_CROSSING = 512;
let table: Float64Array | undefined;

/** A Blackman-windowed sinc, 16 zero crossings each side, 512 entries per crossing. */
function sincTable(): Float64Array {
  if (table) return table;
  const t = new Float64Array(ZERO_CROSSINGS * STEPS_PER_CROSSING + 2);
  for (let n = 0; n < t.length; n++) {
    const x = n / STEPS_PER_CROSSING;
    if (x >= ZERO_CROSSINGS) continue;
    const sinc = x === 0 ? 1 : Math.sin(Math.PI * x) / (Math.PI * x);
    const s = 0.5 + x / (2 * ZERO_CROSSINGS);
    t[n] = sinc * (0.42 - 0.5 * Math.cos(2 * Math.PI * s) + 0.08 * Math.cos(4 * Math.PI * s));
  }
  table = t;
  return t;
}

export interface ResampleOptions {
  /** The result's rate (the asset's by default). */
  targetRate?: number;
  /** The result's length (from the rates by default). */
  frames?: number;
}

/**
 * Where the filter cuts, as a share of the lower of the two Nyquist frequencies. The windowed
 * sinc needs room to fall: cutting a little below Nyquist leaves it at -33 dB by Nyquist and
 * under -60 dB a twentieth above it, so nothing above the new Nyquist folds back audibly.
 */
export const RESAMPLE_CUTOFF = 0.9;

/**
 * Resamples to `targetRate`; a ratio other than 1 also changes speed and pitch by that ratio.
 * Every rate and speed change of the interface goes through here (the webview's offline
 * contexts interpolate without an anti-alias filter).
 */
export function resampleSinc(
  asset: AudioAsset,
  ratio: number,
  options: ResampleOptions = {},
): AudioAsset {
  if (!Number.isFinite(ratio) || ratio <= 0) throw new Error('ratio must be a positive number');
  const targetRate = options.targetRate ?? asset.sampleRate;
  if (!(targetRate > 0)) throw new Error('targetRate must be positive');
  const step = ratio * (asset.sampleRate / targetRate);
  if (!Number.isFinite(step) || step <= 0) throw new Error('step must be a positive number');
  const length = asset.frameCount;
  const outFrames =
    options.frames ??
    (length === 0
      ? 0
      : Math.max(1, Math.floor((length * targetRate) / (ratio * asset.sampleRate))));
  if (!Number.isFinite(outFrames) || outFrames < 0)
    throw new Error('outFrames must be a finite, non-negative number');
  const t = sincTable();
  // No change of rate or speed is a copy (the kernel is 0 at every other whole frame).
  const c = step === 1 ? 1 : RESAMPLE_CUTOFF * Math.min(1, 1 / step);
  const half = Math.ceil(ZERO_CROSSINGS / c);
  const scale = c * STEPS_PER_CROSSING;
  const last = t.length - 1;
  const channels = asset.channels.map(() => new Float32Array(outFrames));
  // The taps of one output frame, computed once and used for every channel.
  const weights = new Float64Array(2 * half + 1);
  for (let g = 0; g < outFrames; g++) {
    const v = g * step;
    if (v >= length + half) break;
    const centre = Math.floor(v);
    const from = Math.max(0, centre - half + 1);
    const to = Math.min(length - 1, centre + half);
    for (let k = from; k <= to; k++) {
      const pos = Math.abs(k - v) * scale;
      const i = Math.floor(pos);
      weights[k - from] = i >= last ? 0 : t[i] + (t[i + 1] - t[i]) * (pos - i);
    }
    for (let ch = 0; ch < channels.length; ch++) {
      const input = asset.channels[ch];
      let sum = 0;
      for (let k = from; k <= to; k++) sum += input[k] * weights[k - from];
      channels[ch][g] = sum * c;
    }
  }
  return { sampleRate: targetRate, frameCount: outFrames, channels };
}

/**
 * What an offline render does to rate and speed, done by the one resampler: the asset played
 * from its start at `playbackRate` into `frames` frames at `sampleRate`.
 */
export function renderRateAndSpeed(
  asset: AudioAsset,
  request: { sampleRate: number; frames: number; playbackRate?: number },
): AudioAsset {
  const ratio = request.playbackRate ?? 1;
  const frames = Math.max(1, request.frames);
  if (ratio === 1 && request.sampleRate === asset.sampleRate) {
    const channels = asset.channels.map((c) => {
      const out = new Float32Array(frames);
      out.set(c.subarray(0, frames));
      return out;
    });
    return { sampleRate: asset.sampleRate, frameCount: frames, channels };
  }
  return resampleSinc(asset, ratio, { targetRate: request.sampleRate, frames });
}
