// Helpers on the planar asset for the instrument conversion, its formats and trimming. They are
// synchronous, and hand back the asset itself wherever nothing changes.
import { sliceAsset, type AudioAsset } from '../asset';

export function foldToMono(asset: AudioAsset): AudioAsset {
  const n = asset.channels.length;
  if (n <= 1) return asset;
  const mono = new Float32Array(asset.frameCount);
  for (let i = 0; i < mono.length; i++) {
    let sum = 0;
    for (const c of asset.channels) sum += c[i];
    mono[i] = sum / n;
  }
  return { sampleRate: asset.sampleRate, frameCount: asset.frameCount, channels: [mono] };
}

export function duplicateToStereo(asset: AudioAsset): AudioAsset {
  if (asset.channels.length !== 1) return asset;
  const [only] = asset.channels;
  return {
    sampleRate: asset.sampleRate,
    frameCount: asset.frameCount,
    channels: [new Float32Array(only), new Float32Array(only)],
  };
}

export type ChannelTarget = 1 | 2 | 'either';

export function fitChannels(
  asset: AudioAsset,
  target: ChannelTarget,
): { asset: AudioAsset; changed: boolean } {
  const n = asset.channels.length;
  if (target === 1 && n > 1) return { asset: foldToMono(asset), changed: true };
  if (target === 2 && n === 1) return { asset: duplicateToStereo(asset), changed: true };
  return { asset, changed: false };
}

/** The frames from `start` up to `end`, both truncated and kept within the asset. */
export function sliceFrames(asset: AudioAsset, start: number, end: number): AudioAsset {
  const total = asset.frameCount;
  const s = Number.isFinite(start) ? Math.trunc(start) : 0;
  const e = Number.isFinite(end) ? Math.trunc(end) : total;
  const from = Math.min(Math.max(0, s), total);
  const to = Math.min(Math.max(from, e), total);
  return sliceAsset(asset, from, to - from);
}

export function capFrames(asset: AudioAsset, n: number): { asset: AudioAsset; capped: boolean } {
  const keep = Math.max(0, Math.floor(n));
  if (!(asset.frameCount > keep)) return { asset, capped: false };
  return { asset: sliceAsset(asset, 0, keep), capped: true };
}

/** `n` silent frames put before the audio. */
export function padStart(asset: AudioAsset, n: number): AudioAsset {
  const pad = Math.floor(n);
  if (!(pad > 0)) return asset;
  return {
    sampleRate: asset.sampleRate,
    frameCount: asset.frameCount + pad,
    channels: asset.channels.map((c) => {
      const out = new Float32Array(pad + asset.frameCount);
      out.set(c, pad);
      return out;
    }),
  };
}

const EMPTY_RATE = 44_100;

/** The assets end to end at the first one's rate and channel count; a missing channel is
 * silence. */
export function concatAssets(assets: readonly AudioAsset[]): AudioAsset {
  if (assets.length === 0)
    return { sampleRate: EMPTY_RATE, frameCount: 0, channels: [new Float32Array(0)] };
  const [first] = assets;
  const total = assets.reduce((n, a) => n + a.frameCount, 0);
  const channels = first.channels.map(() => new Float32Array(total));
  let at = 0;
  for (const a of assets) {
    channels.forEach((out, c) => {
      const data = a.channels[c];
      if (data) out.set(data.subarray(0, a.frameCount), at);
    });
    at += a.frameCount;
  }
  return { sampleRate: first.sampleRate, frameCount: total, channels };
}

export const msToFrames = (ms: number, rate: number): number => Math.round((ms / 1000) * rate);
