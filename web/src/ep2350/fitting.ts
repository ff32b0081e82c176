// Fitting a sample onto the mic: the storage budget of a change, the largest WAV format that still
// fits, trimming, and the conversion to plain PCM WAV. The mic holds about a megabyte for its
// samples and config together, so a change is measured before anything is sent.
import {
  duplicateToStereo,
  foldToMono,
  resampleSinc,
  sliceAsset,
  writePcmWav,
  type AudioAsset,
} from '../audio';
import type { Ep2350Volume } from './types';

export const MIC_RATES = [48000, 44100, 32000, 22050, 16000, 11025] as const;
export const LOWEST_RATE = 11025;
/** Assumed when the volume's size could not be measured. */
export const NOMINAL_CAPACITY = 1_048_576;
const WAV_HEADER = 44;

export interface ConversionSettings {
  sampleRate: number;
  channels: 1 | 2;
  bitDepth: 16 | 24;
}

export interface Budget {
  usedBytes: number;
  totalBytes: number;
  freeBytes: number;
  fraction: number;
  overBudget: boolean;
  overflowBytes: number;
  measured: boolean;
}

export interface Fit {
  settings: ConversionSettings;
  bytes: number;
  fits: boolean;
  reduced: boolean;
}

export type BudgetVolume = Pick<
  Ep2350Volume,
  'usedBytes' | 'totalBytes' | 'freeBytes' | 'allocationUnit'
>;

const frameBytes = (s: Pick<ConversionSettings, 'channels' | 'bitDepth'>) =>
  s.channels * (s.bitDepth === 24 ? 3 : 2);

/** Bytes of the WAV made from `frames` frames at `sourceRate` under these settings. */
export function estimateFrames(frames: number, sourceRate: number, s: ConversionSettings): number {
  // Whole frames at the target rate, computed on integers so 10 s at 22,050 Hz is exact.
  return WAV_HEADER + Math.ceil((frames * s.sampleRate) / sourceRate) * frameBytes(s);
}

export const estimateBytes = (source: AudioAsset, s: ConversionSettings) =>
  estimateFrames(source.frameCount, source.sampleRate, s);

function capacity(volume: BudgetVolume | undefined) {
  if (
    volume &&
    typeof volume.totalBytes === 'number' &&
    volume.totalBytes > 0 &&
    typeof volume.freeBytes === 'number'
  ) {
    return {
      total: volume.totalBytes,
      used: volume.totalBytes - volume.freeBytes,
      measured: true,
    };
  }
  return { total: NOMINAL_CAPACITY, used: volume?.usedBytes ?? 0, measured: false };
}

/** An amount rounded up to whole allocation units (negative amounts count as none). */
export function inUnits(volume: BudgetVolume | undefined, bytes: number): number {
  if (!(bytes > 0)) return 0;
  const unit = volume?.allocationUnit;
  return typeof unit === 'number' && unit > 0 ? Math.ceil(bytes / unit) * unit : bytes;
}

/** The volume after a change; with nothing replaced or added, the volume as it is. */
export function storageBudget(
  volume: BudgetVolume | undefined,
  replacedBytes: number,
  newBytes: number,
  configBytes = 0,
): Budget {
  const { total, used, measured } = capacity(volume);
  const projected =
    used -
    inUnits(volume, replacedBytes) +
    inUnits(volume, newBytes) +
    inUnits(volume, configBytes);
  const usedBytes = Math.min(total, Math.max(0, projected));
  return {
    usedBytes,
    totalBytes: total,
    freeBytes: total - usedBytes,
    fraction: total > 0 ? Math.min(1, Math.max(0, projected / total)) : 1,
    overBudget: projected > total,
    overflowBytes: Math.max(0, projected - total),
    measured,
  };
}

/** Room for a new file once the replaced one is gone (not rounded). */
export function roomForNewFile(volume: BudgetVolume | undefined, replacedBytes: number): number {
  const { total, used } = capacity(volume);
  return total - used + replacedBytes;
}

/** The byte limit a trim aims at: the room less the config written with it, in whole units. */
export function trimLimit(
  volume: BudgetVolume | undefined,
  replacedBytes: number,
  configBytes: number,
): number {
  return Math.max(0, roomForNewFile(volume, replacedBytes) - inUnits(volume, configBytes));
}

// The mic plays nothing slower than its lowest rate, and a search among rates no higher than a
// slower source's would be empty: such a source is resampled up to the lowest rate instead.
const startRate = (source: AudioAsset) =>
  Math.max(LOWEST_RATE, Math.min(source.sampleRate, MIC_RATES[0]));

export function defaultSettings(source: AudioAsset): ConversionSettings {
  return {
    sampleRate: startRate(source),
    channels: source.channels.length >= 2 ? 2 : 1,
    bitDepth: 16,
  };
}

/** The rates the dialog offers for a source. */
export function offeredRates(source: AudioAsset): number[] {
  const cap = Math.max(source.sampleRate, LOWEST_RATE);
  return MIC_RATES.filter((r) => r <= cap);
}

/** The default settings when they fit; else the first smaller form that does (rate before stereo). */
export function fitSettings(source: AudioAsset, room: number): Fit {
  const start = defaultSettings(source);
  const startBytes = estimateBytes(source, start);
  if (startBytes <= room) return { settings: start, bytes: startBytes, fits: true, reduced: false };
  let smallest: Fit = { settings: start, bytes: startBytes, fits: false, reduced: true };
  const channelCounts: (1 | 2)[] = start.channels === 2 ? [2, 1] : [1];
  const rates = MIC_RATES.filter((r) => r <= start.sampleRate);
  for (const channels of channelCounts) {
    for (const sampleRate of rates) {
      const settings: ConversionSettings = { sampleRate, channels, bitDepth: start.bitDepth };
      const bytes = estimateBytes(source, settings);
      if (bytes <= room) return { settings, bytes, fits: true, reduced: true };
      if (bytes < smallest.bytes) smallest = { settings, bytes, fits: false, reduced: true };
    }
  }
  return smallest;
}

/** How many source frames to keep so the converted WAV fits `limit`, or undefined. */
export function trimToFit(
  source: AudioAsset,
  settings: ConversionSettings,
  limit: number,
): number | undefined {
  const fitting = Math.floor((limit - WAV_HEADER) / frameBytes(settings));
  if (fitting <= 0) return undefined;
  if (estimateBytes(source, settings) <= limit) return undefined;
  let frames = Math.min(
    source.frameCount,
    Math.floor((fitting * source.sampleRate) / settings.sampleRate),
  );
  while (frames > 0 && estimateFrames(frames, source.sampleRate, settings) > limit) frames--;
  return frames > 0 ? frames : undefined;
}

/** The first `frames` frames, faded out linearly over the last 5 ms so the cut does not click. */
export function applyTrim(source: AudioAsset, frames: number): AudioAsset {
  const kept = sliceAsset(source, 0, frames);
  const fade = Math.min(kept.frameCount, Math.round(0.005 * source.sampleRate));
  for (const channel of kept.channels) {
    for (let k = 0; k < fade; k++) channel[kept.frameCount - 1 - k] *= k / fade;
  }
  return kept;
}

/** The source as a PCM WAV under the settings. */
export function convert(source: AudioAsset, settings: ConversionSettings): Uint8Array {
  let audio = source;
  if (settings.channels === 1) audio = foldToMono(audio);
  else if (audio.channels.length === 1) audio = duplicateToStereo(audio);
  else if (audio.channels.length > 2) audio = { ...audio, channels: audio.channels.slice(0, 2) };
  if (audio.sampleRate !== settings.sampleRate) {
    // As many frames as the estimate counted, so the budget shown is the bytes sent.
    const frames = Math.ceil((audio.frameCount * settings.sampleRate) / audio.sampleRate);
    audio = resampleSinc(audio, 1, { targetRate: settings.sampleRate, frames });
  }
  return writePcmWav(audio, settings.bitDepth);
}
