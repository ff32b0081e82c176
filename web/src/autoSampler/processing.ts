// What becomes of one recording: decoded, gain, peak normalisation, silence trimming, linear
// resampling, the output channels, and a 16-bit WAV carrying the EP-40 instrument record.
import { assetFromBuffer, type AudioAsset, type PcmBuffer } from '../audio/asset';
import { encodeSamplerWav } from '../audio/samplerWav';
import { errorMessage } from '../platform/errors';

export interface ProcessOptions {
  /** Target peak in dBFS, or null for no normalisation. */
  normalizeLevel: number | null;
  /** Silence threshold in dBFS, or null for no trimming. */
  trimThreshold: number | null;
  outputSampleRate: number;
  outputChannels: number;
  inputGain: number;
}

export interface ProcessedSample {
  audioBuffer: AudioAsset;
  wavData: Uint8Array;
}

export type Decode = (bytes: ArrayBuffer) => Promise<PcmBuffer>;

const SILENT_PEAK = 0.0001;
const ZERO_CROSSING_REACH = 100;

export function applyGain(a: AudioAsset, gain: number): AudioAsset {
  if (gain === 1) return a;
  return { ...a, channels: a.channels.map((c) => c.map((v) => v * gain)) };
}

export function normalise(a: AudioAsset, levelDb: number): AudioAsset {
  let peak = 0;
  for (const c of a.channels) for (const v of c) peak = Math.max(peak, Math.abs(v));
  if (peak < SILENT_PEAK) return a;
  const scale = 10 ** (levelDb / 20) / peak;
  return { ...a, channels: a.channels.map((c) => c.map((v) => v * scale)) };
}

function zeroCrossing(c: Float32Array, from: number, step: 1 | -1): number {
  for (let k = 0; k < ZERO_CROSSING_REACH; k++) {
    const i = from + k * step;
    const j = i + step;
    if (j < 0 || j >= c.length) break;
    if (Math.sign(c[i]) !== Math.sign(c[j])) return step === 1 ? j : i;
  }
  return from;
}

export function trimSilence(a: AudioAsset, thresholdDb: number): AudioAsset {
  const t = 10 ** (thresholdDb / 20);
  const loud = (i: number) => a.channels.some((c) => Math.abs(c[i]) > t);
  let start = 0;
  while (start < a.frameCount && !loud(start)) start++;
  let end = a.frameCount - 1;
  while (end >= 0 && !loud(end)) end--;
  if (!(start < end)) {
    const n = Math.max(1, Math.round(a.sampleRate));
    return { ...a, frameCount: n, channels: a.channels.map(() => new Float32Array(n)) };
  }
  const c0 = a.channels[0];
  const s = zeroCrossing(c0, start, 1);
  const e = zeroCrossing(c0, end, -1);
  const [from, to] = s <= e ? [s, e] : [start, end];
  return {
    ...a,
    frameCount: to - from + 1,
    channels: a.channels.map((c) => c.slice(from, to + 1)),
  };
}

export function resampleLinear(a: AudioAsset, rate: number): AudioAsset {
  if (rate === a.sampleRate) return a;
  const n = Math.max(1, Math.round((a.frameCount * rate) / a.sampleRate));
  const ratio = a.sampleRate / rate;
  const channels = a.channels.map((c) => {
    const out = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      const x = i * ratio;
      const k = Math.floor(x);
      const f = x - k;
      const v0 = c[Math.min(k, c.length - 1)] ?? 0;
      const v1 = c[Math.min(k + 1, c.length - 1)] ?? v0;
      out[i] = v0 + (v1 - v0) * f;
    }
    return out;
  });
  return { sampleRate: rate, frameCount: n, channels };
}

export function convertChannels(a: AudioAsset, count: number): AudioAsset {
  if (count === 1) {
    const out = new Float32Array(a.frameCount);
    for (const c of a.channels) for (let i = 0; i < out.length; i++) out[i] += c[i];
    for (let i = 0; i < out.length; i++) out[i] /= a.channels.length;
    return { ...a, channels: [out] };
  }
  if (count === 2)
    return { ...a, channels: [a.channels[0].slice(), (a.channels[1] ?? a.channels[0]).slice()] };
  throw new Error(`Unsupported output channel count: ${count}`);
}

/** Interleaved 16-bit little-endian PCM, negative values scaled by 32768, positive by 32767. */
export function encodePcm16(a: AudioAsset): Uint8Array {
  const ch = a.channels.length;
  const out = new Uint8Array(a.frameCount * ch * 2);
  const view = new DataView(out.buffer);
  for (let i = 0; i < a.frameCount; i++)
    for (let c = 0; c < ch; c++) {
      const v = Math.max(-1, Math.min(1, a.channels[c][i]));
      view.setInt16((i * ch + c) * 2, Math.trunc(v < 0 ? v * 32768 : v * 32767), true);
    }
  return out;
}

export function instrumentWav(a: AudioAsset, note: number): Uint8Array {
  return encodeSamplerWav(encodePcm16(a), {
    sampleRate: a.sampleRate,
    channels: a.channels.length,
    bitsPerSample: 16,
    tngeMetadata: {
      'sound.playmode': 'key',
      'sound.rootnote': note,
      'sound.pitch': 0,
      'sound.pan': 0,
      'sound.amplitude': 100,
      'envelope.attack': 0,
      'envelope.release': 15,
      'time.mode': 'off',
      'sample.mode': 'single',
    },
  });
}

/** The decoded audio through the chain; the note becomes the WAV's root note. */
export function processAudio(input: AudioAsset, note: number, o: ProcessOptions): ProcessedSample {
  let a = applyGain(input, o.inputGain);
  if (o.normalizeLevel !== null) a = normalise(a, o.normalizeLevel);
  if (o.trimThreshold !== null) a = trimSilence(a, o.trimThreshold);
  a = resampleLinear(a, o.outputSampleRate);
  a = convertChannels(a, o.outputChannels);
  return { audioBuffer: a, wavData: instrumentWav(a, note) };
}

export async function processRecording(
  blob: Blob,
  note: number,
  o: ProcessOptions,
  decode: Decode,
): Promise<ProcessedSample> {
  let decoded: AudioAsset;
  try {
    decoded = assetFromBuffer(await decode(await blob.arrayBuffer()));
  } catch (e) {
    throw new Error(`Failed to decode audio blob: ${errorMessage(e)}`, { cause: e });
  }
  return processAudio(decoded, note, o);
}
