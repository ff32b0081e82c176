// A slot of the File Manager's table and how its values read. Device sounds whose rate is not
// known are at the samplers' own 46,875 Hz, for the duration and for playback alike.
import { SAMPLER_NATIVE_RATE } from '../../audio/deviceSound';
import type { SoundMetadata } from '../../sampler/metadata';

export const FIRST_SLOT = 1;
export const LAST_SLOT = 999;

export interface SlotEntry {
  nodeId: number;
  /** The device file name, "<NNN>.pcm". */
  name: string;
  size: number;
  isDirectory: boolean;
  flags: number;
  slot?: number;
  /** Undefined while not yet read; null when reading failed. */
  metadata?: SoundMetadata | null;
  sampleName?: string | null;
  usedInProjects?: number[];
  /** A queued upload's placeholder: the name it will replace. */
  queuedReplaces?: string | null;
  queuedStopped?: boolean;
  queued?: boolean;
}

export type SampleType = 'Multi' | 'Legato' | 'Key' | 'Loop' | 'One Shot';

export const TYPE_ORDER: Record<SampleType, number> = {
  Multi: 5,
  Legato: 4,
  Key: 3,
  Loop: 2,
  'One Shot': 1,
};

const PLAYMODES: Record<string, SampleType> = {
  oneshot: 'One Shot',
  loop: 'Loop',
  key: 'Key',
  legato: 'Legato',
};

const meta = (e: SlotEntry): SoundMetadata | undefined => e.metadata ?? undefined;

function hasZones(m: SoundMetadata): boolean {
  const zones = m['multisample.zones'] ?? m.zones;
  return Array.isArray(zones) && zones.length > 0;
}

export function sampleType(e: SlotEntry): SampleType | undefined {
  const m = meta(e);
  if (!m) return undefined;
  const mode = m['sample.mode'] ?? m.samplemode;
  if (mode === 'multi' || hasZones(m)) return 'Multi';
  const play = m['sound.playmode'];
  return typeof play === 'string' ? PLAYMODES[play] : undefined;
}

const num = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined;

export const channelsOf = (e: SlotEntry): number | undefined => num(meta(e)?.channels);
export const rateOf = (e: SlotEntry): number | undefined => num(meta(e)?.samplerate);
export const formatOf = (e: SlotEntry): string | undefined => {
  const f = meta(e)?.format;
  return typeof f === 'string' && f !== '' ? f : undefined;
};

const BIT_DEPTHS: Record<string, number> = {
  u8: 8,
  s8: 8,
  s16: 16,
  u16: 16,
  s24: 24,
  u24: 24,
  s32: 32,
  u32: 32,
  float: 32,
  f32: 32,
  f64: 64,
};

export const bitDepthOf = (e: SlotEntry): number | undefined => {
  const f = formatOf(e);
  return f ? BIT_DEPTHS[f] : undefined;
};

function zoneEnd(m: SoundMetadata): number | undefined {
  const zones = m['multisample.zones'] ?? m.zones;
  if (!Array.isArray(zones)) return undefined;
  let end = 0;
  for (const z of zones) {
    if (typeof z !== 'object' || z === null) continue;
    const r = z as Record<string, unknown>;
    const e = num(r.end) ?? num(r['sample.end']);
    if (e !== undefined && e > end) end = e;
  }
  return end > 0 ? end : undefined;
}

/** Seconds; none for an empty slot or one whose metadata is not read. */
export function durationOf(e: SlotEntry): number | undefined {
  const m = meta(e);
  if (!m) return undefined;
  const rate = rateOf(e) ?? SAMPLER_NATIVE_RATE;
  if (sampleType(e) === 'Multi') {
    const end = zoneEnd(m);
    if (end !== undefined) return end / rate;
  }
  const f = formatOf(e);
  const bytes = f === 's24' ? 3 : f === 'float' ? 4 : 2;
  return e.size / ((channelsOf(e) ?? 1) * rate * bytes);
}

/** The rate to play raw device audio at: the device's own when the sound does not say. */
export const playbackRateOf = (e: SlotEntry): number => rateOf(e) ?? SAMPLER_NATIVE_RATE;

export const isOccupied = (e: SlotEntry | undefined): e is SlotEntry => !!e && !e.queued;

// ---- how values read ------------------------------------------------------------------------------

export function channelsText(e: SlotEntry): string {
  const c = channelsOf(e);
  if (c === undefined) return '—';
  return c === 1 ? 'Mono' : c === 2 ? 'Stereo' : `${c}ch`;
}

export function bitDepthText(e: SlotEntry): string {
  const f = formatOf(e);
  if (!f) return '—';
  if (f === 'float' || f === 'f32') return '32-bit float';
  if (f === 'f64') return '64-bit float';
  const bits = BIT_DEPTHS[f];
  return bits ? `${bits}-bit` : f;
}

export function kilohertzText(rate: number | undefined): string {
  if (rate === undefined) return '—';
  return `${Number((rate / 1000).toFixed(3))} kHz`;
}

export function durationText(seconds: number | undefined): string {
  if (seconds === undefined || !Number.isFinite(seconds)) return '0.00s';
  if (seconds < 60) return `${seconds.toFixed(2)}s`;
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export function binarySizeText(bytes: number): string {
  if (!bytes) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

export function projectBadges(e: SlotEntry): string[] {
  return (e.usedInProjects ?? []).map((p) => `P${String(p).padStart(2, '0')}`);
}
