// Time stretching (overlap-add, with a waveform-similarity search above the "fast" quality),
// pitch shifting, and the tempo operations built on them.
import type { AudioAsset } from '../asset';
import { audioBackend, type AudioBackend } from '../backend';
import { copyAudio, readAudio, silentLike, type AudioInput } from './buffers';

export type StretchQuality = 'fast' | 'balanced' | 'high';

export interface StretchOptions {
  quality?: StretchQuality;
  /** false plays the audio faster or slower, tape-style: the pitch follows the speed. */
  preservePitch?: boolean;
  windowSize?: number;
  overlapRatio?: number;
}

const QUALITIES: Record<StretchQuality, { windowSize: number; overlapRatio: number }> = {
  fast: { windowSize: 1024, overlapRatio: 0.5 },
  balanced: { windowSize: 2048, overlapRatio: 0.75 },
  high: { windowSize: 4096, overlapRatio: 0.875 },
};

export const STRETCH_FACTOR_ERROR = 'Stretch factor must be between 0 and 10';
export const WINDOW_SIZE_ERROR = 'windowSize must be an integer of at least 2';
export const OVERLAP_ERROR = 'overlapRatio must be in [0, 1)';
export const SEMITONES_ERROR = 'Semitones must be a finite number';

/** Changes the length by `factor` (new length / old length), keeping the pitch unless asked. */
export async function timeStretch(
  input: AudioInput,
  factor: number,
  options: StretchOptions = {},
  backend: AudioBackend = audioBackend(),
): Promise<AudioAsset> {
  if (!Number.isFinite(factor) || factor <= 0 || factor > 10) throw new Error(STRETCH_FACTOR_ERROR);
  const audio = readAudio(input);
  if (Math.abs(factor - 1) <= 0.001) return copyAudio(audio);
  const quality: StretchQuality =
    options.quality && options.quality in QUALITIES ? options.quality : 'balanced';
  const windowSize = options.windowSize ?? QUALITIES[quality].windowSize;
  const overlap = options.overlapRatio ?? QUALITIES[quality].overlapRatio;
  if (!Number.isInteger(windowSize) || windowSize < 2) throw new Error(WINDOW_SIZE_ERROR);
  if (!(overlap >= 0 && overlap < 1)) throw new Error(OVERLAP_ERROR);
  if (options.preservePitch === false)
    return backend.render(audio, {
      sampleRate: audio.sampleRate,
      frames: Math.max(1, Math.floor(audio.frameCount * factor)),
      playbackRate: 1 / factor,
    });
  return overlapAdd(audio, factor, windowSize, overlap, quality !== 'fast');
}

/** The window a stretch of `length` frames by `factor` uses after fitting it to the audio. */
export function stretchWindow(length: number, factor: number, windowSize: number): number {
  const c = Math.min(length, Math.floor(length * factor));
  return windowSize > c / 2 ? Math.max(2, Math.floor(c / 2)) : windowSize;
}

function stretchWindowShape(n: number, hann: boolean): Float32Array {
  const w = new Float32Array(n);
  const half = n / 2;
  for (let i = 0; i < n; i++)
    w[i] = hann
      ? 0.5 * (1 - Math.cos((2 * Math.PI * i) / (n - 1)))
      : i < half
        ? i / half
        : (n - i) / half;
  return w;
}

/** Σ a[i + j] × b[r + j] for j < n. */
function correlation(a: Float32Array, i: number, r: number, n: number): number {
  let s0 = 0;
  let s1 = 0;
  let s2 = 0;
  let s3 = 0;
  let j = 0;
  for (; j + 3 < n; j += 4) {
    s0 += a[i + j] * a[r + j];
    s1 += a[i + j + 1] * a[r + j + 1];
    s2 += a[i + j + 2] * a[r + j + 2];
    s3 += a[i + j + 3] * a[r + j + 3];
  }
  for (; j < n; j++) s0 += a[i + j] * a[r + j];
  return s0 + s1 + s2 + s3;
}

/**
 * Overlap-add of every channel at the same input positions: the similarity search sums the
 * channels' correlations, so one choice serves them all and a stereo image stays in place
 * (channels searched apart drift hundreds of samples from each other).
 */
function overlapAdd(
  audio: AudioAsset,
  factor: number,
  windowSize: number,
  overlap: number,
  similarity: boolean,
): AudioAsset {
  const length = audio.frameCount;
  const outLength = Math.floor(length * factor);
  const n = stretchWindow(length, factor, windowSize);
  const window = stretchWindowShape(n, similarity);
  const hop = Math.max(1, Math.floor(n * (1 - overlap)));
  const half = Math.floor(n / 2);
  const reach = Math.floor(n / 4);
  const out = silentLike(audio, outLength);
  const weight = new Float32Array(outLength);
  // The weights depend only on where frames land, the same for every channel.
  for (let k = 0; Math.round((k * hop) / factor) < length; k++)
    for (let i = 0, o = k * hop; i < n && o < outLength; i++, o++) weight[o] += window[i];
  let largest = 0;
  for (const w of weight) if (w > largest) largest = w;
  const floor = 0.1 * largest;
  const extended = audio.channels.map((x) => {
    const e = new Float32Array(length + n);
    e.set(x);
    return e;
  });
  const span = length + n;
  let previous = 0;
  for (let k = 0; ; k++) {
    const at = k * hop;
    const p = Math.round(at / factor);
    if (p >= length) break;
    let q = p;
    if (similarity && k > 0) {
      const reference = previous + hop;
      const lo = Math.max(0, p - reach);
      const hi = Math.min(span - n, p + reach);
      if (reference + half <= span && lo <= hi) {
        let best = -Infinity;
        for (let candidate = lo; candidate <= hi; candidate++) {
          let score = 0;
          for (const e of extended) score += correlation(e, candidate, reference, half);
          if (score > best) {
            best = score;
            q = candidate;
          }
        }
      }
    }
    previous = q;
    extended.forEach((e, c) => {
      const o = out.channels[c];
      for (let i = 0, j = at; i < n && j < outLength; i++, j++) o[j] += e[q + i] * window[i];
    });
  }
  if (largest > 0)
    for (const o of out.channels)
      for (let i = 0; i < outLength; i++) o[i] /= Math.max(weight[i], floor);
  return out;
}

/** Moves the pitch by `semitones` and keeps the duration: a stretch by the pitch ratio, then
 * played back that much faster. */
export async function pitchShift(
  input: AudioInput,
  semitones: number,
  options: StretchOptions = {},
  backend: AudioBackend = audioBackend(),
): Promise<AudioAsset> {
  if (!Number.isFinite(semitones)) throw new Error(SEMITONES_ERROR);
  const audio = readAudio(input);
  const ratio = 2 ** (semitones / 12);
  const stretched = await timeStretch(audio, ratio, { ...options, preservePitch: true }, backend);
  return backend.render(stretched, {
    sampleRate: audio.sampleRate,
    frames: audio.frameCount,
    playbackRate: ratio,
  });
}

export interface RetimeOptions extends StretchOptions {
  targetBPM: number;
  /** The tempo the audio is at; from `beats` over its duration when missing. */
  sourceBPM?: number;
  beats?: number;
}

/** Stretches audio at one tempo to another. */
export async function retime(
  input: AudioInput,
  options: RetimeOptions,
  backend: AudioBackend = audioBackend(),
): Promise<AudioAsset> {
  const audio = readAudio(input);
  const { targetBPM, sourceBPM, beats = 4, ...stretch } = options;
  const duration = audio.frameCount / audio.sampleRate;
  const source = sourceBPM ?? (beats * 60) / duration;
  return timeStretch(audio, source / targetBPM, stretch, backend);
}

/** Stretches the audio to last exactly `beats` beats at `tempo`. */
export async function fitToBeats(
  input: AudioInput,
  tempo: number,
  beats: number,
  options: StretchOptions = {},
  backend: AudioBackend = audioBackend(),
): Promise<AudioAsset> {
  const audio = readAudio(input);
  const duration = audio.frameCount / audio.sampleRate;
  return timeStretch(audio, (beats * 60) / tempo / duration, options, backend);
}
