// The application's preferences record: `preferences.dat` in the native shell, local-storage key
// `kestrin_preferences` outside it.
import { trackError } from './analytics';
import { isNativeShell } from './bridge';
import { localKeys, readLocal, removeLocal } from './localStore';
import { PreferencesStore, type StorePhase } from './preferencesStore';

export interface PreferencesRecord {
  autoCheckForUpdates: boolean;
  autoSamplerAudioInputDeviceId: string | null;
  autoSamplerMidiOutputDeviceId: string | null;
  autoSamplerMidiChannel: number;
  autoSamplerVelocity: number;
  autoSamplerNormalizeEnabled: boolean;
  autoSamplerNormalizeLevel: number;
  autoSamplerTrimSilenceEnabled: boolean;
  autoSamplerTrimSilenceThreshold: number;
  autoSamplerOutputSampleRate: number;
  autoSamplerOutputChannels: number;
  autoSamplerInputGain: number;
  recycleBinRetentionDays: number;
  autoPreviewOnSelect: boolean;
  fileManagerTabNames: Record<string, Record<string, string>>;
  backupReminderEnabled: boolean;
  verboseLogging: boolean;
  betaTesterMode: boolean;
}

export const PREFERENCE_DEFAULTS: PreferencesRecord = {
  autoCheckForUpdates: true,
  autoSamplerAudioInputDeviceId: null,
  autoSamplerMidiOutputDeviceId: null,
  autoSamplerMidiChannel: 1,
  autoSamplerVelocity: 100,
  autoSamplerNormalizeEnabled: true,
  autoSamplerNormalizeLevel: -6,
  autoSamplerTrimSilenceEnabled: true,
  autoSamplerTrimSilenceThreshold: -60,
  autoSamplerOutputSampleRate: 22050,
  autoSamplerOutputChannels: 1,
  autoSamplerInputGain: 1,
  recycleBinRetentionDays: 30,
  autoPreviewOnSelect: true,
  fileManagerTabNames: {},
  backupReminderEnabled: true,
  verboseLogging: false,
  betaTesterMode: false,
};

export const PREFERENCE_STORED_KEYS: Record<keyof PreferencesRecord, string> = {
  autoCheckForUpdates: 'auto_check_updates',
  autoSamplerAudioInputDeviceId: 'auto_sampler_audio_input_device_id',
  autoSamplerMidiOutputDeviceId: 'auto_sampler_midi_output_device_id',
  autoSamplerMidiChannel: 'auto_sampler_midi_channel',
  autoSamplerVelocity: 'auto_sampler_velocity',
  autoSamplerNormalizeEnabled: 'auto_sampler_normalize_enabled',
  autoSamplerNormalizeLevel: 'auto_sampler_normalize_level',
  autoSamplerTrimSilenceEnabled: 'auto_sampler_trim_silence_enabled',
  autoSamplerTrimSilenceThreshold: 'auto_sampler_trim_silence_threshold',
  autoSamplerOutputSampleRate: 'auto_sampler_output_sample_rate',
  autoSamplerOutputChannels: 'auto_sampler_output_channels',
  autoSamplerInputGain: 'auto_sampler_input_gain',
  recycleBinRetentionDays: 'recycle_bin_retention_days',
  autoPreviewOnSelect: 'auto_preview_on_select',
  fileManagerTabNames: 'file_manager_tab_names',
  backupReminderEnabled: 'backup_reminder_enabled',
  verboseLogging: 'verbose_logging',
  betaTesterMode: 'beta_tester_mode',
};

const nullOrText = (v: unknown) => v === null || typeof v === 'string';

/** "TypeError" stays, anything that is not 1 to 40 ASCII letters becomes "Error". */
export function errorNameForReport(e: unknown): string {
  const name = e instanceof Error ? e.name : '';
  return /^[A-Za-z]{1,40}$/.test(name) ? name : 'Error';
}

export function reportPreferencesError(phase: StorePhase, e: unknown): void {
  console.error(`[preferences] ${phase} failed:`, e);
  if (phase === 'load' || phase === 'recover' || phase === 'migrate') {
    trackError(`preferences_${phase}_failed`, 'preferences', {
      message: errorNameForReport(e),
    });
  }
}

export function createPreferencesStore(
  extra: Partial<ConstructorParameters<typeof PreferencesStore<PreferencesRecord>>[0]> = {},
) {
  return new PreferencesStore<PreferencesRecord>({
    defaults: PREFERENCE_DEFAULTS,
    schemaVersion: 1,
    fileName: 'preferences.dat',
    storedKeys: PREFERENCE_STORED_KEYS,
    validators: {
      autoSamplerAudioInputDeviceId: nullOrText,
      autoSamplerMidiOutputDeviceId: nullOrText,
    },
    localStorageKey: 'kestrin_preferences',
    onError: reportPreferencesError,
    ...extra,
  });
}

let instance: PreferencesStore<PreferencesRecord> | null = null;

/** The page's preferences, created on first use and loaded once. */
export function preferences(): PreferencesStore<PreferencesRecord> {
  if (!instance) {
    instance = createPreferencesStore();
    void instance.init();
  }
  return instance;
}

/** Tests start from a fresh instance. */
export function resetPreferencesForTests(store: PreferencesStore<PreferencesRecord> | null = null) {
  instance = store;
}

export async function getAllPreferences(): Promise<PreferencesRecord> {
  const p = preferences();
  await p.init();
  const out = {} as Record<string, unknown>;
  for (const k of Object.keys(PREFERENCE_DEFAULTS)) out[k] = p.get(k as keyof PreferencesRecord);
  return structuredClone(out) as unknown as PreferencesRecord;
}

export async function savePreferences(): Promise<void> {
  return preferences().save();
}

export async function setPreference<K extends keyof PreferencesRecord>(
  field: K,
  value: PreferencesRecord[K],
): Promise<void> {
  const p = preferences();
  await p.init();
  p.set(field, value);
  await p.save();
}

export async function setAllPreferences(record: Partial<PreferencesRecord>): Promise<void> {
  const p = preferences();
  await p.init();
  for (const [k, v] of Object.entries(record))
    p.set(k as keyof PreferencesRecord, v as PreferencesRecord[keyof PreferencesRecord]);
  await p.save();
}

export async function getPreference<K extends keyof PreferencesRecord>(
  field: K,
): Promise<PreferencesRecord[K]> {
  const p = preferences();
  await p.init();
  return p.get(field);
}

// ---- raw entries for other areas --------------------------------------------------------------

export const TOUR_FLAG_PREFIXES = ['tour_seen:', 'tour_dismissed_once:', 'tour_covered:'];

export async function isTourFlagSet(key: string): Promise<boolean> {
  const p = preferences();
  await p.init();
  if (p.getRaw(key) === true) return true;
  if (isNativeShell()) return false;
  return readLocal(key) === 'true';
}

export async function setTourFlag(key: string): Promise<void> {
  const p = preferences();
  await p.init();
  p.setRaw(key, true);
  await p.save();
}

export async function resetTourFlags(): Promise<void> {
  const p = preferences();
  await p.init();
  const isFlag = (k: string) => TOUR_FLAG_PREFIXES.some((pre) => k.startsWith(pre));
  for (const k of p.rawKeys()) if (isFlag(k)) p.removeRaw(k);
  if (!isNativeShell()) {
    for (const k of localKeys()) if (isFlag(k)) removeLocal(k);
  }
  await p.save();
}

const EDITOR_DEFAULTS = 'sample_editor_defaults';

export async function getSampleEditorDefaults(): Promise<Record<string, unknown> | null> {
  const p = preferences();
  await p.init();
  const v = p.getRaw(EDITOR_DEFAULTS);
  if (v && typeof v === 'object') return v as Record<string, unknown>;
  if (isNativeShell()) return null;
  const text = readLocal(EDITOR_DEFAULTS);
  try {
    return text ? (JSON.parse(text) as Record<string, unknown>) : null;
  } catch {
    // Defaults a damaged copy cannot give are simply not there.
    return null;
  }
}

export async function setSampleEditorDefaults(value: Record<string, unknown>): Promise<void> {
  const p = preferences();
  await p.init();
  p.setRaw(EDITOR_DEFAULTS, value);
  await p.save();
}

export async function clearSampleEditorDefaults(): Promise<void> {
  const p = preferences();
  await p.init();
  p.removeRaw(EDITOR_DEFAULTS);
  removeLocal(EDITOR_DEFAULTS);
  await p.save();
}

// ---- named accessors --------------------------------------------------------------------------

export interface AutoSamplerDeviceSettings {
  audioInputDeviceId: string | null;
  midiOutputDeviceId: string | null;
  midiChannel: number;
  velocity: number;
}

export interface AutoSamplerProcessingSettings {
  normalizeEnabled: boolean;
  normalizeLevel: number;
  trimSilenceEnabled: boolean;
  trimSilenceThreshold: number;
  outputSampleRate: number;
  outputChannels: number;
  inputGain: number;
}

const DEVICE_FIELDS: Record<keyof AutoSamplerDeviceSettings, keyof PreferencesRecord> = {
  audioInputDeviceId: 'autoSamplerAudioInputDeviceId',
  midiOutputDeviceId: 'autoSamplerMidiOutputDeviceId',
  midiChannel: 'autoSamplerMidiChannel',
  velocity: 'autoSamplerVelocity',
};

const PROCESSING_FIELDS: Record<keyof AutoSamplerProcessingSettings, keyof PreferencesRecord> = {
  normalizeEnabled: 'autoSamplerNormalizeEnabled',
  normalizeLevel: 'autoSamplerNormalizeLevel',
  trimSilenceEnabled: 'autoSamplerTrimSilenceEnabled',
  trimSilenceThreshold: 'autoSamplerTrimSilenceThreshold',
  outputSampleRate: 'autoSamplerOutputSampleRate',
  outputChannels: 'autoSamplerOutputChannels',
  inputGain: 'autoSamplerInputGain',
};

async function readGroup<T>(fields: Record<string, keyof PreferencesRecord>): Promise<T> {
  const p = preferences();
  await p.init();
  return Object.fromEntries(Object.entries(fields).map(([k, f]) => [k, p.get(f)])) as T;
}

/** Writes only the members present. */
async function writeGroup(
  fields: Record<string, keyof PreferencesRecord>,
  partial: Record<string, unknown>,
): Promise<void> {
  const p = preferences();
  await p.init();
  for (const [k, v] of Object.entries(partial))
    if (v !== undefined && k in fields)
      p.set(fields[k], v as PreferencesRecord[keyof PreferencesRecord]);
  await p.save();
}

export const getAutoSamplerDeviceSettings = () =>
  readGroup<AutoSamplerDeviceSettings>(DEVICE_FIELDS);
export const setAutoSamplerDeviceSettings = (s: Partial<AutoSamplerDeviceSettings>) =>
  writeGroup(DEVICE_FIELDS, s);
export const getAutoSamplerProcessingSettings = () =>
  readGroup<AutoSamplerProcessingSettings>(PROCESSING_FIELDS);
export const setAutoSamplerProcessingSettings = (s: Partial<AutoSamplerProcessingSettings>) =>
  writeGroup(PROCESSING_FIELDS, s);
