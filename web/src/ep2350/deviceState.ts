// The EP-2350 page's state: what the scan found, the config read from the chosen volume, the
// sample slots it plays, and whether a write may start.
import {
  assignSampleSlots,
  normalName,
  SLOT_COUNT,
  type Finding,
  type JsonObject,
  type SampleEntry,
} from './config';
import type { Ep2350Commands } from './commands';
import type { SavedCopies } from './savedCopies';
import type { Ep2350BootVolume, Ep2350Journal, Ep2350Scan, Ep2350Volume } from './types';

export const POLL_MS = 3000;

export interface SlotState {
  slot: number;
  sample: SampleEntry | undefined;
  sizeBytes: number;
  missing: boolean;
}

export interface DeviceState {
  supported: boolean;
  loading: boolean;
  candidates: Ep2350Volume[];
  volume: Ep2350Volume | undefined;
  needsSelection: boolean;
  bootVolume: Ep2350BootVolume | undefined;
  config: JsonObject | undefined;
  configText: string | undefined;
  configSha256: string | undefined;
  configErrors: Finding[];
  configWarnings: Finding[];
  configUnreadable: boolean;
  slots: SlotState[];
  hasBackup: boolean;
  busy: boolean;
  readError: string | undefined;
  journalError: string | undefined;
  journalChecked: boolean;
  interrupted: Ep2350Journal | undefined;
  quarantinedConfigPath: string | undefined;
}

export interface WriteResult {
  ok: boolean;
  errors: Finding[];
  warnings: Finding[];
  backedUp?: boolean;
  config?: JsonObject;
  transactionId?: string;
  quarantinedPath?: string;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface DeviceViewDeps {
  commands: Ep2350Commands;
  copies: SavedCopies;
  supported: boolean;
  timers?: Timers;
}

export const emptySlots = (): SlotState[] =>
  Array.from({ length: SLOT_COUNT }, (_, slot) => ({
    slot,
    sample: undefined,
    sizeBytes: 0,
    missing: false,
  }));

export function initialState(supported: boolean): DeviceState {
  return {
    supported,
    loading: supported,
    candidates: [],
    volume: undefined,
    needsSelection: false,
    bootVolume: undefined,
    config: undefined,
    configText: undefined,
    configSha256: undefined,
    configErrors: [],
    configWarnings: [],
    configUnreadable: false,
    slots: emptySlots(),
    hasBackup: false,
    busy: false,
    readError: undefined,
    journalError: undefined,
    journalChecked: false,
    interrupted: undefined,
    quarantinedConfigPath: undefined,
  };
}

/** The scan's fingerprint: a scan that matches the last one taken changes nothing. */
export function scanFingerprint(scan: Ep2350Scan): string {
  const volumes = scan.volumes.map((v) =>
    [
      v.path,
      v.name,
      String(v.hasConfig),
      v.freeBytes ?? '?',
      v.files.map((f) => `${f.name}:${f.size}`).join(','),
      JSON.stringify(v.identity),
    ].join('|'),
  );
  return [...volumes, scan.bootVolumes.map((b) => b.path).join(',')].join('\n');
}

/** Whether a leftover journal is this volume's. */
export function journalBelongs(journal: Ep2350Journal, volume: Ep2350Volume): boolean {
  if (journal.pairingId) return journal.pairingId === volume.identity.pairingId;
  return journal.volume === volume.path;
}

export const fileSize = (volume: Ep2350Volume, name: string) => {
  const n = normalName(name);
  return volume.files.find((f) => normalName(f.name) === n);
};

/** A file name for a new sample in `slot` that no entry of the config plays yet. */
export function freeSampleName(slot: number, samples: unknown): string {
  const used = new Set(
    (Array.isArray(samples) ? samples : []).flatMap((s: unknown) =>
      typeof s === 'object' && s !== null && typeof (s as SampleEntry).file === 'string'
        ? [normalName((s as SampleEntry).file as string)]
        : [],
    ),
  );
  const base = String(slot + 1);
  if (!used.has(`${base}.wav`)) return `${base}.wav`;
  for (let n = 2; ; n++) if (!used.has(`${base}-${n}.wav`)) return `${base}-${n}.wav`;
}

export const sampleArray = (config: JsonObject): unknown[] =>
  Array.isArray(config.samples) ? config.samples : [];

export function slotsFor(volume: Ep2350Volume, config: JsonObject | undefined): SlotState[] {
  return assignSampleSlots(config?.samples).map((sample, slot) => {
    const file = typeof sample?.file === 'string' ? fileSize(volume, sample.file) : undefined;
    return { slot, sample, sizeBytes: file?.size ?? 0, missing: !!sample && !file };
  });
}
