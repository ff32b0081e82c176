// Reversal, trimming, region extraction and mixing to mono.
import type { AudioAsset } from '../asset';
import { copyAudio, readAudio, silentLike, type AudioInput } from './buffers';
import { applyEdgeFadesInPlace } from './fades';
import { dbToGain } from './levels';
import { foldToMono } from './planar';

export async function reverse(input: AudioInput) {
  const audio = readAudio(input);
  const out = silentLike(audio);
  audio.channels.forEach((x, c) => {
    const o = out.channels[c];
    for (let i = 0, j = x.length - 1; i < x.length; i++, j--) o[i] = x[j];
  });
  return out;
}

/** `frames` frames of each channel from `start`, in one new asset. */
function framesOf(audio: AudioAsset, start: number, frames: number): AudioAsset {
  return {
    sampleRate: audio.sampleRate,
    frameCount: frames,
    channels: audio.channels.map((c) => c.slice(start, start + frames)),
  };
}

export interface TrimResult {
  buffer: AudioAsset;
  /** Seconds removed at the start. */
  startTrimmed: number;
  /** Seconds removed at the end. */
  endTrimmed: number;
}

/** Cuts what lies below the threshold (dB) before the first and after the last louder frame. */
export async function trimSilence(input: AudioInput, thresholdDb = -60): Promise<TrimResult> {
  const audio = readAudio(input);
  const threshold = dbToGain(thresholdDb);
  const length = audio.frameCount;
  const loud = (f: number) => audio.channels.some((c) => Math.abs(c[f]) > threshold);
  let start = 0;
  while (start < length && !loud(start)) start++;
  let end = length - 1;
  if (start === length) start = 0;
  else while (end > start && !loud(end)) end--;
  const kept = end - start + 1;
  if (kept <= 0 || kept === length)
    return { buffer: copyAudio(audio), startTrimmed: 0, endTrimmed: 0 };
  return {
    buffer: framesOf(audio, start, kept),
    startTrimmed: start / audio.sampleRate,
    endTrimmed: (length - end - 1) / audio.sampleRate,
  };
}

/** The frames between two times (seconds); an empty range is one silent frame. */
export async function extractRegion(input: AudioInput, start: number, end: number) {
  const audio = readAudio(input);
  const from = Math.max(0, Math.floor(start * audio.sampleRate));
  const to = Math.min(audio.frameCount, Math.ceil(end * audio.sampleRate));
  if (!(to > from)) return silentLike(audio, 1);
  return framesOf(audio, from, to - from);
}

const FADE_OUT_SECONDS = 0.003;
const FADE_IN_SECONDS = 0.001;
const QUIET = 0.01;

/**
 * Keeps the frames from `startFrame` to `endFrame` (the end by default) with short linear fades
 * at a cut that lands in sound, so the new edges do not click. At least one frame comes back.
 */
export async function trimWithEdgeFades(input: AudioInput, startFrame: number, endFrame?: number) {
  const audio = readAudio(input);
  const length = audio.frameCount;
  const whole = (v: number, fallback: number) => (Number.isFinite(v) ? Math.trunc(v) : fallback);
  const start = Math.min(length, Math.max(0, whole(startFrame, 0)));
  const end = Math.min(length, Math.max(start, whole(endFrame ?? length, length)));
  const kept = end - start;
  if (kept === 0) return silentLike(audio, 1);
  const out = framesOf(audio, start, kept);
  const keptSeconds = kept / audio.sampleRate;
  const quietAt = (f: number) => audio.channels.every((c) => Math.abs(c[f]) <= QUIET);
  const outSeconds =
    end === length || quietAt(end - 1) ? 0 : Math.min(FADE_OUT_SECONDS, keptSeconds / 2);
  const inSeconds = start === 0 || quietAt(start) ? 0 : Math.min(FADE_IN_SECONDS, keptSeconds / 2);
  const frames = (s: number) => Math.max(0, Math.round(s * audio.sampleRate));
  applyEdgeFadesInPlace(out, frames(inSeconds), frames(outSeconds), 'linear');
  return out;
}

/** The mean of the channels as one channel (a mono buffer is copied). */
export async function mixToMono(input: AudioInput) {
  const audio = readAudio(input);
  return audio.channels.length <= 1 ? copyAudio(audio) : foldToMono(audio);
}
