// What the page remembers about samplers between sessions: the EP the user last picked, the port
// each serial was last reached on, and per-device nicknames. Storage failures are ignored: none of
// this is worth failing a connect for.
export const PREFERRED_DEVICE_KEY = 'kestrin_preferred_device_v1';
export const DEVICE_PORTS_KEY = 'kestrin_device_ports_v1';
export const DEVICE_PREFS_KEY = 'kestrin_device_prefs_v1';

export interface KeyValue {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface RememberedPort {
  id: string;
  name: string;
}

function readJson(store: KeyValue | null, key: string): unknown {
  try {
    const text = store?.getItem(key);
    return text ? (JSON.parse(text) as unknown) : null;
  } catch {
    return null;
  }
}

function writeJson(store: KeyValue | null, key: string, value: unknown): void {
  try {
    store?.setItem(key, JSON.stringify(value));
  } catch {
    // ignored on purpose
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

export function defaultKeyValue(): KeyValue | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export class DevicePreferences {
  constructor(private readonly store: KeyValue | null = defaultKeyValue()) {}

  preferredSerial(): string | null {
    const v = readJson(this.store, PREFERRED_DEVICE_KEY);
    return isRecord(v) && typeof v.serial === 'string' && v.serial ? v.serial : null;
  }

  setPreferredSerial(serial: string): void {
    writeJson(this.store, PREFERRED_DEVICE_KEY, { serial });
  }

  private ports(): Record<string, unknown> {
    const v = readJson(this.store, DEVICE_PORTS_KEY);
    return isRecord(v) ? v : {};
  }

  portOf(serial: string): RememberedPort | null {
    const v = this.ports()[serial];
    return isRecord(v) && typeof v.id === 'string' && typeof v.name === 'string'
      ? { id: v.id, name: v.name }
      : null;
  }

  /** The serial last reached on a port, if any. */
  serialOfPort(id: string): string | null {
    for (const [serial, v] of Object.entries(this.ports()))
      if (isRecord(v) && v.id === id) return serial;
    return null;
  }

  rememberPort(serial: string, port: RememberedPort): void {
    writeJson(this.store, DEVICE_PORTS_KEY, {
      ...this.ports(),
      [serial]: { id: port.id, name: port.name },
    });
  }

  private prefs(): Record<string, unknown> {
    const v = readJson(this.store, DEVICE_PREFS_KEY);
    return isRecord(v) ? v : {};
  }

  nickname(serial: string | null | undefined): string | null {
    const v = this.prefs()[prefsKey(serial)];
    return isRecord(v) && typeof v.nickname === 'string' && v.nickname ? v.nickname : null;
  }

  setNickname(serial: string | null | undefined, nickname: string): void {
    const all = this.prefs();
    const key = prefsKey(serial);
    const trimmed = nickname.trim();
    const entry = isRecord(all[key]) ? { ...(all[key] as Record<string, unknown>) } : {};
    if (trimmed) entry.nickname = trimmed;
    else delete entry.nickname;
    if (Object.keys(entry).length === 0) delete all[key];
    else all[key] = entry;
    writeJson(this.store, DEVICE_PREFS_KEY, all);
  }
}

function prefsKey(serial: string | null | undefined): string {
  return serial?.trim() || 'unknown';
}
