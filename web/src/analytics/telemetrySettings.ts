// The consent record: `telemetry.dat` key `settings` in the native shell, local-storage key
// `kestrin_telemetry` outside it.
import { log } from '../platform/log';
import { readRecord, writeRecord } from '../platform/keyValueStorage';

export interface TelemetrySettings {
  enabled: boolean;
  /** ISO 8601 time the user was first asked, or null. */
  consentAskedAt: string | null;
  /** A random UUID made once per install; the only identity sent. */
  machineId: string;
}

export const TELEMETRY_FILE = 'telemetry.dat';
export const TELEMETRY_KEY = 'settings';
export const TELEMETRY_LOCAL_KEY = 'kestrin_telemetry';

export function defaultSettings(): TelemetrySettings {
  return { enabled: false, consentAskedAt: null, machineId: '' };
}

/** A stored value as settings; fields of the wrong type read as their defaults. */
export function settingsFromStored(value: unknown): TelemetrySettings {
  const s = defaultSettings();
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return s;
  const v = value as Record<string, unknown>;
  if (typeof v.enabled === 'boolean') s.enabled = v.enabled;
  if (typeof v.consentAskedAt === 'string' && v.consentAskedAt !== '')
    s.consentAskedAt = v.consentAskedAt;
  if (typeof v.machineId === 'string') s.machineId = v.machineId;
  return s;
}

export interface SettingsStorage {
  load(): Promise<TelemetrySettings>;
  save(s: TelemetrySettings): Promise<void>;
}

/** The record in its store file; a missing or unreadable record reads as the defaults. */
export const recordStorage: SettingsStorage = {
  async load() {
    try {
      return settingsFromStored(
        await readRecord<unknown>(TELEMETRY_FILE, TELEMETRY_KEY, TELEMETRY_LOCAL_KEY),
      );
    } catch (e) {
      log('warn', `Failed to load telemetry settings: ${String(e)}`);
      return defaultSettings();
    }
  },
  async save(s) {
    try {
      await writeRecord(TELEMETRY_FILE, TELEMETRY_KEY, { ...s }, TELEMETRY_LOCAL_KEY);
    } catch (e) {
      log('error', `Failed to save telemetry settings: ${String(e)}`);
      throw e;
    }
  },
};
