// The Batch Processor's shared settings: their defaults, and the stored copy read back with
// every value checked, since local storage may hold a value of another build or a hand edit.
import { isListedRate } from '../audio/sampleForms';
import { isBitDepth, type BitDepth } from '../audio/dsp/bitDepth';
import { readLocal, writeLocal } from '../platform/localStore';
import type { SoundFormat } from '../sampler/metadata';
import { targetSampleRate } from '../sampler/soundTransfers';

export const BATCH_SETTINGS_KEY = 'kestrin_batch_settings';
export const DEFAULT_PRESET_NAME = 'Batch Processed';

export type SampleMode = 'oneshot' | 'loop' | 'key';
export type MonoMode = 'sum' | 'left' | 'right';

export interface BatchSettings {
  sampleMode: SampleMode;
  amplitude: number;
  pan: number;
  rootNote: 'auto' | number;
  envelopeAttack: number;
  envelopeRelease: number;
  pitchOffset: number;
  legato: boolean;
  loopMode: 'full' | 'from_file';
  bpmSync: boolean;
  targetBpm: number;
  octaveUp: boolean;
  sampleRate: number;
  bitDepth: BitDepth;
  channels: 'mono' | 'stereo';
  monoMode: MonoMode;
  normalize: boolean;
  normalizeMode: 'peak' | 'rms';
  normalizeLevel: number;
  trimSilence: boolean;
  silenceThreshold: number;
  removeDcOffset: boolean;
  fadeIn: boolean;
  fadeInDuration: number;
  fadeInCurve: string;
  fadeOut: boolean;
  fadeOutDuration: number;
  fadeOutCurve: string;
  reverseAudio: boolean;
  pitchShift: number;
  outputPrefix: string;
  outputSuffix: string;
  presetName: string;
}

export const DEFAULT_BATCH_SETTINGS: Readonly<BatchSettings> = Object.freeze({
  sampleMode: 'oneshot',
  amplitude: 100,
  pan: 0,
  rootNote: 'auto',
  envelopeAttack: 0,
  envelopeRelease: 255,
  pitchOffset: 0,
  legato: false,
  loopMode: 'full',
  bpmSync: false,
  targetBpm: 120,
  octaveUp: false,
  sampleRate: 22050,
  bitDepth: 16,
  channels: 'mono',
  monoMode: 'sum',
  normalize: true,
  normalizeMode: 'peak',
  normalizeLevel: -6,
  trimSilence: true,
  silenceThreshold: -60,
  removeDcOffset: true,
  fadeIn: false,
  fadeInDuration: 0.005,
  fadeInCurve: 'linear',
  fadeOut: false,
  fadeOutDuration: 0.01,
  fadeOutCurve: 'linear',
  reverseAudio: false,
  pitchShift: 0,
  outputPrefix: '',
  outputSuffix: '',
  presetName: DEFAULT_PRESET_NAME,
});

const FALLBACK_RATE = DEFAULT_BATCH_SETTINGS.sampleRate;

/** The settings with a rate of the sampler and standard choices; anything else (48 kHz among
 * them) falls back to 22,050. */
export function withKnownRate(settings: BatchSettings): BatchSettings {
  return isListedRate(settings.sampleRate) ? settings : { ...settings, sampleRate: FALLBACK_RATE };
}

/** The settings as the connected sampler stores them: a rate it does not play becomes the one it
 * would convert to, so the batch renders there rather than converting twice. */
export function settingsForDevice(
  settings: BatchSettings,
  format: SoundFormat | null,
): BatchSettings {
  if (!format) return settings;
  const sampleRate = targetSampleRate(settings.sampleRate, format);
  return sampleRate === settings.sampleRate ? settings : { ...settings, sampleRate };
}

const isRootNote = (v: unknown): v is 'auto' | number =>
  v === 'auto' || (typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 127);

/** Only keys the defaults have, with a value of the same type; the rest stay the defaults. */
export function settingsFromStored(value: unknown): BatchSettings {
  const out: BatchSettings = { ...DEFAULT_BATCH_SETTINGS };
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return out;
  const stored = value as Record<string, unknown>;
  const target = out as unknown as Record<string, unknown>;
  for (const key of Object.keys(DEFAULT_BATCH_SETTINGS) as (keyof BatchSettings)[]) {
    if (!Object.prototype.hasOwnProperty.call(stored, key)) continue;
    const v = stored[key];
    if (key === 'rootNote') {
      if (isRootNote(v)) out.rootNote = v;
    } else if (key === 'bitDepth') {
      // A depth the quantiser does not know would write a file no sampler reads.
      if (isBitDepth(v)) out.bitDepth = v;
    } else if (typeof v === typeof DEFAULT_BATCH_SETTINGS[key]) {
      if (typeof v === 'number' && !Number.isFinite(v)) continue;
      target[key] = v;
    }
  }
  return withKnownRate(out);
}

export function loadBatchSettings(): BatchSettings {
  const text = readLocal(BATCH_SETTINGS_KEY);
  if (text === null) return { ...DEFAULT_BATCH_SETTINGS };
  try {
    return settingsFromStored(JSON.parse(text));
  } catch {
    return { ...DEFAULT_BATCH_SETTINGS };
  }
}

export function saveBatchSettings(settings: BatchSettings): Error | undefined {
  return writeLocal(BATCH_SETTINGS_KEY, JSON.stringify(settings));
}

/** The slot keys whose change a write-back sends as an edit of the slot's own settings. */
export const SLOT_SETTING_KEYS = [
  'sampleMode',
  'legato',
  'rootNote',
  'envelopeAttack',
  'envelopeRelease',
  'bpmSync',
  'targetBpm',
] as const satisfies readonly (keyof BatchSettings)[];
export type SlotSettingKey = (typeof SLOT_SETTING_KEYS)[number];
