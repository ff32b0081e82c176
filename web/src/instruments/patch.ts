// The neutral patch model every instrument format reads into and writes from, the result value
// every step returns (a codec never throws), and the loss report of a conversion.
import { sliceFrames, type AudioAsset } from '../audio';

export type PatchKind = 'drum' | 'sampler' | 'multisample';
export type Playmode = 'oneshot' | 'key' | 'legato' | 'loop' | 'gate' | 'group';

export type InstrumentFormat =
  'op1-drum' | 'op1-synth' | 'opxy-preset' | 'sfz' | 'tnge-multisample' | 'wav-bundle';

export type TargetDevice =
  'op-1' | 'op-z' | 'op-1-field' | 'op-xy' | 'ep-133' | 'ep-1320' | 'ep-40';

export type RegionSource =
  | { kind: 'detached'; asset: AudioAsset }
  | { kind: 'shared'; bufferId: string; startFrame: number; endFrame: number };

export interface RegionLoop {
  start: number;
  end: number;
  enabled: boolean;
  onRelease?: boolean;
}

export interface Region {
  slot: number;
  source: RegionSource;
  rootNote?: number;
  loKey?: number;
  hiKey?: number;
  loVel?: number;
  hiVel?: number;
  playmode?: Playmode;
  reverse?: boolean;
  pan?: number;
  pitch?: number;
  tune?: number;
  gain?: number;
  loop?: RegionLoop;
  raw?: { volume?: number };
}

export interface SharedBuffer {
  id: string;
  asset: AudioAsset;
}

export interface Patch {
  kind: PatchKind;
  regions: Region[];
  sharedBuffers?: SharedBuffer[];
  sourceFormat: string;
  sourceDevice?: string;
  name?: string;
  raw?: unknown;
}

export type LossKind =
  | 'slot_dropped'
  | 'duration_truncated'
  | 'regions_merged'
  | 'metadata_dropped'
  | 'sample_rate_changed'
  | 'channels_changed'
  | 'guard_silence_inserted';

export interface LossEntry {
  kind: LossKind;
  detail: string;
  data?: Record<string, unknown>;
}

export type Fidelity = 'full' | 'good' | 'approximate';

export interface LossReport {
  fidelity: Fidelity;
  entries: LossEntry[];
}

export type Result<T> = { ok: true; value: T; loss?: LossReport } | { ok: false; errors: string[] };

export const ok = <T>(value: T, loss?: LossReport): Result<T> =>
  loss ? { ok: true, value, loss } : { ok: true, value };
export const fail = <T = never>(...errors: string[]): Result<T> => ({ ok: false, errors });

const APPROXIMATE: ReadonlySet<LossKind> = new Set([
  'slot_dropped',
  'duration_truncated',
  'regions_merged',
  'metadata_dropped',
]);

export function fidelityOf(entries: readonly LossEntry[]): Fidelity {
  if (entries.length === 0) return 'full';
  return entries.some((e) => APPROXIMATE.has(e.kind)) ? 'approximate' : 'good';
}

const RANK: Record<Fidelity, number> = { full: 0, good: 1, approximate: 2 };

export const worseFidelity = (a: Fidelity, b: Fidelity): Fidelity => (RANK[a] >= RANK[b] ? a : b);

export const lossReport = (entries: LossEntry[]): LossReport => ({
  fidelity: fidelityOf(entries),
  entries,
});

/** The region's audio: its own asset, or its slice of a shared buffer; none when that is gone. */
export function regionAudio(patch: Patch, region: Region): AudioAsset | undefined {
  const s = region.source;
  if (s.kind === 'detached') return s.asset;
  const shared = patch.sharedBuffers?.find((b) => b.id === s.bufferId);
  return shared ? sliceFrames(shared.asset, s.startFrame, s.endFrame) : undefined;
}

export const hasAudio = (patch: Patch, region: Region): boolean =>
  (regionAudio(patch, region)?.frameCount ?? 0) > 0;

/** A codec's error messages carry the thrown text after its own prefix. */
export const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/**
 * The patch name as used in sample file names: letters, digits, "_" and "-" kept, every other run
 * made "_", cut to 24 characters.
 */
export function fileStem(name: string | undefined, fallback: string): string {
  const cut = (name ?? '').replace(/[^A-Za-z0-9_-]+/g, '_').slice(0, 24);
  return cut === '' ? fallback : cut;
}

export const twoDigits = (n: number): string => String(n).padStart(2, '0');

export const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
