// AIFF and AIFF-C: the strict reader used for decoding and conversion (throws on a malformed
// file), the 16-bit writer, the 80-bit extended rate, and the tolerant readers the editor uses to
// find a sampler's root note and loop (they log, sanitise odd rates and keep what they could read).
import { log } from '../platform/log';
import type { AudioAsset } from './asset';
import { aLawTable, muLawTable } from './g711';
import { asBytes, bodyEnd, ByteWriter, chunks, fourCC, u16be, u32be } from './riff';

export interface ApplChunk {
  signature: string;
  bytes: Uint8Array;
}

export interface AiffReadResult {
  asset: AudioAsset;
  appl: ApplChunk[];
  /** The COMM sample size in bits (32 or 64 for floats), and whether samples are floats. */
  sampleSize: number;
  isFloat: boolean;
}

export function readExtended80(b: Uint8Array, at: number): number {
  if (at + 10 > b.length) return 0;
  const sign = b[at] & 0x80 ? -1 : 1;
  const exponent = ((b[at] & 0x7f) << 8) | b[at + 1];
  const hi = u32be(b, at + 2);
  const lo = u32be(b, at + 6);
  if (exponent === 0 && hi === 0 && lo === 0) return 0;
  return sign * (hi * 2 ** 32 + lo) * 2 ** (exponent - 16383 - 63);
}

/** Writes the rate (rounded) as an 80-bit float; a rate of 0 or less leaves the bytes alone. */
export function writeExtended80(b: Uint8Array, at: number, rate: number): void {
  const r = Math.round(rate);
  if (!(r > 0)) return;
  const s = Math.floor(Math.log2(r));
  const exponent = s + 16383;
  const mantissa = BigInt(r) << BigInt(63 - s);
  b[at] = (exponent >> 8) & 0x7f;
  b[at + 1] = exponent & 0xff;
  for (let i = 0; i < 8; i++) b[at + 2 + i] = Number((mantissa >> BigInt(56 - 8 * i)) & 0xffn);
}

const INTEGER_TYPES = new Set(['NONE', 'none', 'twos', 'sowt']);

/** Reads an AIFF or AIFF-C file; throws with a message naming what is wrong. */
export function parseAiff(data: ArrayBuffer | ArrayBufferView): AiffReadResult {
  const b = asBytes(data);
  if (fourCC(b, 0) !== 'FORM') throw new Error('not an AIFF (no FORM)');
  const type = fourCC(b, 8);
  if (type !== 'AIFF' && type !== 'AIFC') throw new Error(`unexpected FORM type ${type}`);
  let channels = 1;
  let frames = 0;
  let bits = 16;
  let rate = 44100;
  let compression: string | undefined;
  let sound: { start: number; end: number } | undefined;
  const appl: ApplChunk[] = [];
  for (const c of chunks(b, { bigEndian: true })) {
    const end = bodyEnd(b, c);
    if (c.id === 'COMM' && c.body + 18 <= end) {
      channels = (u16be(b, c.body) << 16) >> 16;
      frames = u32be(b, c.body + 2);
      bits = u16be(b, c.body + 6);
      rate = readExtended80(b, c.body + 8);
      if (type === 'AIFC' && c.size >= 22 && c.body + 22 <= end)
        compression = fourCC(b, c.body + 18);
    } else if (c.id === 'SSND') {
      if (c.size < 8 || c.body + 4 > end) throw new Error('invalid SSND chunk');
      const offset = u32be(b, c.body);
      if (offset > c.size - 8) throw new Error('invalid SSND chunk');
      const start = c.body + 8 + offset;
      sound = {
        start: Math.min(start, b.length),
        end: Math.min(start + c.size - 8 - offset, b.length),
      };
    } else if (c.id === 'APPL' && c.size >= 4 && c.body + 4 <= end) {
      appl.push({ signature: fourCC(b, c.body), bytes: b.slice(c.body + 4, end) });
    }
  }
  if (!sound) throw new Error('AIFF has no SSND');
  if (channels < 1) throw new Error('AIFF COMM declares no channels');
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  let width: number;
  let read: (at: number) => number;
  let isFloat = false;
  if (compression === undefined || INTEGER_TYPES.has(compression)) {
    if (bits < 1 || bits > 32) throw new Error(`unsupported AIFF sample size ${bits} bits`);
    width = Math.ceil(bits / 8);
    const little = compression === 'sowt';
    const scale = 1 / 2 ** (8 * width - 1);
    read = (at) => {
      let v = 0;
      for (let i = 0; i < width; i++) v = v * 256 + b[little ? at + width - 1 - i : at + i];
      if (v >= 2 ** (8 * width - 1)) v -= 2 ** (8 * width);
      return v * scale;
    };
  } else if (compression === 'fl32' || compression === 'FL32') {
    width = 4;
    isFloat = true;
    read = (at) => view.getFloat32(at, false);
  } else if (compression === 'fl64' || compression === 'FL64') {
    width = 8;
    isFloat = true;
    read = (at) => view.getFloat64(at, false);
  } else if (/^(ulaw|alaw)$/i.test(compression)) {
    width = 1;
    const codes = /^ulaw$/i.test(compression) ? muLawTable() : aLawTable();
    read = (at) => codes[b[at]] / 32768;
  } else throw new Error(`unsupported AIFF-C compression type '${compression}'`);
  const whole = Math.floor((sound.end - sound.start) / (width * channels));
  const frameCount = frames > 0 ? Math.min(frames, whole) : whole;
  const out = Array.from({ length: channels }, () => new Float32Array(frameCount));
  for (let f = 0, at = sound.start; f < frameCount; f++)
    for (let c = 0; c < channels; c++, at += width) out[c][f] = read(at);
  return {
    asset: { sampleRate: rate, frameCount, channels: out },
    appl,
    sampleSize: isFloat
      ? width * 8
      : width === 1 && compression && /law$/i.test(compression)
        ? 16
        : bits,
    isFloat,
  };
}

export interface EncodeAiffOptions {
  /** Writes AIFF-C with little-endian ("sowt") samples. */
  littleEndian?: boolean;
  appl?: readonly ApplChunk[];
}

/** A 16-bit AIFF (or little-endian AIFF-C) of the asset, with its application chunks. */
export function encodeAiff(asset: AudioAsset, options: EncodeAiffOptions = {}): Uint8Array {
  const aifc = options.littleEndian === true;
  const channels = asset.channels.length;
  const dataSize = asset.frameCount * channels * 2;
  const appl = options.appl ?? [];
  const commSize = aifc ? 24 : 18;
  let size = 4 + (aifc ? 12 : 0) + 8 + commSize + 8 + 8 + dataSize + (dataSize & 1);
  for (const a of appl) size += 8 + 4 + a.bytes.length + (a.bytes.length & 1);
  const w = new ByteWriter(8 + size);
  w.text('FORM')
    .u32(size, true)
    .text(aifc ? 'AIFC' : 'AIFF');
  if (aifc) w.text('FVER').u32(4, true).u32(0xa2805140, true);
  w.text('COMM').u32(commSize, true).u16(channels, true).u32(asset.frameCount, true).u16(16, true);
  writeExtended80(w.bytes, w.at, asset.sampleRate);
  w.skip(10);
  if (aifc) w.text('sowt').skip(2);
  w.text('SSND')
    .u32(8 + dataSize, true)
    .u32(0, true)
    .u32(0, true);
  for (let f = 0; f < asset.frameCount; f++) {
    for (let c = 0; c < channels; c++) {
      const v = Math.max(-1, Math.min(1, asset.channels[c][f] ?? 0));
      w.i16(Math.max(-32768, Math.min(32767, Math.round(v * 32767))) || 0, !aifc);
    }
  }
  w.skip(dataSize & 1);
  for (const a of appl) {
    w.text('APPL')
      .u32(4 + a.bytes.length, true)
      .text(a.signature.padEnd(4, ' ').slice(0, 4));
    w.raw(a.bytes).skip(a.bytes.length & 1);
  }
  return w.bytes;
}

// ---- the tolerant readers --------------------------------------------------------------------

const STANDARD_RATES = [8000, 11025, 16000, 22050, 44100, 48000, 88200, 96000, 176400, 192000];

/** A usable rate for an odd stored one: the nearest standard rate within 5 %, else a fallback. */
export function sanitiseSampleRate(value: number): number {
  for (const r of STANDARD_RATES) if (Math.abs(value - r) <= 0.05 * r) return r;
  if (value > 70000 && value < 80000) {
    log('warn', `[AIF PARSER] Unusual sample rate ${value}Hz detected, using 48000Hz`);
    return 48000;
  }
  if (value > 40000 && value < 50000) {
    log('warn', `[AIF PARSER] Unusual sample rate ${value}Hz detected, using 44100Hz`);
    return 44100;
  }
  const magnitude = Math.abs(value);
  if (!Number.isFinite(magnitude) || magnitude < 8000 || magnitude > 192000) {
    log('warn', `[AIF PARSER] Invalid sample rate detected: ${value}Hz. Using fallback 44100Hz.`);
    return 44100;
  }
  return magnitude;
}

export interface AiffComm {
  channels: number;
  numSampleFrames: number;
  bitDepth: number;
  /** Sanitised. */
  sampleRate: number;
  /** As stored. */
  rawSampleRate: number;
  isLittleEndian: boolean;
  isFloat: boolean;
  compressionType?: string;
}

/** The COMM chunk at `body` (`size` bytes); throws when it is too small to hold one. */
export function readCommTolerant(
  b: Uint8Array,
  body: number,
  size: number,
  aifc: boolean,
): AiffComm {
  if (size < 18 || body + 18 > b.length) throw new Error('COMM chunk too small');
  const rawSampleRate = readExtended80(b, body + 8);
  const comm: AiffComm = {
    channels: u16be(b, body),
    numSampleFrames: u32be(b, body + 2),
    bitDepth: u16be(b, body + 6),
    sampleRate: sanitiseSampleRate(rawSampleRate),
    rawSampleRate,
    isLittleEndian: false,
    isFloat: false,
  };
  if (aifc && size >= 22 && body + 22 <= b.length) {
    const type = fourCC(b, body + 18);
    comm.compressionType = type;
    if (type === 'sowt') {
      comm.isLittleEndian = true;
      comm.bitDepth = 16;
    } else if (type === 'fl32' || type === 'fl64') {
      comm.isFloat = true;
      comm.bitDepth = type === 'fl32' ? 32 : 64;
    } else if (type === 'ulaw')
      log('warn', '[AIF PARSER] μ-law compression detected, may not decode correctly');
    else if (type === 'alaw')
      log('warn', '[AIF PARSER] A-law compression detected, may not decode correctly');
    else if (type !== 'NONE' && type !== 'twos')
      log('warn', `[AIF PARSER] Unknown compression type: ${type}, treating as uncompressed PCM`);
  }
  return comm;
}

export interface AiffMarker {
  id: number;
  position: number;
  name: string;
}

/** The markers of a MARK chunk; a cut chunk gives the markers read before the cut. */
export function readMarkersTolerant(b: Uint8Array, body: number, size: number): AiffMarker[] {
  const end = Math.min(body + size, b.length);
  const markers: AiffMarker[] = [];
  if (body + 2 > end) return markers;
  const count = u16be(b, body);
  let at = body + 2;
  for (let i = 0; i < count; i++) {
    if (at + 7 > end) {
      log('warn', `[AIF PARSER] MARK chunk truncated at marker ${i}`);
      break;
    }
    const nameLength = b[at + 6];
    if (at + 7 + nameLength > end) {
      log('warn', '[AIF PARSER] MARK chunk truncated during marker name read');
      break;
    }
    markers.push({
      id: u16be(b, at),
      position: u32be(b, at + 2),
      name: String.fromCharCode(...b.subarray(at + 7, at + 7 + nameLength)),
    });
    const record = 7 + nameLength;
    at += record + (record & 1);
  }
  return markers;
}

export interface AiffSamplerData {
  midiNote: number;
  hasLoopData: boolean;
  loopStartFrames: number;
  loopEndFrames: number;
  /** The file's own rate, unsanitised, when readable. */
  sourceSampleRate?: number;
}

const LOOP_START_NAMES = ['loop start', 'loopstart', 'loop_start', 'loop-start'];
const LOOP_END_NAMES = ['loop end', 'loopend', 'loop_end', 'loop-end'];

/** The root note and loop a sampler stored in an AIFF; never fails (the empty result instead). */
export function readAiffSamplerData(data: ArrayBuffer | ArrayBufferView): AiffSamplerData {
  const empty: AiffSamplerData = {
    midiNote: -1,
    hasLoopData: false,
    loopStartFrames: 0,
    loopEndFrames: 0,
  };
  try {
    const b = asBytes(data);
    const type = fourCC(b, 8);
    if (b.length < 12 || fourCC(b, 0) !== 'FORM' || (type !== 'AIFF' && type !== 'AIFC'))
      return empty;
    let frames = 0;
    let sourceSampleRate: number | undefined;
    let markers: AiffMarker[] = [];
    let inst: { at: number; zero: boolean } | undefined;
    for (const c of chunks(b, { bigEndian: true })) {
      if (c.body + c.size > b.length) break;
      if (c.id === 'COMM') {
        const comm = readCommTolerant(b, c.body, c.size, type === 'AIFC');
        if (comm.numSampleFrames > 0) frames = comm.numSampleFrames;
        if (Number.isFinite(comm.rawSampleRate) && comm.rawSampleRate > 0)
          sourceSampleRate = comm.rawSampleRate;
      } else if (c.id === 'MARK') markers = readMarkersTolerant(b, c.body, c.size);
      else if (c.id === 'INST' && c.size >= 14)
        inst = { at: c.body, zero: b.subarray(c.body, c.body + c.size).every((v) => v === 0) };
    }
    let midiNote = -1;
    let start: number | undefined;
    let end: number | undefined;
    if (inst) {
      const base = b[inst.at];
      const detune = (b[inst.at + 1] << 24) >> 24;
      const note = base + Math.round(detune / 100);
      if (base > 0 && note >= 0 && note <= 127) midiNote = note;
      else if (base === 0 && !inst.zero) midiNote = 0;
      const playMode = (u16be(b, inst.at + 8) << 16) >> 16;
      if (playMode !== 0) {
        const at = (id: number) => markers.find((m) => m.id === id)?.position;
        start = at(u16be(b, inst.at + 10));
        end = at(u16be(b, inst.at + 12));
      }
    }
    if (start === undefined || end === undefined) {
      const named = (names: string[]) =>
        markers.find((m) => names.includes(m.name.trim().toLowerCase()))?.position;
      start = named(LOOP_START_NAMES);
      end = named(LOOP_END_NAMES);
    }
    const hasLoopData =
      start !== undefined &&
      end !== undefined &&
      end > start &&
      start >= 0 &&
      (frames <= 0 || end <= frames);
    return {
      midiNote,
      hasLoopData,
      loopStartFrames: hasLoopData ? start! : 0,
      loopEndFrames: hasLoopData ? end! : 0,
      ...(sourceSampleRate !== undefined ? { sourceSampleRate } : {}),
    };
  } catch {
    return empty;
  }
}
