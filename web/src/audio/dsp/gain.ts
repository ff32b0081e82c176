// Gain, normalisation and DC removal.
import { clamp, copyAudio, mapSamples, readAudio, silentLike, type AudioInput } from './buffers';
import { dbToGain, measurePeak, measureRms } from './levels';

export type NormalizeMode = 'peak' | 'rms' | 'lufs';

export interface NormalizeOptions {
  mode?: NormalizeMode;
  /** dB. */
  targetLevel?: number;
}

/** Scales the audio so its level (peak, RMS, or RMS × 0.85 as a loudness stand-in) meets the
 * target; clamped to ±1. Silence comes back unchanged. */
export async function normalize(input: AudioInput, options: NormalizeOptions = {}) {
  const audio = readAudio(input);
  const mode = options.mode ?? 'peak';
  const level =
    mode === 'rms'
      ? measureRms(audio)
      : mode === 'lufs'
        ? measureRms(audio) * 0.85
        : measurePeak(audio);
  if (level === 0) return copyAudio(audio);
  const gain = dbToGain(options.targetLevel ?? -1) / level;
  return mapSamples(audio, (v) => clamp(v * gain, -1, 1));
}

/** Multiplies by the gain; nothing is clamped here (the writers clamp). */
export async function applyGain(input: AudioInput, db: number) {
  const gain = dbToGain(db);
  return mapSamples(readAudio(input), (v) => v * gain);
}

/** Takes each channel's mean away from that channel. */
export async function removeDcOffset(input: AudioInput) {
  const audio = readAudio(input);
  const out = silentLike(audio);
  audio.channels.forEach((x, c) => {
    let sum = 0;
    for (let i = 0; i < x.length; i++) sum += x[i];
    const mean = x.length > 0 ? sum / x.length : 0;
    const o = out.channels[c];
    for (let i = 0; i < x.length; i++) o[i] = x[i] - mean;
  });
  return out;
}

/** Warmth: a tanh curve with drive 1 + amount × 4, scaled so full scale stays full scale. */
export async function saturate(input: AudioInput, amount = 0.5) {
  const audio = readAudio(input);
  const drive = 1 + amount * 4;
  const norm = Math.tanh(drive);
  if (!Number.isFinite(norm) || norm === 0) return copyAudio(audio);
  return mapSamples(audio, (v) => Math.tanh(drive * v) / norm);
}
