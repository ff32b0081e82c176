// Dynamics: compressor, gate (and the noise reduction built on it) and limiter, each channel on
// its own.
import { readAudio, silentLike, type AudioInput } from './buffers';
import { dbToGain, gainToDb, RESUM_INTERVAL, squareSum } from './levels';

const samplesOf = (ms: number, rate: number) => Math.max(1, (ms / 1000) * rate);

export interface CompressOptions {
  /** dB. */
  threshold?: number;
  ratio?: number;
  /** ms. */
  attack?: number;
  /** ms. */
  release?: number;
  /** dB. */
  makeupGain?: number;
  /** dB. */
  knee?: number;
}

const RMS_WINDOW = 128;

/** The gain change (dB) for an envelope at x dB. */
function gainChange(x: number, threshold: number, ratio: number, knee: number): number {
  if (knee > 0) {
    if (x < threshold - knee / 2) return 0;
    if (x > threshold + knee / 2) return threshold + (x - threshold) / ratio - x;
    const over = x - (threshold - knee / 2);
    return ((1 / ratio - 1) * over * over) / (2 * knee);
  }
  return x < threshold ? 0 : threshold + (x - threshold) / ratio - x;
}

export async function compress(input: AudioInput, options: CompressOptions = {}) {
  const audio = readAudio(input);
  const threshold = options.threshold ?? -20;
  const ratio = options.ratio ?? 4;
  const knee = options.knee ?? 0;
  const makeup = dbToGain(options.makeupGain ?? 0);
  const attack = Math.exp(-1 / samplesOf(options.attack ?? 10, audio.sampleRate));
  const release = Math.exp(-1 / samplesOf(options.release ?? 100, audio.sampleRate));
  const below = dbToGain(knee > 0 ? threshold - knee / 2 : threshold);
  const out = silentLike(audio);
  audio.channels.forEach((x, c) => {
    const o = out.channels[c];
    let sum = 0;
    let envelope = 0;
    for (let i = 0; i < x.length; i++) {
      // The RMS over the last 128 samples, kept as a running sum of squares.
      if (i % RESUM_INTERVAL === 0) sum = squareSum(x, i - RMS_WINDOW + 1, i + 1);
      else {
        sum += x[i] * x[i];
        if (i >= RMS_WINDOW) sum -= x[i - RMS_WINDOW] * x[i - RMS_WINDOW];
      }
      const level = Math.sqrt(Math.max(0, sum) / RMS_WINDOW);
      const a = level > envelope ? attack : release;
      envelope = a * envelope + (1 - a) * level;
      // Below the knee nothing changes: skip the logarithms for the quiet majority of samples.
      o[i] =
        envelope < below
          ? x[i] * makeup
          : x[i] * dbToGain(gainChange(gainToDb(envelope), threshold, ratio, knee)) * makeup;
    }
  });
  return out;
}

export interface GateOptions {
  /** dB. */
  threshold?: number;
  /** ms. */
  attack?: number;
  /** ms. */
  hold?: number;
  /** ms. */
  release?: number;
  /** dB: the level of a closed gate. */
  range?: number;
}

/** A gate that starts closed: sound opens it over the attack time from the range level. */
export async function gate(input: AudioInput, options: GateOptions = {}) {
  const audio = readAudio(input);
  const rate = audio.sampleRate;
  const threshold = dbToGain(options.threshold ?? -40);
  const attackSamples = samplesOf(options.attack ?? 1, rate);
  const holdSamples = samplesOf(options.hold ?? 50, rate);
  const releaseSamples = samplesOf(options.release ?? 50, rate);
  const floor = dbToGain(options.range ?? -80);
  const up = Math.exp(-1 / attackSamples);
  const down = Math.exp(-1 / releaseSamples);
  const out = silentLike(audio);
  audio.channels.forEach((x, c) => {
    const o = out.channels[c];
    let envelope = 0;
    let open = 0;
    let hold = 0;
    for (let i = 0; i < x.length; i++) {
      const level = Math.abs(x[i]);
      const a = level > envelope ? up : down;
      envelope = a * envelope + (1 - a) * level;
      if (envelope > threshold) {
        hold = holdSamples;
        open = Math.min(1, open + 1 / attackSamples);
      } else if (hold > 0) hold--;
      else open = Math.max(0, open - 1 / releaseSamples);
      o[i] = x[i] * (floor + (1 - floor) * open);
    }
  });
  return out;
}

/** The gate tuned to take out a noise floor below the threshold (dB). */
export async function reduceNoise(input: AudioInput, threshold = -60) {
  return gate(input, { threshold, attack: 2, hold: 20, release: 100, range: -40 });
}

export interface LimitOptions {
  /** dB. */
  ceiling?: number;
  /** ms. */
  release?: number;
  /** ms. */
  lookahead?: number;
}

/**
 * A limiter that never lets a sample above the ceiling. With lookahead each sample takes the
 * lowest gain any of the next samples within the lookahead needs, so the gain is already down
 * when a peak arrives and stays down through it; after it the gain recovers over the release,
 * never above what the current sample allows.
 */
export async function limit(input: AudioInput, options: LimitOptions = {}) {
  const audio = readAudio(input);
  const rate = audio.sampleRate;
  const ceiling = dbToGain(options.ceiling ?? -0.3);
  const releaseSamples = samplesOf(options.release ?? 10, rate);
  const lookahead = Math.max(0, Math.floor(((options.lookahead ?? 5) / 1000) * rate));
  const out = silentLike(audio);
  const wanted = new Float64Array(audio.frameCount);
  const window = new Int32Array(lookahead + 2);
  audio.channels.forEach((x, c) => {
    const n = x.length;
    for (let i = 0; i < n; i++) {
      const a = Math.abs(x[i]);
      wanted[i] = a > ceiling ? ceiling / a : 1;
    }
    // Sliding minimum over [i, i + lookahead] with a ring of candidate positions whose
    // gains rise from head to tail.
    let head = 0;
    let tail = 0;
    const size = window.length;
    let next = 0;
    const o = out.channels[c];
    let g = 1;
    for (let i = 0; i < n; i++) {
      for (; next <= Math.min(n - 1, i + lookahead); next++) {
        while (tail !== head && wanted[window[(tail - 1 + size) % size]] >= wanted[next])
          tail = (tail - 1 + size) % size;
        window[tail] = next;
        tail = (tail + 1) % size;
      }
      while (window[head] < i) head = (head + 1) % size;
      const w = wanted[window[head]];
      g = w < g ? w : Math.min(w, g + (1 - g) / releaseSamples);
      o[i] = x[i] * g;
    }
  });
  return out;
}
