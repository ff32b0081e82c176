// The samplers' WAV form: 16-bit PCM with the sound's settings record as JSON in a `TNGE`
// sub-chunk of `LIST`/`INFO`, beside a `smpl` chunk repeating the root note. A multisample keeps
// every zone back to back in one data chunk, described by the record's `regions`.
import { errorMessage } from '../platform/errors';
import { log } from '../platform/log';
import { bufferFromAsset, type PcmBuffer } from './asset';
import { DEFAULT_AMPLITUDE, SAMPLER_NATIVE_RATE } from './deviceSound';
import { noteName, type NoteNaming } from './noteNames';
import {
  asBytes,
  bodyEnd,
  ByteWriter,
  chunks,
  fourCC,
  isRiffWave,
  u16le,
  u32le,
  type Chunk,
} from './riff';
import { readWav, writeSmpl } from './wav';

/** The settings record: literal dotted keys ("sound.rootnote", "envelope.attack", …). */
export type SoundSettings = Record<string, unknown>;

export interface ZoneRecord {
  'sample.start': number;
  'sample.end': number;
  'sample.lokey': number;
  'sample.hikey': number;
  'sound.rootnote': number;
  'sound.loopstart': number;
  'sound.loopend': number;
}

export const isValidTempo = (v: unknown): v is number =>
  typeof v === 'number' && Number.isFinite(v) && v > 0;

class WalkError extends Error {}

/** The top-level chunks of a RIFF/WAVE file; a chunk that runs past the end is an error. */
function* strictChunks(b: Uint8Array, from = 12, end = b.length): Generator<Chunk> {
  for (const c of chunks(b, { from, end, needBody: true })) {
    if (c.body + c.size > end) throw new WalkError(`chunk ${c.id} runs past the end`);
    yield c;
  }
}

function findTnge(b: Uint8Array): Chunk | undefined {
  if (!isRiffWave(b)) throw new WalkError('not a RIFF/WAVE file');
  for (const c of strictChunks(b)) {
    if (c.id !== 'LIST' || fourCC(b, c.body) !== 'INFO') continue;
    for (const sub of strictChunks(b, c.body + 4, c.body + c.size))
      if (sub.id === 'TNGE') return sub;
  }
  return undefined;
}

/** The record of a `TNGE` body (trailing NULs removed), or nothing when it is not a JSON object. */
export function decodeTngeBody(body: Uint8Array): SoundSettings | undefined {
  let end = body.length;
  while (end > 0 && body[end - 1] === 0) end--;
  const value: unknown = JSON.parse(new TextDecoder().decode(body.subarray(0, end)));
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as SoundSettings)
    : undefined;
}

/** The settings record of a sampler WAV, or nothing (logged when the file is damaged). */
export function readTngeSettings(data: ArrayBuffer | ArrayBufferView): SoundSettings | undefined {
  try {
    const b = asBytes(data);
    const tnge = findTnge(b);
    return tnge ? decodeTngeBody(b.subarray(tnge.body, tnge.body + tnge.size)) : undefined;
  } catch (e) {
    log('warn', `Error extracting TNGE metadata: ${errorMessage(e)}`);
    return undefined;
  }
}

/** `readTngeSettings` with the tempo rules: no invalid tempo, "bpm" mode only with a tempo. */
export function readTngeSettingsNormalised(
  data: ArrayBuffer | ArrayBufferView,
): SoundSettings | undefined {
  const record = readTngeSettings(data);
  if (!record) return undefined;
  const out = { ...record };
  if (!isValidTempo(out['sound.bpm'])) delete out['sound.bpm'];
  if (!(out['time.mode'] === 'bpm' && isValidTempo(out['sound.bpm']))) delete out['time.mode'];
  return out;
}

export function hasTngeChunk(data: ArrayBuffer | ArrayBufferView): boolean {
  try {
    return findTnge(asBytes(data)) !== undefined;
  } catch {
    return false;
  }
}

/** The first data chunk (a copy of its bytes), or nothing. */
export function findWavData(
  data: ArrayBuffer | ArrayBufferView,
): { audioData: Uint8Array; offset: number; size: number } | undefined {
  try {
    const b = asBytes(data);
    if (!isRiffWave(b)) return undefined;
    for (const c of strictChunks(b))
      if (c.id === 'data')
        return { audioData: b.slice(c.body, c.body + c.size), offset: c.body, size: c.size };
  } catch (e) {
    log('warn', `Error extracting audio data: ${errorMessage(e)}`);
  }
  return undefined;
}

export interface TngeSettingsOptions {
  playmode?: string;
  rootNote?: number;
  pitch?: number;
  pan?: number;
  amplitude?: number;
  attack?: number;
  release?: number;
  bpm?: number;
}

const utf8 = (s: string) => new TextEncoder().encode(s);

/** The record of an edited or batch-processed sound as stored: JSON, NUL, padded to even. */
export function encodeTngeSettings(
  zones: readonly ZoneRecord[] | undefined,
  options: TngeSettingsOptions = {},
): Uint8Array {
  const playmode = options.playmode ?? 'key';
  const tempo = isValidTempo(options.bpm);
  const multi = !!zones && zones.length > 0;
  const record: SoundSettings = {
    'sound.playmode': playmode,
    'sound.rootnote': options.rootNote ?? 60,
    'sound.pitch': options.pitch ?? 0,
    'sound.pan': options.pan ?? 0,
    'sound.amplitude': options.amplitude ?? DEFAULT_AMPLITUDE,
    'envelope.attack': options.attack ?? 0,
    'envelope.release': options.release ?? (playmode === 'oneshot' ? 255 : 15),
    'time.mode': tempo ? 'bpm' : 'off',
    'sample.mode': multi ? 'multi' : 'single',
  };
  if (tempo) record['sound.bpm'] = options.bpm;
  if (multi) record.regions = zones;
  const text = utf8(JSON.stringify(record));
  const out = new Uint8Array(text.length + 1 + ((text.length + 1) & 1));
  out.set(text);
  return out;
}

/** A sampler WAV around PCM data and a stored record; no pad byte after the data. */
export function buildTngeWav(
  pcm: Uint8Array,
  settings: Uint8Array,
  channels: number,
  sampleRate: number,
  bitsPerSample: number,
  rootNote = 60,
): Uint8Array {
  const p = settings.length;
  const size = 4 + (8 + 16) + (8 + 36) + (8 + 12 + p) + (8 + pcm.length);
  const w = new ByteWriter(8 + size);
  w.text('RIFF').u32(size).text('WAVE');
  writeFmt(w, channels, sampleRate, bitsPerSample);
  writeSmpl(w, rootNote);
  w.text('LIST')
    .u32(12 + p)
    .text('INFO')
    .text('TNGE')
    .u32(p)
    .raw(settings);
  w.text('data').u32(pcm.length).raw(pcm);
  return w.bytes;
}

function writeFmt(w: ByteWriter, channels: number, rate: number, bits: number) {
  const block = channels * Math.ceil(bits / 8);
  w.text('fmt ')
    .u32(16)
    .u16(1)
    .u16(channels)
    .u32(rate)
    .u32(rate * block)
    .u16(block)
    .u16(bits);
}

const DEVICE_SOUND_DEFAULTS: SoundSettings = {
  'sound.playmode': 'oneshot',
  'sound.rootnote': 60,
  'sound.pitch': 0,
  'sound.pan': 0,
  'sound.amplitude': DEFAULT_AMPLITUDE,
  'envelope.attack': 0,
  'envelope.release': 255,
  'time.mode': 'off',
  'sample.mode': 'single',
};

export interface SamplerWavOptions {
  sampleRate?: number;
  channels?: number;
  bitsPerSample?: number;
  tngeMetadata?: SoundSettings;
}

/** A device sound as a sampler WAV: the record padded to a multiple of 4, an odd data padded. */
export function encodeSamplerWav(pcm: Uint8Array, options: SamplerWavOptions = {}): Uint8Array {
  const rate = options.sampleRate ?? SAMPLER_NATIVE_RATE;
  const channels = options.channels ?? 1;
  const bits = options.bitsPerSample ?? 16;
  const record = { ...DEVICE_SOUND_DEFAULTS, ...(options.tngeMetadata ?? {}) };
  const text = utf8(JSON.stringify(record));
  const p = Math.ceil((text.length + 1) / 4) * 4;
  const root = record['sound.rootnote'];
  const dataPad = pcm.length & 1;
  const size = 4 + (8 + 16) + (8 + 36) + (8 + 12 + p) + (8 + pcm.length + dataPad);
  const w = new ByteWriter(8 + size);
  w.text('RIFF').u32(size).text('WAVE');
  writeFmt(w, channels, rate, bits);
  writeSmpl(w, typeof root === 'number' ? root : 60);
  w.text('LIST')
    .u32(12 + p)
    .text('INFO')
    .text('TNGE')
    .u32(p)
    .raw(text)
    .skip(p - text.length);
  w.text('data').u32(pcm.length).raw(pcm).skip(dataPad);
  return w.bytes;
}

const DOTTED_KEYS: [dotted: string, bare: string, kind: 'number' | 'string'][] = [
  ['sound.playmode', 'playmode', 'string'],
  ['sound.rootnote', 'rootnote', 'number'],
  ['sound.pitch', 'pitch', 'number'],
  ['sound.pan', 'pan', 'number'],
  ['sound.amplitude', 'amplitude', 'number'],
  ['envelope.attack', 'attack', 'number'],
  ['envelope.release', 'release', 'number'],
  ['sound.bpm', 'bpm', 'number'],
  ['time.mode', 'timemode', 'string'],
  ['sample.mode', 'samplemode', 'string'],
  ['sound.loopstart', 'loopstart', 'number'],
  ['sound.loopend', 'loopend', 'number'],
  ['sound.bars', 'bars', 'number'],
];

/** A settings record in dotted keys from metadata as the device protocol reports it. */
export function normaliseSoundSettings(metadata: Record<string, unknown>): SoundSettings {
  const pick = (dotted: string, bare: string) =>
    dotted in metadata ? metadata[dotted] : metadata[bare];
  const out: SoundSettings = {};
  const tempo = pick('sound.bpm', 'bpm');
  for (const [dotted, bare, kind] of DOTTED_KEYS) {
    const value = pick(dotted, bare);
    if (dotted === 'sound.bpm') {
      if (isValidTempo(value)) out[dotted] = value;
    } else if (dotted === 'time.mode') {
      if (value === 'bpm' && isValidTempo(tempo)) out[dotted] = 'bpm';
    } else if (kind === 'number' ? typeof value === 'number' : value !== undefined) {
      out[dotted] = value;
    }
  }
  const regions = metadata.regions;
  if (out['sample.mode'] === 'multi' && Array.isArray(regions) && regions.length > 0)
    out.regions = regions.map((r) => (typeof r === 'object' && r !== null ? { ...r } : r));
  return out;
}

/** The options `encodeSamplerWav` needs for a device sound's metadata. */
export function samplerWavOptions(metadata: Record<string, unknown>): SamplerWavOptions {
  const options: SamplerWavOptions = {
    bitsPerSample: 16,
    tngeMetadata: normaliseSoundSettings(metadata),
  };
  if (typeof metadata.samplerate === 'number') options.sampleRate = metadata.samplerate;
  if (typeof metadata.channels === 'number') options.channels = metadata.channels;
  return options;
}

export interface ZoneInput {
  audio: Uint8Array;
  lokey: number;
  hikey: number;
  rootnote: number;
  /** Frames into the zone's own audio; below 0 for none. */
  loopStart: number;
  loopEnd: number;
}

/** Lays zones out back to back, each after the first behind `guardFrames` of silence. */
export function createTNGERegions(
  zones: readonly ZoneInput[],
  bytesPerFrame: number,
  guardFrames = 0,
): { regions: ZoneRecord[]; concatenatedAudio: Uint8Array } {
  if (!Number.isInteger(bytesPerFrame) || bytesPerFrame <= 0)
    throw new Error(
      `createTNGERegions: bytesPerFrame must be a positive integer, got ${bytesPerFrame}`,
    );
  if (!Number.isInteger(guardFrames) || guardFrames < 0)
    throw new Error(
      `createTNGERegions: guardFrames must be a non-negative integer, got ${guardFrames}`,
    );
  let total = 0;
  for (const [i, z] of zones.entries()) {
    if (z.audio.length % bytesPerFrame !== 0)
      throw new Error(
        `createTNGERegions: audio data length ${z.audio.length} is not a multiple of bytesPerFrame ${bytesPerFrame}`,
      );
    total += z.audio.length + (i > 0 ? guardFrames * bytesPerFrame : 0);
  }
  const concatenatedAudio = new Uint8Array(total);
  const regions: ZoneRecord[] = [];
  let position = 0;
  for (const [i, z] of zones.entries()) {
    const guard = i === 0 ? 0 : guardFrames;
    const frames = z.audio.length / bytesPerFrame;
    concatenatedAudio.set(z.audio, (position + guard) * bytesPerFrame);
    const at = (loop: number) => (loop >= 0 ? position + guard + loop : -1);
    regions.push({
      'sample.start': position,
      'sample.end': position + guard + frames,
      'sample.lokey': z.lokey,
      'sample.hikey': z.hikey,
      'sound.rootnote': z.rootnote,
      'sound.loopstart': at(z.loopStart),
      'sound.loopend': at(z.loopEnd),
    });
    position += guard + frames;
  }
  return { regions, concatenatedAudio };
}

export interface MultisampleZoneFile {
  format: 'wav';
  sampleRate: number;
  bitDepth: number;
  channels: number;
  duration: number;
  fileSize: number;
  midiNote: number;
  rootNote: number;
  loopStart: number;
  loopEnd: number;
  hasLoopData: boolean;
}

export interface MultisampleZoneEntry {
  index: number;
  lokey: number;
  hikey: number;
  rootNote: number;
  /** Seconds from the zone's first kept frame; -1 without a loop. */
  loopStart: number;
  loopEnd: number;
  startSample: number;
  endSample: number;
  duration: number;
  name: string;
  audioBuffer: PcmBuffer;
  file: MultisampleZoneFile;
}

export interface EditorMultisample {
  name: string;
  zoneCount: number;
  sampleRate: number;
  channels: number;
  bitsPerSample: number;
  playmode: unknown;
  /** The record's single-sound keys, `sound.playmode` to `sample.mode`. */
  settings: SoundSettings;
  zones: MultisampleZoneEntry[];
}

const SINGLE_SOUND_KEYS = Object.keys(DEVICE_SOUND_DEFAULTS);
const GUARD_SEARCH_SECONDS = 0.05;

function readFmt(b: Uint8Array) {
  const fmt = { channels: 1, sampleRate: 44100, bits: 16 };
  for (const c of chunks(b, { needBody: true })) {
    if (c.id !== 'fmt ') continue;
    if (c.body + 16 <= bodyEnd(b, c)) {
      fmt.channels = u16le(b, c.body + 2) || 1;
      fmt.sampleRate = u32le(b, c.body + 4) || 44100;
      fmt.bits = u16le(b, c.body + 14) || 16;
    }
    break;
  }
  return fmt;
}

const num = (v: unknown, fallback: number) =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback;

export interface MultisampleReadOptions {
  /** Only the first regions are read (the rest are never decoded); all by default. */
  maxRegions?: number;
}

/**
 * Splits a multisample into editor entries, each zone read by our own reader at the file's
 * rate and depth. Regions past `maxRegions` are dropped before anything is decoded: a file may
 * list thousands.
 */
export async function readTngeMultisampleForEditor(
  data: ArrayBuffer | ArrayBufferView,
  fileName: string,
  naming: NoteNaming,
  options: MultisampleReadOptions = {},
): Promise<EditorMultisample> {
  const b = asBytes(data);
  const record = readTngeSettings(b);
  if (!record) throw new Error('No TNGE metadata found in file');
  const listed = Array.isArray(record.regions) ? (record.regions as Record<string, unknown>[]) : [];
  if (listed.length === 0) throw new Error('TNGE file contains no regions');
  const regions = listed.slice(0, Math.max(1, options.maxRegions ?? listed.length));
  const { channels, sampleRate, bits } = readFmt(b);
  const audio = findWavData(b);
  if (!audio) throw new Error('No audio data found in TNGE file');
  const frameSize = channels * Math.ceil(bits / 8);
  const base = fileName.replace(/\.wav$/i, '');
  const maxSkip = Math.round(GUARD_SEARCH_SECONDS * sampleRate);
  const zones: MultisampleZoneEntry[] = [];
  for (const [index, region] of regions.entries()) {
    const start = num(region?.['sample.start'], 0);
    const end = num(region?.['sample.end'], start);
    const from = Math.max(0, Math.min(start * frameSize, audio.audioData.length));
    const to = Math.max(from, Math.min(end * frameSize, audio.audioData.length));
    const frames = Math.floor((to - from) / frameSize);
    let skipped = 0;
    // The guard silence before every zone but the first is dropped; the last frame stays.
    if (index > 0) {
      while (skipped < maxSkip && skipped < frames - 1) {
        const at = from + skipped * frameSize;
        if (!audio.audioData.subarray(at, at + frameSize).every((v) => v === 0)) break;
        skipped++;
      }
    }
    const kept = audio.audioData.slice(from + skipped * frameSize, from + frames * frameSize);
    const buffer = bufferFromAsset(readWav(wrapPcm(kept, channels, sampleRate, bits)).asset);
    const root = num(region?.['sound.rootnote'], 60);
    const loopStart = num(region?.['sound.loopstart'], -1);
    const loopEnd = num(region?.['sound.loopend'], -1);
    const hasLoop = loopStart !== -1 && loopEnd !== -1;
    const firstKept = start + skipped;
    const seconds = (frame: number) => (hasLoop ? (frame - firstKept) / sampleRate : -1);
    zones.push({
      index,
      lokey: num(region?.['sample.lokey'], 0),
      hikey: num(region?.['sample.hikey'], 127),
      rootNote: root,
      loopStart: seconds(loopStart),
      loopEnd: seconds(loopEnd),
      startSample: start,
      endSample: end,
      duration: buffer.duration,
      name: `${base} ${noteName(root, naming)}`,
      audioBuffer: buffer,
      file: {
        format: 'wav',
        sampleRate,
        bitDepth: bits,
        channels,
        duration: buffer.duration,
        fileSize: kept.length,
        midiNote: root,
        rootNote: root,
        loopStart: seconds(loopStart),
        loopEnd: seconds(loopEnd),
        hasLoopData: hasLoop,
      },
    });
  }
  const settings: SoundSettings = {};
  for (const key of SINGLE_SOUND_KEYS) if (key in record) settings[key] = record[key];
  return {
    name: base,
    zoneCount: zones.length,
    sampleRate,
    channels,
    bitsPerSample: bits,
    playmode: record['sound.playmode'],
    settings,
    zones,
  };
}

/** PCM bytes under a canonical header of their own format. */
function wrapPcm(pcm: Uint8Array, channels: number, rate: number, bits: number): Uint8Array {
  const w = new ByteWriter(44 + pcm.length);
  w.text('RIFF')
    .u32(36 + pcm.length)
    .text('WAVE');
  writeFmt(w, channels, rate, bits);
  w.text('data').u32(pcm.length).raw(pcm);
  return w.bytes;
}
