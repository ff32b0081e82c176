// Loop points: finding a start and an end whose surroundings match, refining given ones, and
// crossfading a loop's tail into its head.
import type { AudioAsset } from '../asset';
import { copyAudio, monoMix, readAudio, type AudioInput } from '../dsp/buffers';
import { CrossingIndex, type ZeroCrossing } from './zeroCrossings';

export interface LoopSettings {
  /** Frames searched around a point for a zero crossing. */
  searchRange: number;
  /** Seconds. */
  minLoopLength: number;
  /** Seconds. */
  maxLoopLength: number;
  /** Frames compared. */
  correlationWindow: number;
  preferZeroCrossing: boolean;
  /** A tempo whose whole beats a loop length is favoured on. */
  bpmAlign?: number;
}

export const DEFAULT_LOOP_SETTINGS: Readonly<LoopSettings> = Object.freeze({
  searchRange: 1024,
  minLoopLength: 0.01,
  maxLoopLength: 30,
  correlationWindow: 2048,
  preferZeroCrossing: true,
});

export interface LoopResult {
  start: ZeroCrossing;
  end: ZeroCrossing;
  /** 0..1. */
  quality: number;
  crossfadeNeeded: boolean;
}

/** A refined loop with how well its join matches, and what the given points had. */
export interface OptimisedLoop extends LoopResult {
  /** The normalised correlation across the join, -1..1. */
  similarity: number;
  /** The same for the points as given. */
  similarityBefore: number;
  /** Both points found crossings going the same way (else they were left as given). */
  found: boolean;
}

/** Normalised cross-correlation of n samples from a and from b (past the end reads as 0). */
export function loopSimilarity(x: Float32Array, a: number, b: number, n: number): number {
  let ab = 0;
  let aa = 0;
  let bb = 0;
  const limit = Math.max(0, Math.min(n, x.length - a, x.length - b));
  for (let i = 0; i < limit; i++) {
    const u = x[a + i];
    const v = x[b + i];
    ab += u * v;
    aa += u * u;
    bb += v * v;
  }
  const denominator = Math.sqrt(aa * bb);
  return denominator > 0 ? ab / denominator : 0;
}

export const loopScore = (similarity: number): number => (similarity + 1) / 2;

const ZERO_CROSSING_BONUS = 1.1;
const ZERO_CROSSING_REACH = 50;
const BEAT_BONUS = 1.2;
const CROSSFADE_SIMILARITY = 0.9;

/** The best end for a loop starting at `start`, and its score. */
export function findLoopEnd(
  mono: Float32Array,
  rate: number,
  start: number,
  settings: LoopSettings,
  crossings = new CrossingIndex(mono),
): { end: number; quality: number } {
  const minLength = Math.floor(settings.minLoopLength * rate);
  const maxLength = Math.floor(settings.maxLoopLength * rate);
  const step = Math.max(1, Math.floor(rate * 0.001));
  const window = settings.correlationWindow;
  const beat = settings.bpmAlign && settings.bpmAlign > 0 ? (60 / settings.bpmAlign) * rate : 0;
  let best = { end: start + minLength, score: 0 };
  let found = false;
  for (let length = minLength; length <= maxLength; length += step) {
    const end = start + length;
    if (end + window > mono.length) break;
    let score = loopScore(loopSimilarity(mono, start, end, window));
    // An end with a crossing close by can be snapped onto it without moving far.
    if (settings.preferZeroCrossing && crossings.nearest(end, ZERO_CROSSING_REACH) >= 0)
      score *= ZERO_CROSSING_BONUS;
    if (beat > 0) {
      const beats = length / beat;
      if (Math.abs(beats - Math.round(beats)) <= 0.05) score *= BEAT_BONUS;
    }
    if (!found || score > best.score) {
      best = { end, score };
      found = true;
    }
  }
  return { end: best.end, quality: Math.min(1, best.score) };
}

function crossingRecord(
  crossings: CrossingIndex,
  frame: number,
  radius: number,
  rate: number,
): ZeroCrossing {
  const found = crossings.nearest(frame, radius);
  const sampleIndex = found >= 0 ? found : frame;
  return {
    sampleIndex,
    time: sampleIndex / rate,
    zeroCrossingOffset: 0,
    quality: found >= 0 ? crossings.quality(found) : 0,
  };
}

/** The settings filled in, and the channels' mean with its crossings. */
function prepare(input: AudioInput, settings: Partial<LoopSettings>) {
  const audio = readAudio(input);
  const mono = monoMix(audio);
  return {
    s: { ...DEFAULT_LOOP_SETTINGS, ...settings },
    rate: audio.sampleRate,
    mono,
    crossings: new CrossingIndex(mono),
  };
}

/** A loop found in the sound: a start in its first 30 % on a steep crossing, and the best
 * matching end. */
export function detectLoopPoints(
  input: AudioInput,
  settings: Partial<LoopSettings> = {},
): LoopResult {
  const { s, rate, mono, crossings } = prepare(input, settings);
  const first = Math.floor(rate * 0.05);
  const last = Math.floor(mono.length * 0.3);
  const step = Math.max(1, Math.floor(rate * 0.001));
  let start = first;
  let bestQuality = -1;
  for (let at = first; at < last; at += step) {
    const f = crossings.nearest(at, s.searchRange);
    if (f < 0) continue;
    const q = crossings.quality(f);
    if (q > bestQuality) {
      bestQuality = q;
      start = f;
    }
  }
  const { end, quality } = findLoopEnd(mono, rate, start, s, crossings);
  const startPoint = crossingRecord(crossings, start, s.searchRange, rate);
  const endPoint = crossingRecord(crossings, end, s.searchRange, rate);
  const similarity = loopSimilarity(
    mono,
    startPoint.sampleIndex,
    endPoint.sampleIndex,
    Math.min(1024, s.correlationWindow),
  );
  return {
    start: startPoint,
    end: endPoint,
    quality,
    crossfadeNeeded: similarity < CROSSFADE_SIMILARITY,
  };
}

/**
 * Refines given loop points: the start moves to its nearest crossing and the end to the
 * nearest crossing going the same way, so the waveform keeps its direction across the join (a
 * falling crossing joined to a rising one turns the wave over at the seam). Without such a pair
 * within twice the search range, the points stay as given and `found` is false.
 */
export function optimiseLoopPoints(
  input: AudioInput,
  startSeconds: number,
  endSeconds: number,
  settings: Partial<LoopSettings> = {},
): OptimisedLoop {
  const { s, rate, mono, crossings } = prepare(input, settings);
  const radius = 2 * s.searchRange;
  const startFrame = Math.floor(startSeconds * rate);
  const endFrame = Math.floor(endSeconds * rate);
  const join = (a: number, b: number) => {
    const n = Math.min(s.correlationWindow, b - a);
    return n > 0 ? loopSimilarity(mono, a, b, n) : 0;
  };
  const start = crossings.nearest(startFrame, radius);
  const end = start >= 0 ? crossings.nearestGoing(endFrame, radius, crossings.rising(start)) : -1;
  const found = start >= 0 && end > start;
  const record = (frame: number): ZeroCrossing => ({
    sampleIndex: frame,
    time: frame / rate,
    zeroCrossingOffset: 0,
    quality: found ? crossings.quality(frame) : 0,
  });
  const from = found ? start : startFrame;
  const to = found ? end : endFrame;
  const similarity = join(from, to);
  return {
    start: record(from),
    end: record(to),
    quality: loopScore(similarity),
    crossfadeNeeded: similarity < CROSSFADE_SIMILARITY,
    similarity,
    similarityBefore: join(startFrame, endFrame),
    found,
  };
}

/** The loop's frames alone, its last `crossfade` seconds (at most a quarter of the loop)
 * blended into its first ones so that it repeats without a seam. */
export function createSeamlessLoop(
  input: AudioInput,
  startSeconds: number,
  endSeconds: number,
  crossfade = 0.01,
): AudioAsset {
  const audio = readAudio(input);
  const rate = audio.sampleRate;
  const s = Math.floor(startSeconds * rate);
  const a = Math.floor(endSeconds * rate) - s;
  if (!(a > 0)) return copyAudio(audio);
  const l = Math.max(0, Math.min(Math.floor(crossfade * rate), Math.floor(a / 4)));
  const channels = audio.channels.map((x) => {
    const loop = new Float32Array(a);
    loop.set(x.subarray(Math.max(0, s), Math.max(0, Math.min(x.length, s + a))), Math.max(0, -s));
    for (let v = 0; v < l; v++) loop[a - l + v] = loop[a - l + v] * (1 - v / l) + loop[v] * (v / l);
    return loop;
  });
  return { sampleRate: rate, frameCount: a, channels };
}
