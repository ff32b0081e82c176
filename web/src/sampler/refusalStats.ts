// What the settings step after each upload ended with, collected for the sending pages' usage
// reports: taken, taken after a repair, or refused, and which setting the device turned down.
import type { ModelId } from './models';

export type RefusalClass =
  | 'range error'
  | 'invalid length'
  | 'not supported for this id'
  | 'value out of range'
  | 'unknown playmode'
  | 'other';

export const KNOWN_REFUSAL_CLASSES: readonly RefusalClass[] = [
  'range error',
  'invalid length',
  'not supported for this id',
  'value out of range',
  'unknown playmode',
];

/** The class of a device message; nothing without a message. */
export function refusalClass(message: string | undefined | null): RefusalClass | undefined {
  if (!message) return undefined;
  return KNOWN_REFUSAL_CLASSES.find((c) => message.includes(c)) ?? 'other';
}

export interface RefusalStatsRecord {
  outcome: 'ok' | 'fixed' | 'refused';
  fixedKeys: string[];
  refusedKey?: string;
  deviceError?: RefusalClass;
  deviceModel?: ModelId | null;
}

const REPORTED_KEYS = new Set([
  'name',
  'channels',
  'samplerate',
  'format',
  'regions',
  'sample.mode',
  'sample.start',
  'sample.end',
  'sample.lokey',
  'sample.hikey',
  'sound.playmode',
  'sound.rootnote',
  'sound.pan',
  'sound.pitch',
  'sound.amplitude',
  'sound.loopstart',
  'sound.loopend',
  'sound.bpm',
  'envelope.attack',
  'envelope.release',
  'time.mode',
  'unnamed',
]);

export const ZONE_KEYS = [
  'sample.start',
  'sample.end',
  'sample.lokey',
  'sample.hikey',
  'sound.rootnote',
  'sound.loopstart',
  'sound.loopend',
] as const;
export type ZoneKey = (typeof ZONE_KEYS)[number];

/** A setting name that points into a zone: "regions[2].sound.loopend", "region.2.sample.end". */
export function parseZoneSetting(setting: string): { index: number; key: string } | undefined {
  const m = /^(?:regions|region)(?:\[(\d+)\]|\.(\d+))\.(.+)$/.exec(setting);
  if (!m) return undefined;
  return { index: Number(m[1] ?? m[2]), key: m[3] };
}

/** Setting names as usage reports carry them; anything unexpected is "other". */
export function reportedKey(setting: string): string {
  if (REPORTED_KEYS.has(setting)) return setting;
  const zone = parseZoneSetting(setting);
  if (zone && (ZONE_KEYS as readonly string[]).includes(zone.key))
    return `regions[${zone.index}].${zone.key}`;
  return 'other';
}

export const STATS_LIMIT = 64;

function merge(a: RefusalStatsRecord, b: RefusalStatsRecord): RefusalStatsRecord {
  const list = [a, b];
  const fixedKeys = [...new Set(list.flatMap((r) => r.fixedKeys))];
  const refused = list.find((r) => r.outcome === 'refused');
  const withClass = refused ?? list.find((r) => r.deviceError !== undefined);
  const outcome = refused ? 'refused' : fixedKeys.length > 0 ? 'fixed' : 'ok';
  const merged: RefusalStatsRecord = { outcome, fixedKeys };
  if (withClass?.refusedKey !== undefined) merged.refusedKey = withClass.refusedKey;
  if (withClass?.deviceError !== undefined) merged.deviceError = withClass.deviceError;
  const model = list.find((r) => r.deviceModel)?.deviceModel;
  if (model) merged.deviceModel = model;
  return merged;
}

/** The page's list of outcomes: at most 64, the two oldest merged when it grows past that. */
export class RefusalStats {
  private records: RefusalStatsRecord[] = [];

  record(r: RefusalStatsRecord): void {
    this.records.push({
      ...r,
      fixedKeys: r.fixedKeys.map(reportedKey),
      ...(r.refusedKey !== undefined ? { refusedKey: reportedKey(r.refusedKey) } : {}),
    });
    while (this.records.length > STATS_LIMIT) {
      const [first, second, ...rest] = this.records;
      this.records = [merge(first, second), ...rest];
    }
  }

  get size(): number {
    return this.records.length;
  }

  /** One merged record of everything since the last drain, and an empty list. */
  drain(): RefusalStatsRecord | undefined {
    const all = this.records;
    this.records = [];
    if (all.length === 0) return undefined;
    return all.reduce(merge);
  }
}

/** The page's one list: the sending pages drain it into their usage reports. */
export const refusalStats = new RefusalStats();
