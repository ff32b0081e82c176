// The audio an operation reads: the planar asset or the webview's buffer. Operations read the
// channel arrays in place and write only into the one result they allocate, so the caller's
// audio is never changed.
import type { AudioAsset, PcmBuffer } from '../asset';

export type AudioInput = AudioAsset | PcmBuffer;

/** The input as an asset whose arrays are the input's own (read them, never write them). */
export function readAudio(input: AudioInput): AudioAsset {
  if ('channels' in input && Array.isArray(input.channels)) return input;
  const buffer = input as PcmBuffer;
  const channels: Float32Array[] = [];
  for (let c = 0; c < buffer.numberOfChannels; c++) channels.push(buffer.getChannelData(c));
  return { sampleRate: buffer.sampleRate, frameCount: buffer.length, channels };
}

/** A silent asset shaped like `audio` (its rate and channel count) with `frames` frames. */
export function silentLike(audio: AudioAsset, frames = audio.frameCount): AudioAsset {
  const n = Math.max(0, Math.floor(frames));
  return {
    sampleRate: audio.sampleRate,
    frameCount: n,
    channels: audio.channels.map(() => new Float32Array(n)),
  };
}

/** A copy of every channel. */
export function copyAudio(audio: AudioAsset): AudioAsset {
  return {
    sampleRate: audio.sampleRate,
    frameCount: audio.frameCount,
    channels: audio.channels.map((c) => new Float32Array(c)),
  };
}

/** Each channel passed through `f` (sample, index) into a new asset. */
export function mapSamples(
  audio: AudioAsset,
  f: (value: number, index: number, channel: number) => number,
): AudioAsset {
  const out = silentLike(audio);
  audio.channels.forEach((input, c) => {
    const o = out.channels[c];
    for (let i = 0; i < o.length; i++) o[i] = f(input[i], i, c);
  });
  return out;
}

/** The mean of the channels; non-finite samples count as 0 so one bad sample cannot poison
 * every statistic taken over the signal. */
export function monoMix(audio: AudioAsset): Float32Array {
  const n = audio.channels.length;
  const out = new Float32Array(audio.frameCount);
  if (n === 0) return out;
  for (const channel of audio.channels)
    for (let i = 0; i < out.length; i++) {
      const v = channel[i];
      if (Number.isFinite(v)) out[i] += v;
    }
  if (n > 1) for (let i = 0; i < out.length; i++) out[i] /= n;
  return out;
}

export const clamp = (v: number, lo: number, hi: number): number => (v < lo ? lo : v > hi ? hi : v);
