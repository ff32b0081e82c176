// The zones of every multisample sent from here, keyed by the audio itself (CRC-32 and size),
// because the samplers send a multisample back as one long sample. A key whose zones cannot be
// trusted any more (two different zone lists for one audio, a damaged record, zones that do not
// fit) is kept as uncertain and never answered, so a read-back never gets wrong zones.
import { crc32 } from '../platform/hash';
import type { StorageAccess } from '../platform/keyValueStorage';
import { localStorageAccess, nativeStoreAccess } from '../platform/keyValueStorage';
import { isNativeShell } from '../platform/bridge';
import { PreferencesStore, type StorePhase } from '../platform/preferencesStore';
import { errorMessage } from '../platform/errors';
import { FACTORY_MULTISAMPLES, type FactoryMultisample } from './factoryMultisamples';
import { sessionLog } from './log';
import { isPartialMetadata, type SoundMetadata } from './metadata';
import { ZONE_KEYS } from './refusalStats';

export const ZONE_MAP_FILE = 'zone-map.dat';
export const ZONE_MAP_LOCAL_KEY = 'kestrin_zone_map';
export const MAX_ZONE_RECORDS = 250;
export const MAX_ZONE_CHARS = 400_000;
export const MAX_UNCERTAIN_KEYS = 10_000;
const MAX_ZONES = 32;

export type Zone = Record<string, number>;

export interface ZoneRecordEntry {
  crc: number;
  regions: Zone[];
  size: number;
  writtenAt: number;
}

interface ZoneMapData {
  entries: Record<string, unknown>;
  uncertain: string[];
  marksLost: boolean;
}

const DEFAULTS: ZoneMapData = { entries: {}, uncertain: [], marksLost: false };

export const audioKey = (crc: number, size: number): string => `${crc}:${size}`;

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isWhole = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);
const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** A zone whose present keys are numbers and which has a start and an end. */
function usableZone(zone: unknown): zone is Record<string, unknown> {
  if (!isObject(zone)) return false;
  for (const key of ZONE_KEYS)
    if (zone[key] !== undefined && !isFiniteNumber(zone[key])) return false;
  return zone['sample.start'] !== undefined && zone['sample.end'] !== undefined;
}

/** The zone list of metadata as stored (the seven zone keys only), when 1 to 32 are usable. */
export function usableZones(regions: unknown): Zone[] | undefined {
  if (!Array.isArray(regions) || regions.length === 0 || regions.length > MAX_ZONES)
    return undefined;
  if (!regions.every(usableZone)) return undefined;
  return regions.map((z) => {
    const out: Zone = {};
    for (const key of ZONE_KEYS) if (z[key] !== undefined) out[key] = z[key] as number;
    return out;
  });
}

/** Zones that lie inside B bytes of audio with sensible keys and loops. */
export function zonesFit(zones: readonly Zone[], bytes: number): boolean {
  const limit = Math.floor(bytes / 2);
  const within = (v: unknown) => isWhole(v) && v >= 0 && v <= limit;
  const note = (v: unknown) => v === undefined || (isWhole(v) && v >= 0 && v <= 127);
  const loop = (v: unknown) => v === undefined || v === -1 || within(v);
  return zones.every((z) => {
    const start = z['sample.start'];
    const end = z['sample.end'];
    if (!within(start) || !within(end) || end <= start) return false;
    if (!loop(z['sound.loopstart']) || !loop(z['sound.loopend'])) return false;
    const lo = z['sample.lokey'];
    const hi = z['sample.hikey'];
    if (!note(lo) || !note(hi) || !note(z['sound.rootnote'])) return false;
    return lo === undefined || hi === undefined || lo <= hi;
  });
}

export function sameZones(a: readonly Zone[], b: readonly Zone[]): boolean {
  return a.length === b.length && a.every((z, i) => ZONE_KEYS.every((k) => z[k] === b[i][k]));
}

function validRecord(key: string, value: unknown): value is ZoneRecordEntry {
  if (!isObject(value)) return false;
  const keys = Object.keys(value);
  if (keys.length !== 4 || !['crc', 'regions', 'size', 'writtenAt'].every((k) => k in value))
    return false;
  const { crc, size, writtenAt, regions } = value;
  if (!isWhole(crc) || !isWhole(size) || audioKey(crc, size) !== key) return false;
  if (!isFiniteNumber(writtenAt) || !Array.isArray(regions)) return false;
  if (
    !regions.every(
      (z) =>
        isObject(z) && Object.keys(z).every((k) => (ZONE_KEYS as readonly string[]).includes(k)),
    )
  )
    return false;
  const zones = usableZones(regions);
  return zones !== undefined && zonesFit(zones, size);
}

const recordChars = (key: string, record: unknown) =>
  key.length + 4 + JSON.stringify(record).length;

export type ZoneLookup =
  | { regions: Zone[]; source: 'sent' }
  | { regions: Zone[]; source: 'factory'; factory: { slot: number; name: string } }
  | undefined;

export interface ZoneState {
  regions?: unknown[];
  zonesMissing: boolean;
  zonesUnknown: boolean;
  mapped: boolean;
}

// Factory entries that share an audio key tell nothing and are left out.
const FACTORY_BY_KEY: Map<string, FactoryMultisample> = (() => {
  const byKey = new Map<string, FactoryMultisample | null>();
  for (const f of FACTORY_MULTISAMPLES) {
    const key = audioKey(f.crc, f.size);
    byKey.set(key, byKey.has(key) ? null : f);
  }
  return new Map([...byKey].filter((e): e is [string, FactoryMultisample] => e[1] !== null));
})();

export interface ZoneMemoryOptions {
  access?: StorageAccess;
  now?: () => number;
}

/** Corrupt data is recreated empty with no copy kept: zones can always be sent again. */
function withoutBackup(access: StorageAccess): StorageAccess {
  return { ...access, setAside: async () => {} };
}

export class ZoneMemory {
  private readonly store: PreferencesStore<ZoneMapData>;
  private readonly now: () => number;
  private opened: Promise<void> | null = null;

  constructor(options: ZoneMemoryOptions = {}) {
    this.now = options.now ?? Date.now;
    const access =
      options.access ??
      (isNativeShell() ? nativeStoreAccess(ZONE_MAP_FILE) : localStorageAccess(ZONE_MAP_LOCAL_KEY));
    this.store = new PreferencesStore<ZoneMapData>({
      defaults: DEFAULTS,
      schemaVersion: 1,
      fileName: ZONE_MAP_FILE,
      localStorageKey: ZONE_MAP_LOCAL_KEY,
      access: withoutBackup(access),
      validators: {
        entries: isObject,
        uncertain: (v) => Array.isArray(v) && v.every((k) => typeof k === 'string'),
        marksLost: (v) => typeof v === 'boolean',
      },
      onError: (phase: StorePhase, e) =>
        sessionLog('warn', `[zoneMap] ${phase} failed: ${errorMessage(e)}`),
      now: this.now,
    });
  }

  /** Opens the store once; a memory that may have lost records says so from then on. */
  open(): Promise<void> {
    this.opened ??= (async () => {
      await this.store.init();
      const present = (['entries', 'uncertain', 'marksLost'] as const).filter((k) =>
        this.store.has(k),
      ).length;
      const lost =
        this.store.status === 'recovered' ||
        this.store.status === 'memory' ||
        (present > 0 && present < 3);
      if (lost && !this.store.get('marksLost')) this.store.set('marksLost', true);
    })();
    return this.opened;
  }

  flush(): Promise<void> {
    return this.store.flush();
  }

  /** Remembers the zones a multisample was sent with; never fails. */
  async remember(pcm: Uint8Array | undefined, metadata: SoundMetadata): Promise<void> {
    try {
      const zones = usableZones(metadata.regions);
      if (!zones || !pcm || pcm.length === 0) return;
      await this.open();
      const crc = crc32(pcm);
      const key = audioKey(crc, pcm.length);
      const entries = { ...this.store.get('entries') };
      let uncertain = [...this.store.get('uncertain')];
      let marksLost = this.store.get('marksLost');
      const existing = entries[key];
      const doubtful =
        uncertain.includes(key) ||
        (existing !== undefined &&
          (!validRecord(key, existing) || !sameZones(existing.regions, zones))) ||
        !zonesFit(zones, pcm.length);
      if (doubtful) {
        uncertain = [...uncertain.filter((k) => k !== key), key];
        delete entries[key];
      } else if (existing !== undefined || !marksLost) {
        entries[key] = { crc, regions: zones, size: pcm.length, writtenAt: this.now() };
      }
      const keys = Object.keys(entries);
      let chars = 2 + keys.reduce((n, k) => n + recordChars(k, entries[k]), 0);
      while (keys.length > MAX_ZONE_RECORDS || chars > MAX_ZONE_CHARS) {
        let oldest = 0;
        const at = (k: string) => {
          const w = (entries[k] as { writtenAt?: unknown })?.writtenAt;
          return isFiniteNumber(w) ? w : -Infinity;
        };
        for (let i = 1; i < keys.length; i++) if (at(keys[i]) < at(keys[oldest])) oldest = i;
        const [dropped] = keys.splice(oldest, 1);
        chars -= recordChars(dropped, entries[dropped]);
        delete entries[dropped];
        uncertain = [...uncertain.filter((k) => k !== dropped), dropped];
      }
      if (uncertain.length > MAX_UNCERTAIN_KEYS) {
        uncertain = uncertain.slice(uncertain.length - MAX_UNCERTAIN_KEYS);
        marksLost = true;
      }
      this.store.set('entries', entries);
      this.store.set('uncertain', uncertain);
      this.store.set('marksLost', marksLost);
    } catch (e) {
      sessionLog('warn', `[zoneMap] could not remember zones: ${errorMessage(e)}`);
    }
  }

  private state(key: string): 'ambiguous' | 'unknown' | 'damaged' | Zone[] {
    if (this.store.get('uncertain').includes(key)) return 'ambiguous';
    const record = this.store.get('entries')[key];
    if (record === undefined) return this.store.get('marksLost') ? 'ambiguous' : 'unknown';
    return validRecord(key, record) ? record.regions : 'damaged';
  }

  /** The zones known for an audio key: remembered ones first, then the factory table's. */
  async lookup(crc: unknown, size: unknown): Promise<ZoneLookup> {
    if (!isWhole(crc) || !isWhole(size) || size <= 0) return undefined;
    await this.open();
    const key = audioKey(crc, size);
    const state = this.state(key);
    if (state === 'ambiguous' || state === 'damaged') return undefined;
    const factory = FACTORY_BY_KEY.get(key);
    if (Array.isArray(state)) {
      if (factory && !sameZones(state, factory.regions)) return undefined;
      return { regions: structuredClone(state), source: 'sent' };
    }
    if (factory && zonesFit(factory.regions, size))
      return {
        regions: factory.regions.map((z) => ({ ...z })),
        source: 'factory',
        factory: { slot: factory.slot, name: factory.name },
      };
    return undefined;
  }

  async isDamaged(crc: number, size: number): Promise<boolean> {
    await this.open();
    return this.state(audioKey(crc, size)) === 'damaged';
  }

  /** Whether any zones are known for this crc (factory or remembered). */
  async knowsCrc(crc: number): Promise<boolean> {
    await this.open();
    if (FACTORY_MULTISAMPLES.some((f) => f.crc === crc)) return true;
    return Object.keys(this.store.get('entries')).some((k) => k.startsWith(`${crc}:`));
  }

  async zonesForPcm(pcm: Uint8Array): Promise<Zone[] | undefined> {
    return (await this.lookup(crc32(pcm), pcm.length))?.regions;
  }

  /**
   * Zones for read metadata that carries a crc and none of its own, when every zone lies inside
   * the audio's frames.
   */
  async zonesForMetadata(metadata: SoundMetadata, bytes: number): Promise<ZoneLookup> {
    if (usableZones(metadata.regions)) return undefined;
    const found = await this.lookup(metadata.crc, bytes);
    if (!found) return undefined;
    const channels = isWhole(metadata.channels) && metadata.channels > 0 ? metadata.channels : 1;
    const frames = Math.floor(bytes / 2 / channels);
    const inside = found.regions.every(
      (z) =>
        z['sample.start'] >= 0 && z['sample.end'] > z['sample.start'] && z['sample.end'] <= frames,
    );
    return inside ? found : undefined;
  }

  /** Metadata that says "multi" but carries no zones gets the remembered ones back. */
  async restoreZones(
    metadata: SoundMetadata,
    pcm: Uint8Array,
  ): Promise<{ metadata: SoundMetadata; restored: boolean }> {
    const multi = metadata['sample.mode'] === 'multi' || metadata.samplemode === 'multi';
    if (!multi || usableZones(metadata.regions)) return { metadata, restored: false };
    const zones = await this.zonesForPcm(pcm);
    if (!zones || !zonesFit(zones, pcm.length)) return { metadata, restored: false };
    return { metadata: { ...metadata, regions: zones }, restored: true };
  }

  /** Whether a sound read back has its zones, lacks them, or cannot tell. */
  async zoneState(
    metadata: SoundMetadata | null | undefined,
    bytes: number,
    options: { factory?: boolean } = {},
  ): Promise<ZoneState> {
    const regions = metadata?.regions;
    if (Array.isArray(regions) && regions.length > 0)
      return { regions, zonesMissing: false, zonesUnknown: false, mapped: false };
    const multi = metadata?.['sample.mode'] === 'multi' || metadata?.samplemode === 'multi';
    const incomplete = !metadata || isPartialMetadata(metadata);
    if (!multi) return { zonesMissing: false, zonesUnknown: incomplete, mapped: false };
    if (!incomplete && metadata) {
      const found = await this.zonesForMetadata(metadata, bytes);
      if (found && (found.source === 'sent' || options.factory !== false))
        return { regions: found.regions, zonesMissing: false, zonesUnknown: false, mapped: true };
    }
    return { zonesMissing: true, zonesUnknown: false, mapped: false };
  }
}

/** True when the audio is the one the metadata describes (its crc and its length). */
export function audioMatchesMetadata(
  metadata: SoundMetadata | null | undefined,
  bytes: number,
  pcm: Uint8Array,
): boolean {
  return isWhole(metadata?.crc) && metadata.crc === crc32(pcm) && bytes === pcm.length;
}

const normalName = (s: string) => s.trim().toLowerCase().replace(/\s+/g, ' ');

/** A factory multisample by slot and name, by slot alone, or by name alone. */
export function factoryMatch(
  slot: number,
  name: string | null | undefined,
): { match: 'slot-and-name' | 'slot' | 'name'; sound: FactoryMultisample } | undefined {
  const wanted = normalName(name ?? '');
  const bySlot = FACTORY_MULTISAMPLES.find((f) => f.slot === slot);
  if (bySlot && wanted !== '' && normalName(bySlot.name) === wanted)
    return { match: 'slot-and-name', sound: bySlot };
  if (bySlot) return { match: 'slot', sound: bySlot };
  const byName =
    wanted === '' ? undefined : FACTORY_MULTISAMPLES.find((f) => normalName(f.name) === wanted);
  return byName ? { match: 'name', sound: byName } : undefined;
}

let pageMemory: ZoneMemory | null = null;

/** The page's zone memory, opened on first use. */
export function zoneMemory(): ZoneMemory {
  pageMemory ??= new ZoneMemory();
  return pageMemory;
}

/** Tests start from a page that has not opened it. */
export function resetZoneMemoryForTests(memory: ZoneMemory | null = null): void {
  pageMemory = memory;
}
