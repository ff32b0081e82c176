// Sound metadata as the samplers keep it: a JSON object per node. Replies are sometimes cut or
// damaged; what can be saved is saved, and anything rebuilt carries a hidden partial mark so
// nobody takes its missing keys for keys the device does not have.
import { SAMPLER_NATIVE_RATE } from '../audio/deviceSound';

export type SoundMetadata = Record<string, unknown>;

const PARTIAL = Symbol.for('kestrin.sampler.partialMetadata');

export function markPartial<T extends object>(metadata: T): T {
  Object.defineProperty(metadata, PARTIAL, { value: true, enumerable: false, configurable: true });
  return metadata;
}

export function isPartialMetadata(metadata: unknown): boolean {
  return (
    typeof metadata === 'object' &&
    metadata !== null &&
    (metadata as Record<symbol, unknown>)[PARTIAL] === true
  );
}

/** A copy for storage: the partial mark is carried over explicitly. */
export function copyMetadata(metadata: SoundMetadata): SoundMetadata {
  const copy = structuredClone(metadata);
  return isPartialMetadata(metadata) ? markPartial(copy) : copy;
}

/** True when the text opened an object and every brace outside strings is closed. */
export function bracesBalance(text: string): boolean {
  let depth = 0;
  let opened = false;
  let inString = false;
  let escaped = false;
  for (const ch of text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (ch === '\\') escaped = true;
      else if (ch === '"') inString = false;
      continue;
    }
    if (ch === '"') inString = true;
    else if (ch === '{') {
      depth++;
      opened = true;
    } else if (ch === '}') depth--;
  }
  return opened && depth === 0;
}

function parseObject(text: string): SoundMetadata | undefined {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value)
      ? (value as SoundMetadata)
      : undefined;
  } catch {
    return undefined;
  }
}

const STRING = String.raw`"(?:[^"\\]|\\.)*"`;
// A number counts only when something follows it: a number at the very end may have been cut.
const NUMBER = String.raw`-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?(?=[\s,}\]])`;
const PAIR = new RegExp(`${STRING}\\s*:\\s*(?:${STRING}|${NUMBER}|true|false|null)`, 'g');

const STRING_KEYS = ['name', 'format', 'sound.playmode', 'time.mode', 'sample.mode'];
const NUMBER_KEYS = [
  'channels',
  'samplerate',
  'crc',
  'sound.loopstart',
  'sound.loopend',
  'sound.amplitude',
  'sound.pan',
  'sound.pitch',
  'sound.rootnote',
  'sound.bpm',
  'sound.bars',
  'envelope.attack',
  'envelope.release',
];

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export type SalvageResult =
  | { kind: 'whole'; metadata: SoundMetadata }
  | { kind: 'partial'; metadata: SoundMetadata; byKeys: boolean }
  | { kind: 'none' };

/** Parses metadata text, saving what it can from a damaged one. */
export function parseMetadataText(text: string): SalvageResult {
  const whole = parseObject(text);
  if (whole) return { kind: 'whole', metadata: whole };

  // (a) The text up to the brace that closes the first "{".
  const open = text.indexOf('{');
  if (open >= 0) {
    let depth = 0;
    for (let i = open; i < text.length; i++) {
      if (text[i] === '{') depth++;
      else if (text[i] === '}' && --depth === 0) {
        const closed = parseObject(text.slice(0, i + 1));
        if (closed) return { kind: 'whole', metadata: closed };
        break;
      }
    }
  }

  // (b) The longest leading part that ends with a complete "key": value pair.
  const ends = [...text.matchAll(PAIR)].map((m) => m.index + m[0].length);
  for (let i = ends.length - 1; i >= 0; i--) {
    const leading = parseObject(text.slice(0, ends[i]) + '}');
    if (leading) return { kind: 'partial', metadata: markPartial(leading), byKeys: false };
  }

  // (c) Known keys wherever they appear.
  const found: SoundMetadata = {};
  for (const key of STRING_KEYS) {
    const m = new RegExp(`"${escapeRe(key)}"\\s*:\\s*(${STRING})`).exec(text);
    if (m) {
      try {
        found[key] = JSON.parse(m[1]);
      } catch {
        // a broken escape: leave the key out
      }
    }
  }
  for (const key of NUMBER_KEYS) {
    const m = new RegExp(`"${escapeRe(key)}"\\s*:\\s*(${NUMBER})`).exec(text);
    if (m) found[key] = Number(m[1]);
  }
  if (Object.keys(found).length > 0)
    return { kind: 'partial', metadata: markPartial(found), byKeys: true };
  return { kind: 'none' };
}

export const SOUND_NAME_MAX_BYTES = 16;
/** A sound whose metadata names no rate is at the devices' own rate. */
export const DEFAULT_SAMPLE_RATE = SAMPLER_NATIVE_RATE;

export interface SoundFormat {
  nativeRate?: number;
  rateRange?: [number, number];
}

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

/** The sound format from the "sounds" folder's metadata, or undefined when none is usable. */
export function soundFormatFromFolder(folder: SoundMetadata | undefined): SoundFormat | undefined {
  const formats = folder?.formats;
  if (!Array.isArray(formats)) return undefined;
  const entry = formats.find(
    (f): f is { formats: unknown[] } =>
      typeof f === 'object' &&
      f !== null &&
      ((f as { type?: unknown }).type === undefined || (f as { type?: unknown }).type === 'pcm') &&
      Array.isArray((f as { formats?: unknown }).formats),
  );
  if (!entry) return undefined;
  for (const element of entry.formats) {
    if (typeof element !== 'object' || element === null) continue;
    const e = element as Record<string, unknown>;
    const format: SoundFormat = {};
    if (positive(e['samplerate.native'])) format.nativeRate = e['samplerate.native'];
    const range = e['samplerate.range'];
    if (Array.isArray(range) && positive(range[0]) && positive(range[1]) && range[0] <= range[1])
      format.rateRange = [range[0], range[1]];
    if (format.nativeRate !== undefined || format.rateRange !== undefined) return format;
  }
  return undefined;
}

export function bytesPerSample(format: unknown): number {
  return format === 's24' ? 3 : format === 'float' ? 4 : 2;
}

/** Duration in seconds of a listed sound from its size and metadata. */
export function soundDuration(size: number, metadata?: SoundMetadata | null): number {
  if (size === 0) return 0;
  const rate = positive(metadata?.samplerate) ? metadata.samplerate : DEFAULT_SAMPLE_RATE;
  const regions = metadata?.regions;
  if (Array.isArray(regions) && regions.length > 0) {
    const end = Math.max(
      ...regions.map((r) => Number((r as Record<string, unknown>)?.['sample.end']) || 0),
    );
    return end / rate;
  }
  const channels = positive(metadata?.channels) ? metadata.channels : 1;
  return size / (channels * rate * bytesPerSample(metadata?.format));
}

export interface SlotNameOptions {
  /** Also accept "12.wav" or "12 kick" style names. */
  loose?: boolean;
}

/** The slot a file name stands for: "001.pcm" gives 1. */
export function slotFromFileName(name: string, options: SlotNameOptions = {}): number | null {
  const strict = /^(\d{3})\.pcm$/i.exec(name);
  if (strict) return Number(strict[1]);
  if (!options.loose) return null;
  const loose = /^(\d{1,3})(?:\.[^.\s]+$|\s)/.exec(name);
  return loose ? Number(loose[1]) : null;
}

export function slotFileName(slot: number): string {
  return `${String(slot).padStart(3, '0')}.pcm`;
}

/** A multisample: "sample.mode" "multi" or a list of zones. */
export function isMultisample(metadata: SoundMetadata): boolean {
  return metadata['sample.mode'] === 'multi' || Array.isArray(metadata.regions);
}
