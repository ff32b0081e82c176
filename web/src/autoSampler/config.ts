// The Auto-Sampler's configuration: defaults, the notes a range gives, the checks a session must
// pass before it starts, and the stored device and processing settings read back field by field.
import type {
  AutoSamplerDeviceSettings,
  AutoSamplerProcessingSettings,
} from '../platform/preferences';
import { plural } from '../platform/plural';

export interface AutoSamplerConfig {
  noteRange: { lowest: number; highest: number };
  interval: number;
  sustainTime: number;
  preRollTime: number;
  postNoteTime: number;
  audioInputDeviceId: string | null;
  midiOutputDeviceId: string | null;
  midiChannel: number;
  velocity: number;
  normalizeEnabled: boolean;
  normalizeLevel: number;
  trimSilenceEnabled: boolean;
  trimSilenceThreshold: number;
  outputSampleRate: number;
  outputChannels: number;
  inputGain: number;
  monitorEnabled: boolean;
}

export const DEFAULT_CONFIG: AutoSamplerConfig = {
  noteRange: { lowest: 48, highest: 69 },
  interval: 3,
  sustainTime: 2000,
  preRollTime: 200,
  postNoteTime: 500,
  audioInputDeviceId: null,
  midiOutputDeviceId: null,
  midiChannel: 1,
  velocity: 100,
  normalizeEnabled: true,
  normalizeLevel: -6,
  trimSilenceEnabled: true,
  trimSilenceThreshold: -60,
  outputSampleRate: 22050,
  outputChannels: 1,
  inputGain: 1,
  monitorEnabled: false,
};

/** The EP-40 Riddim holds at most 8 samples in one multisample. */
export const MAX_NOTES = 8;
export const MIN_NOTES = 2;

/**
 * What a cleared number field of the page falls back to. "Highest Note" takes the default
 * range's top: with the default lowest note the range stays one the page accepts (72 would
 * give nine notes, which the page refuses).
 */
export const CLEARED_VALUES = {
  lowest: 48,
  highest: DEFAULT_CONFIG.noteRange.highest,
  velocity: 100,
  sustainTime: 2000,
  preRollTime: 200,
  postNoteTime: 500,
} as const;

/** The notes from lowest to highest in steps of the interval; empty when lowest > highest. */
export function noteList(lowest: number, highest: number, interval: number): number[] {
  const notes: number[] = [];
  if (!(interval >= 1) || lowest > highest) return notes;
  for (let n = lowest; n <= highest; n += interval) notes.push(n);
  return notes;
}

export const configNotes = (c: AutoSamplerConfig): number[] =>
  noteList(c.noteRange.lowest, c.noteRange.highest, c.interval);

const outside = (v: number, lo: number, hi: number) => !(v >= lo && v <= hi);

/** The first rule the configuration breaks, in order, or null. */
export function configError(c: AutoSamplerConfig): string | null {
  const { lowest, highest } = c.noteRange;
  if (outside(lowest, 0, 127)) return 'Lowest note must be between 0 and 127';
  if (outside(highest, 0, 127)) return 'Highest note must be between 0 and 127';
  if (lowest > highest) return 'Lowest note must be less than or equal to highest note';
  if (outside(c.interval, 1, 12)) return 'Interval must be between 1 and 12 semitones';
  const n = configNotes(c).length;
  if (n < MIN_NOTES) return `Configuration creates only ${plural(n, 'sample')}. Minimum is 2.`;
  if (n > MAX_NOTES)
    return `Configuration creates ${n} samples. Maximum is 8 (EP-40 Riddim limit).`;
  if (outside(c.sustainTime, 500, 5000)) return 'Sustain time must be between 500 and 5000ms';
  if (outside(c.preRollTime, 100, 500)) return 'Pre-roll time must be between 100 and 500ms';
  if (outside(c.postNoteTime, 200, 2000)) return 'Post-note time must be between 200 and 2000ms';
  if (outside(c.midiChannel, 1, 16)) return 'MIDI channel must be between 1 and 16';
  if (outside(c.velocity, 1, 127)) return 'Velocity must be between 1 and 127';
  if (!c.audioInputDeviceId) return 'Please select an audio input device';
  if (!c.midiOutputDeviceId) return 'Please select a MIDI output device';
  return null;
}

const LOOPBACK_WORDS = [
  'blackhole',
  'vb-cable',
  'vb-audio',
  'virtual cable',
  'voicemeeter',
  'loopback',
  'soundflower',
];

/** Whether an input's label names a virtual loopback device. */
export function isLoopbackLabel(label: string): boolean {
  const l = label.toLowerCase();
  return LOOPBACK_WORDS.some((w) => l.includes(w));
}

// ---- the stored settings ------------------------------------------------------------------------

const isInt = (v: unknown, lo: number, hi: number): v is number =>
  typeof v === 'number' && Number.isInteger(v) && v >= lo && v <= hi;
const isFinite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const idOrNull = (v: unknown): v is string | null => v === null || typeof v === 'string';

/** The device group as stored, each field that fails its check replaced by its default. */
export function checkedDeviceSettings(
  s: Partial<Record<keyof AutoSamplerDeviceSettings, unknown>>,
): Partial<AutoSamplerConfig> {
  const d = DEFAULT_CONFIG;
  return {
    audioInputDeviceId: idOrNull(s.audioInputDeviceId)
      ? s.audioInputDeviceId
      : d.audioInputDeviceId,
    midiOutputDeviceId: idOrNull(s.midiOutputDeviceId)
      ? s.midiOutputDeviceId
      : d.midiOutputDeviceId,
    midiChannel: isInt(s.midiChannel, 1, 16) ? s.midiChannel : d.midiChannel,
    velocity: isInt(s.velocity, 1, 127) ? s.velocity : d.velocity,
  };
}

/** The processing group as stored, each field that fails its check replaced by its default. */
export function checkedProcessingSettings(
  s: Partial<Record<keyof AutoSamplerProcessingSettings, unknown>>,
): Partial<AutoSamplerConfig> {
  const d = DEFAULT_CONFIG;
  return {
    normalizeEnabled:
      typeof s.normalizeEnabled === 'boolean' ? s.normalizeEnabled : d.normalizeEnabled,
    normalizeLevel: isFinite(s.normalizeLevel) ? s.normalizeLevel : d.normalizeLevel,
    trimSilenceEnabled:
      typeof s.trimSilenceEnabled === 'boolean' ? s.trimSilenceEnabled : d.trimSilenceEnabled,
    trimSilenceThreshold: isFinite(s.trimSilenceThreshold)
      ? s.trimSilenceThreshold
      : d.trimSilenceThreshold,
    outputSampleRate:
      isFinite(s.outputSampleRate) && s.outputSampleRate > 0
        ? s.outputSampleRate
        : d.outputSampleRate,
    outputChannels: s.outputChannels === 1 || s.outputChannels === 2 ? s.outputChannels : 1,
    inputGain: isFinite(s.inputGain) && s.inputGain >= 0 ? s.inputGain : d.inputGain,
  };
}

export const deviceGroup = (c: AutoSamplerConfig): AutoSamplerDeviceSettings => ({
  audioInputDeviceId: c.audioInputDeviceId,
  midiOutputDeviceId: c.midiOutputDeviceId,
  midiChannel: c.midiChannel,
  velocity: c.velocity,
});

export const processingGroup = (c: AutoSamplerConfig): AutoSamplerProcessingSettings => ({
  normalizeEnabled: c.normalizeEnabled,
  normalizeLevel: c.normalizeLevel,
  trimSilenceEnabled: c.trimSilenceEnabled,
  trimSilenceThreshold: c.trimSilenceThreshold,
  outputSampleRate: c.outputSampleRate,
  outputChannels: c.outputChannels,
  inputGain: c.inputGain,
});
