// The forms a sound takes on its way to a sampler: the rate choices, the EP-133 sample form,
// Double Speed (stored at half the rate, played an octave up, pitch lowered 12 to compensate),
// the 40 seconds a device plays per sound, and the writer that prepares any file for a device.
import { sliceAsset, durationOf, type AudioAsset } from './asset';
import { audioBackend, type AudioBackend } from './backend';
import { decodeAudioFile } from './decode';
import { isRiffWave, asBytes } from './riff';
import { convertWavTo16Bit, encodeWavFromAudio, parseWavFile } from './wav';

export interface RateChoice {
  rate: number;
  label: string;
  savingsHint: string;
  qualityNote: string;
  warnsQuality: boolean;
  group: 'device' | 'standard';
}

export const RATE_CHOICES: readonly RateChoice[] = Object.freeze([
  {
    rate: 46875,
    label: '46.875 kHz · HI (native)',
    savingsHint: 'No loss from the device baseline.',
    qualityNote: 'Matches the device native rate. No audible quality loss.',
    warnsQuality: false,
    group: 'device',
  },
  {
    rate: 32000,
    label: '32 kHz · MID',
    savingsHint: 'About a third smaller than the native rate.',
    qualityNote:
      'The device MID recording rate. Slightly softer top end; matches the rate, not the hardware character.',
    warnsQuality: true,
    group: 'device',
  },
  {
    rate: 26250,
    label: '26.25 kHz · LO',
    savingsHint: 'Almost half the size of the native rate.',
    qualityNote:
      'The device LO recording rate. Noticeably darker; matches the rate, not the hardware character.',
    warnsQuality: true,
    group: 'device',
  },
  {
    rate: 44100,
    label: '44.1 kHz',
    savingsHint: 'The common source rate — usually no change.',
    qualityNote: 'CD quality. Transparent for any material.',
    warnsQuality: false,
    group: 'standard',
  },
  {
    rate: 22050,
    label: '22.05 kHz',
    savingsHint: 'About half the size of a 44.1 kHz source.',
    qualityNote: 'Half CD rate. Clean for most material, softer above 10 kHz.',
    warnsQuality: true,
    group: 'standard',
  },
  {
    rate: 11025,
    label: '11.025 kHz',
    savingsHint: 'About a quarter the size of a 44.1 kHz source.',
    qualityNote: 'Lo-fi flavour. Trades high frequencies for size — best for crunch, not fidelity.',
    warnsQuality: true,
    group: 'standard',
  },
]);

const EXTRA_KNOWN_RATES = [48000, 22254];

export const rateChoice = (rate: number): RateChoice | undefined =>
  RATE_CHOICES.find((c) => c.rate === rate);
export const isListedRate = (rate: number): boolean => rateChoice(rate) !== undefined;
export const isKnownRate = (rate: number): boolean =>
  isListedRate(rate) || EXTRA_KNOWN_RATES.includes(rate);

export interface RateOptionGroup {
  group: 'Device Rates' | 'Standard Rates' | 'Legacy';
  items: { value: string; label: string }[];
}

/**
 * The rate selector's groups; a current rate outside the table is offered as legacy. With `plays`
 * (the connected sampler's rates) only the rates it plays are offered.
 */
export function rateSelectOptions(
  current?: number,
  plays?: (rate: number) => boolean,
): RateOptionGroup[] {
  const items = (group: RateChoice['group']) =>
    RATE_CHOICES.filter((c) => c.group === group && (plays?.(c.rate) ?? true)).map((c) => ({
      value: String(c.rate),
      label: c.label,
    }));
  const groups: RateOptionGroup[] = [
    { group: 'Device Rates', items: items('device') },
    { group: 'Standard Rates', items: items('standard') },
  ].filter((g) => g.items.length > 0) as RateOptionGroup[];
  if (current !== undefined && Number.isFinite(current) && !isListedRate(current))
    groups.push({
      group: 'Legacy',
      items: [{ value: String(current), label: `${current / 1000} kHz (legacy)` }],
    });
  return groups;
}

// ---- the EP-133 sample form and Double Speed -----------------------------------------------------

export type FormRate = 'high' | 'mid' | 'low';
export const FORM_RATES: Record<FormRate, number> = { high: 46875, mid: 32000, low: 26250 };
export const FORM_RATE_LABELS: Record<FormRate, string> = { high: 'High', mid: 'Mid', low: 'Low' };

export interface SampleForm {
  rate: FormRate;
  mono: boolean;
  doubleSpeed: boolean;
}

export const DEFAULT_SAMPLE_FORM: SampleForm = Object.freeze({
  rate: 'mid',
  mono: true,
  doubleSpeed: true,
});

export interface OutputSettings {
  sampleRate: number;
  channels: number;
  bitDepth?: 8 | 10 | 12 | 16 | 24;
  /** 1 with Double Speed. */
  pitchShiftOctaves: number;
}

export const PITCH_RANGE = Object.freeze({ min: -12, max: 12 });
const DOUBLE_SPEED_SEMITONES = 12;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The output a form asks for; Double Speed only where the pitch can still be lowered 12. */
export function sampleFormOutput(
  output: OutputSettings,
  form: SampleForm,
  sourceChannels: number,
  pitch: number,
  pitchRange = PITCH_RANGE,
): Pick<OutputSettings, 'sampleRate' | 'channels' | 'pitchShiftOctaves'> {
  const rate = FORM_RATES[form.rate];
  const double =
    form.doubleSpeed &&
    (output.pitchShiftOctaves > 0 || pitch - DOUBLE_SPEED_SEMITONES >= pitchRange.min);
  return {
    sampleRate: double ? rate / 2 : rate,
    channels: form.mono ? 1 : clamp(Math.round(sourceChannels) || 1, 1, 2),
    pitchShiftOctaves: double ? 1 : 0,
  };
}

export const effectiveRate = (output: Pick<OutputSettings, 'sampleRate' | 'pitchShiftOctaves'>) =>
  output.pitchShiftOctaves > 0 ? output.sampleRate * 2 : output.sampleRate;

export function sampleFormFromOutput(output: OutputSettings): SampleForm | undefined {
  const rate = effectiveRate(output);
  const key = (Object.keys(FORM_RATES) as FormRate[]).find((k) => FORM_RATES[k] === rate);
  if (!key) return undefined;
  return { rate: key, mono: output.channels === 1, doubleSpeed: output.pitchShiftOctaves > 0 };
}

const doubled = (octaves: number | boolean) =>
  typeof octaves === 'boolean' ? octaves : octaves > 0;

/** The pitch the device is told: 12 lower with Double Speed, within the range. */
export function devicePitch(pitch: number, octaves: number | boolean): number {
  return doubled(octaves)
    ? clamp(pitch - DOUBLE_SPEED_SEMITONES, PITCH_RANGE.min, PITCH_RANGE.max)
    : pitch;
}

/** The semitones Double Speed cannot take off the pitch (the sound then plays too high). */
export function pitchShortfall(pitch: number, octaves: number | boolean = true): number {
  return doubled(octaves) ? Math.max(0, PITCH_RANGE.min - (pitch - DOUBLE_SPEED_SEMITONES)) : 0;
}

export function clampPitch(pitch: unknown): number {
  if (typeof pitch !== 'number' || Number.isNaN(pitch)) return 0;
  return clamp(Math.round(pitch), PITCH_RANGE.min, PITCH_RANGE.max);
}

/** The rate after Double Speed is switched; a known rate whose double is unknown stays. */
export function rateAfterDoubleSpeedToggle(rate: number, before: number, after: number): number {
  if (before > 0 === after > 0) return rate;
  if (after > 0) return rate / 2;
  return isKnownRate(rate) && !isKnownRate(rate * 2) ? rate : rate * 2;
}

// ---- sizes and figures -------------------------------------------------------------------------

export function estimateSampleBytes(seconds: number, output: OutputSettings): number {
  if (!(seconds > 0)) return 0;
  return (
    Math.ceil(seconds * output.sampleRate) *
    Math.max(1, output.channels) *
    (output.bitDepth === 24 ? 3 : 2)
  );
}

export function formatBytes(bytes: number): string {
  if (bytes >= 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1000))} KB`;
}

export function formatSavings(newBytes: number, oldBytes: number): string | undefined {
  if (!(newBytes < oldBytes) || !(oldBytes > 0)) return undefined;
  return `${Math.round((1 - newBytes / oldBytes) * 100)}% smaller`;
}

export function formatKilohertz(rate: number): string {
  const k = rate / 1000;
  return `${Number.isInteger(k) ? k : k.toFixed(1)} kHz`;
}

/** A number with the typographic minus sign for negatives. */
export const formatSigned = (n: number): string => (n < 0 ? `\u2212${-n}` : String(n));

// ---- the 40-second rule ------------------------------------------------------------------------

export const DEVICE_TIME_LIMIT_SECONDS = 40;
const MAX_HALVINGS = 2;

export function isOverDeviceTime(seconds: number, doubleSpeed: boolean): boolean {
  return (doubleSpeed ? seconds / 2 : seconds) > DEVICE_TIME_LIMIT_SECONDS;
}

export function doubleSpeedHalvings(seconds: number, limit = DEVICE_TIME_LIMIT_SECONDS): number {
  let n = 0;
  while (n < MAX_HALVINGS && seconds / 2 ** n > limit) n++;
  return n;
}

/** Plays the sound 2, or 4, times faster (an octave, or two, higher) until it fits the limit. */
export async function speedUpToFit(
  asset: AudioAsset,
  limit = DEVICE_TIME_LIMIT_SECONDS,
  backend: AudioBackend = audioBackend(),
): Promise<AudioAsset> {
  const n = doubleSpeedHalvings(durationOf(asset), limit);
  if (n === 0) return asset;
  return backend.render(asset, {
    sampleRate: asset.sampleRate,
    frames: Math.max(1, Math.floor(asset.frameCount / 2 ** n)),
    playbackRate: 2 ** n,
  });
}

export function cutToSeconds(asset: AudioAsset, seconds: number): AudioAsset {
  const frames = Math.floor(seconds * asset.sampleRate);
  return asset.frameCount > frames ? sliceAsset(asset, 0, frames) : asset;
}

export function splitIntoChunks(
  asset: AudioAsset,
  seconds = DEVICE_TIME_LIMIT_SECONDS,
): AudioAsset[] {
  const size = Math.floor(seconds * asset.sampleRate);
  if (size <= 0 || asset.frameCount <= size) return [asset];
  const out: AudioAsset[] = [];
  for (let at = 0; at < asset.frameCount; at += size) out.push(sliceAsset(asset, at, size));
  return out;
}

/** "break.wav", chunk 1 of 40 s: "break_40-80s.wav". */
export function chunkFileName(
  name: string,
  index: number,
  _count: number,
  seconds: number,
): string {
  const stem = name.replace(/\.[^./\\]+$/, '');
  return `${stem}_${String(index * seconds).padStart(2, '0')}-${(index + 1) * seconds}s.wav`;
}

/** One channel for a mono output: the left, the right, or the mean of all channels. */
export function foldForOutput(
  asset: AudioAsset,
  mode: 'left' | 'right' | 'sum' | string,
): AudioAsset {
  const n = asset.channels.length;
  let mono: Float32Array;
  if (n <= 1) mono = new Float32Array(asset.channels[0] ?? new Float32Array(asset.frameCount));
  else if (mode === 'left') mono = new Float32Array(asset.channels[0]);
  else if (mode === 'right') mono = new Float32Array(asset.channels[1]);
  else {
    mono = new Float32Array(asset.frameCount);
    for (const channel of asset.channels)
      for (let i = 0; i < mono.length; i++) mono[i] += channel[i] / n;
  }
  return { sampleRate: asset.sampleRate, frameCount: asset.frameCount, channels: [mono] };
}

// ---- preparing a file for a device -------------------------------------------------------------

export const PREPARE_FAILED =
  "This file couldn't be read as audio. Export it as a WAV and try again.";

/** Integer PCM WAV bytes for any audio file: integer PCM unchanged, anything else as 16-bit. */
export async function prepareWavForDevice(
  data: ArrayBuffer | Uint8Array,
  name?: string,
  mime?: string,
  backend: AudioBackend = audioBackend(),
): Promise<Uint8Array> {
  const bytes = asBytes(data);
  try {
    if (isRiffWave(bytes)) {
      if (parseWavFile(bytes)) return bytes;
      const converted = convertWavTo16Bit(bytes);
      if (converted) return converted.wav;
    }
    const { asset } = await decodeAudioFile(bytes, { name, mime, backend });
    const converted = convertWavTo16Bit(encodeWavFromAudio(asset));
    if (converted) return converted.wav;
  } catch {
    // every failure is the same sentence to the person
  }
  throw new Error(PREPARE_FAILED);
}
