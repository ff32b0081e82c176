// What the interface knows about each sampler model, as data and pure functions.
import { SAMPLER_NATIVE_RATE } from '../audio/deviceSound';

export const MODEL_IDS = ['EP-133', 'EP-1320', 'EP-40'] as const;
export type ModelId = (typeof MODEL_IDS)[number];

export const NATIVE_SAMPLE_RATE = SAMPLER_NATIVE_RATE;
export const LAST_USER_SLOT = 999;
export const DEFAULT_USER_SLOT_START = 900;
export const SYNTH_SOUND_ID_START = 1000;

export interface SettingRange {
  min: number;
  max: number;
}
export type SoundRanges = Record<'sound.pan' | 'sound.pitch' | 'sound.amplitude', SettingRange>;

export const STANDARD_SOUND_RANGES: SoundRanges = Object.freeze({
  'sound.pan': { min: -16, max: 16 },
  'sound.pitch': { min: -12, max: 12 },
  'sound.amplitude': { min: 0, max: 200 },
});

export const WIDE_SOUND_RANGES: SoundRanges = Object.freeze({
  'sound.pan': { min: -100, max: 100 },
  'sound.pitch': { min: -36, max: 36 },
  'sound.amplitude': { min: 0, max: 200 },
});

export type Playmode = 'oneshot' | 'key' | 'legato' | 'loop';

export interface ModelCapabilities {
  model: ModelId;
  sku: string;
  displayName: string;
  padWriteSize: number;
  settingsWriteLength: number;
  patternHeaderSize: number;
  fxSettingsLength: number;
  fxParamCount: number;
  effectType7: string | null;
  supportsSynth: boolean;
  supportsTnge: boolean;
  multisampleUpload: 'unsupported' | 'unverified' | 'verified';
  maxMultisampleRegions: number;
  multisampleRegionLoopPoints: boolean;
  supportsBpmSyncedLoopPlayMode: boolean;
  supportedUploadPlaymodes: readonly Playmode[];
  supportsSampleTimeModeWrite: boolean;
  sampleBpmRange: SettingRange | null;
  factorySoundIdMax: number | null;
  userSampleSlotStart: number;
  romLockedFactory: boolean;
  soundRanges: SoundRanges | null;
  autoSyncProjects: boolean;
}

const CAPABILITIES: Record<ModelId, ModelCapabilities> = {
  'EP-133': {
    model: 'EP-133',
    sku: 'TE032AS001',
    displayName: 'K.O. II',
    padWriteSize: 27,
    settingsWriteLength: 222,
    patternHeaderSize: 4,
    fxSettingsLength: 144,
    fxParamCount: 34,
    effectType7: null,
    supportsSynth: false,
    supportsTnge: false,
    multisampleUpload: 'unsupported',
    maxMultisampleRegions: 0,
    multisampleRegionLoopPoints: false,
    supportsBpmSyncedLoopPlayMode: false,
    supportedUploadPlaymodes: ['oneshot', 'key'],
    supportsSampleTimeModeWrite: false,
    sampleBpmRange: null,
    factorySoundIdMax: null,
    userSampleSlotStart: 900,
    romLockedFactory: false,
    soundRanges: STANDARD_SOUND_RANGES,
    autoSyncProjects: true,
  },
  'EP-1320': {
    model: 'EP-1320',
    sku: 'TE032AS005',
    displayName: 'Medieval',
    padWriteSize: 27,
    settingsWriteLength: 220,
    patternHeaderSize: 4,
    fxSettingsLength: 144,
    fxParamCount: 34,
    effectType7: 'DIM',
    supportsSynth: false,
    supportsTnge: true,
    multisampleUpload: 'unverified',
    maxMultisampleRegions: 8,
    multisampleRegionLoopPoints: true,
    supportsBpmSyncedLoopPlayMode: false,
    supportedUploadPlaymodes: ['oneshot', 'key'],
    supportsSampleTimeModeWrite: false,
    sampleBpmRange: null,
    factorySoundIdMax: 220,
    userSampleSlotStart: 221,
    romLockedFactory: true,
    soundRanges: null,
    autoSyncProjects: false,
  },
  'EP-40': {
    model: 'EP-40',
    sku: 'TE032AS006',
    displayName: 'Riddim',
    padWriteSize: 29,
    settingsWriteLength: 222,
    patternHeaderSize: 6,
    fxSettingsLength: 160,
    fxParamCount: 36,
    effectType7: 'PHA',
    supportsSynth: true,
    supportsTnge: true,
    multisampleUpload: 'verified',
    maxMultisampleRegions: 8,
    multisampleRegionLoopPoints: true,
    supportsBpmSyncedLoopPlayMode: true,
    supportedUploadPlaymodes: ['oneshot', 'key', 'loop', 'legato'],
    supportsSampleTimeModeWrite: true,
    sampleBpmRange: { min: 60, max: 180 },
    factorySoundIdMax: 898,
    userSampleSlotStart: 900,
    romLockedFactory: false,
    soundRanges: STANDARD_SOUND_RANGES,
    autoSyncProjects: true,
  },
};

for (const caps of Object.values(CAPABILITIES)) {
  Object.freeze(caps.supportedUploadPlaymodes);
  Object.freeze(caps);
}

export function isModelId(value: unknown): value is ModelId {
  return (MODEL_IDS as readonly unknown[]).includes(value);
}

export function capabilitiesOf(model: ModelId): ModelCapabilities {
  return CAPABILITIES[model];
}

export function capability<K extends keyof ModelCapabilities>(
  model: ModelId,
  field: K,
): ModelCapabilities[K] {
  return CAPABILITIES[model][field];
}

export function modelFromName(name: string | null | undefined): ModelId | null {
  const n = (name ?? '').toLowerCase().trim();
  if (!n || n.includes('sidekick') || n.includes('ep-136') || n.includes('ep136')) return null;
  for (const caps of Object.values(CAPABILITIES))
    if (n === caps.sku.toLowerCase()) return caps.model;
  const has = (...marks: string[]) => marks.some((m) => n.includes(m));
  if (has('ep-1320', 'ep1320', 'medieval')) return 'EP-1320';
  if (has('ep-133', 'ep133', 'k.o', 'ko ii', 'ko-ii')) return 'EP-133';
  if (has('ep-40', 'ep40', 'riddim')) return 'EP-40';
  return null;
}

const MODEL_TOKENS: Record<string, ModelId> = { '40': 'EP-40', '133': 'EP-133', '1320': 'EP-1320' };

export function modelFromNameOrTags(
  name: string | null | undefined,
  tags: readonly string[] = [],
): ModelId | null {
  const byName = modelFromName(name);
  if (byName) return byName;
  for (const tag of tags) {
    const m = /^ep-?(40|133|1320)$/i.exec(tag.trim());
    if (m) return MODEL_TOKENS[m[1]];
  }
  return null;
}

function capsOfName(modelOrName: string | null | undefined): ModelCapabilities | null {
  const model = isModelId(modelOrName) ? modelOrName : modelFromName(modelOrName);
  return model ? CAPABILITIES[model] : null;
}

export function soundRangesFor(name: string | null | undefined): SoundRanges {
  const caps = capsOfName(name);
  if (!caps) return STANDARD_SOUND_RANGES;
  return caps.soundRanges ?? WIDE_SOUND_RANGES;
}

/** Factory slots that are read-only memory: only the EP-1320's 1 to 220. */
export function isRomLockedSlot(modelOrName: string | null | undefined, slot: number): boolean {
  const caps = capsOfName(modelOrName);
  if (!caps || !caps.romLockedFactory || caps.factorySoundIdMax === null) return false;
  return slot >= 1 && slot <= caps.factorySoundIdMax;
}

export function autoSyncsProjects(name: string | null | undefined): boolean {
  return capsOfName(name)?.autoSyncProjects ?? true;
}

export function isSynthSoundId(soundId: number): boolean {
  return soundId >= SYNTH_SOUND_ID_START;
}

/** First slot for the user's samples (900 when no model is known) up to 999. */
export function userSlotRange(model: ModelId | null | undefined): { first: number; last: number } {
  return {
    first: model ? CAPABILITIES[model].userSampleSlotStart : DEFAULT_USER_SLOT_START,
    last: LAST_USER_SLOT,
  };
}

// Display.

export type ModelDisplayName = 'Riddim' | 'Medieval' | 'K.O. II' | 'FX-MIC' | 'EP Device';

export function modelDisplayName(name: string | null | undefined): ModelDisplayName {
  const n = (name ?? '').toLowerCase();
  if (!n) return 'EP Device';
  if (n.includes('ep-40') || n.includes('riddim')) return 'Riddim';
  if (n.includes('ep-1320') || n.includes('medieval')) return 'Medieval';
  if (n.includes('ep-133') || n.includes('k.o')) return 'K.O. II';
  if (n.includes('ep-2350') || n.includes('fx-mic')) return 'FX-MIC';
  return 'EP Device';
}

const NBSP = '\u00a0';
const NB_HYPHEN = '\u2011';

/** The display name with its blanks made non-breaking, or undefined for "EP Device". */
export function modelDisplayNameNoBreak(name: string | null | undefined): string | undefined {
  const display = modelDisplayName(name);
  return display === 'EP Device' ? undefined : display.replace(/ /g, NBSP);
}

/** The model as a sentence names it ("your K.O. II"), or `fallback` when it is not known. */
export function modelInText(name: string | null | undefined, fallback = 'EP'): string {
  const display = modelDisplayName(name);
  return display === 'EP Device' ? fallback : display;
}

export function modelDisplayNameWithArticle(name: string | null | undefined): string {
  const display = modelDisplayName(name);
  return display === 'EP Device' ? 'the device' : `the ${display}`;
}

/** "EP-40" becomes "EP-40 Riddim"; a name that already says it stays as it is. */
export function deviceLabel(name: string, modelName: string | null | undefined = name): string {
  const display = modelDisplayName(modelName);
  if (display === 'EP Device' || name.toLowerCase().includes(display.toLowerCase())) return name;
  return `${name} ${display}`;
}

export type ModelColor = 'gray' | 'pink' | 'violet' | 'teal';

export function modelColor(model: string): ModelColor | undefined {
  switch (model) {
    case 'EP-133':
      return 'gray';
    case 'EP-40':
      return 'pink';
    case 'EP-1320':
      return 'violet';
    case 'EP-2350':
      return 'teal';
    default:
      return undefined;
  }
}

/** Hyphens and blanks that never break a line. */
export function noBreak(text: string): string {
  return text.replace(/-/g, NB_HYPHEN).replace(/ /g, NBSP);
}
