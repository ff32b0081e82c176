// Fades and the edge fades that keep a cut from clicking.
import type { AudioAsset } from '../asset';
import { copyAudio, readAudio, type AudioInput } from './buffers';

export type FadeCurve = 'linear' | 'exponential' | 'logarithmic' | 's-curve' | 'equal-power';

/** The gain at position x (0 silent, 1 full); an unknown name is linear. */
export function fadeGain(curve: string, x: number): number {
  switch (curve) {
    case 'exponential':
      return x * x * x;
    case 'logarithmic':
      return Math.cbrt(x);
    case 's-curve':
      return (Math.sin((x - 0.5) * Math.PI) + 1) / 2;
    case 'equal-power':
      return Math.sqrt(x);
    default:
      return x;
  }
}

export interface FadeOptions {
  curve?: FadeCurve | string;
  /** Seconds. */
  duration?: number;
}

/** Gain of sample i of an n-sample rising fade: a one-sample fade is silent. */
const rising = (curve: string, i: number, n: number) =>
  n === 1 ? 0 : fadeGain(curve, i / (n - 1));

function fade(input: AudioInput, options: FadeOptions, out: boolean): AudioAsset {
  const audio = readAudio(input);
  const result = copyAudio(audio);
  const curve = options.curve ?? 'linear';
  const seconds = options.duration ?? 0.01;
  const n = Math.max(0, Math.min(Math.floor(seconds * audio.sampleRate), audio.frameCount));
  for (const channel of result.channels) {
    const from = out ? channel.length - n : 0;
    for (let i = 0; i < n; i++) channel[from + i] *= rising(curve, out ? n - 1 - i : i, n);
  }
  return result;
}

export async function fadeIn(input: AudioInput, options: FadeOptions = {}) {
  return fade(input, options, false);
}

export async function fadeOut(input: AudioInput, options: FadeOptions = {}) {
  return fade(input, options, true);
}

/** Multiplies `audio` in place by the edge fades (frames in, frames out); the smaller gain wins
 * where they overlap. "linear" is a straight line, any other name a quarter sine. */
export function applyEdgeFadesInPlace(
  audio: AudioAsset,
  fadeInFrames: number,
  fadeOutFrames: number,
  curve = 'smooth',
): void {
  const shape = curve === 'linear' ? (x: number) => x : (x: number) => Math.sin((x * Math.PI) / 2);
  const n = audio.frameCount;
  const fin = Math.max(0, fadeInFrames);
  const fout = Math.max(0, fadeOutFrames);
  const gain = (u: number) => {
    let g = 1;
    if (u < fin) g = Math.min(g, shape(u / fin));
    if (n - 1 - u < fout) g = Math.min(g, shape((n - 1 - u) / fout));
    return g;
  };
  // Only the frames inside either fade are visited.
  const headEnd = Math.min(n, Math.ceil(fin));
  const tailStart = Math.max(headEnd, Math.floor(n - 1 - fout) + 1);
  const apply = (u: number) => {
    const g = gain(u);
    if (g !== 1) for (const channel of audio.channels) channel[u] *= g;
  };
  for (let u = 0; u < headEnd; u++) apply(u);
  for (let u = tailStart; u < n; u++) apply(u);
}

/** A copy of the asset with edge fades of the given frame counts. */
export function applyEdgeFades(
  asset: AudioAsset,
  fadeInFrames: number,
  fadeOutFrames: number,
  curve = 'smooth',
): AudioAsset {
  const out = copyAudio(asset);
  applyEdgeFadesInPlace(out, fadeInFrames, fadeOutFrames, curve);
  return out;
}
