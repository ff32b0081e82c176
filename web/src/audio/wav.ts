// The interface's one WAV module: header parsing, conversion of every common sample encoding to
// the 16-bit form the samplers take, the 5.1/7.1 downmix, and the WAV writers. Readers of files
// from outside log one line and return nothing rather than throw, and never read past the
// buffer: a chunk that claims more bytes than the file holds is cut at the file's end.
import { log } from '../platform/log';
import type { AudioAsset } from './asset';
import { aLawTable, muLawTable } from './g711';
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

export const WAVE_FORMAT_PCM = 1;
export const WAVE_FORMAT_IEEE_FLOAT = 3;
export const WAVE_FORMAT_ALAW = 6;
export const WAVE_FORMAT_MULAW = 7;
export const WAVE_FORMAT_EXTENSIBLE = 65534;

/** The 14 bytes after the format code in the sub-format GUID of a PCM or float extensible file. */
const KSDATAFORMAT_SUFFIX = [
  0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71,
];

export interface WavHeader {
  /** The format code, the extensible form resolved to its sub-format. */
  audioFormat: number;
  channels: number;
  sampleRate: number;
  bitsPerSample: number;
  dataStart: number;
  /** `dataStart` + `dataSize`; not clamped to the buffer. */
  dataEnd: number;
  dataSize: number;
  /** "f32", "u8", "s16", "s24", "s32", … */
  formatString: string;
  /** The extensible form's speaker mask; 0 when absent. */
  channelMask: number;
}

function formatString(format: number, bits: number): string {
  if (format === WAVE_FORMAT_IEEE_FLOAT) return `f${bits}`;
  if (format === WAVE_FORMAT_PCM && bits === 8) return 'u8';
  return `s${bits}`;
}

function headerFail(line: string): undefined {
  log('error', `[parseWavHeader] ${line}`);
  return undefined;
}

/** The header of a RIFF/WAVE file of any format code, or nothing (with a log line). */
export function parseWavHeader(data: ArrayBuffer | ArrayBufferView): WavHeader | undefined {
  const b = asBytes(data);
  if (b.length < 12) return headerFail('Too short for a RIFF/WAVE header');
  if (fourCC(b, 0) !== 'RIFF') return headerFail('Not a RIFF file');
  if (fourCC(b, 8) !== 'WAVE') return headerFail('Not a WAVE file');
  let fmt: Omit<WavHeader, 'dataStart' | 'dataEnd' | 'dataSize' | 'formatString'> | undefined;
  let data_: Chunk | undefined;
  for (const c of chunks(b, { needBody: true })) {
    if (c.id === 'fmt ') {
      // A short fmt chunk would have its fields read from the next chunk's bytes.
      if (c.size < 16 || c.body + 16 > b.length) return headerFail('Truncated fmt chunk');
      let audioFormat = u16le(b, c.body);
      let channelMask = 0;
      if (audioFormat === WAVE_FORMAT_EXTENSIBLE && c.size >= 40) {
        if (c.body + 40 > b.length) return headerFail('Truncated fmt chunk');
        channelMask = u32le(b, c.body + 20);
        for (let i = 0; i < 14; i++) {
          if (b[c.body + 26 + i] !== KSDATAFORMAT_SUFFIX[i])
            return headerFail(
              'WAVE_FORMAT_EXTENSIBLE rejected: subformat GUID suffix does not match canonical KSDATAFORMAT_SUBTYPE',
            );
        }
        audioFormat = u16le(b, c.body + 24);
      }
      fmt = {
        audioFormat,
        channels: u16le(b, c.body + 2),
        sampleRate: u32le(b, c.body + 4),
        bitsPerSample: u16le(b, c.body + 14),
        channelMask,
      };
    } else if (c.id === 'data') {
      data_ = c;
      break;
    }
  }
  if (!data_ || data_.size === 0) return headerFail('No data chunk found');
  // A data chunk before any format chunk cannot be read.
  if (!fmt) return headerFail('Truncated fmt chunk');
  return {
    ...fmt,
    dataStart: data_.body,
    dataSize: data_.size,
    dataEnd: data_.body + data_.size,
    formatString: formatString(fmt.audioFormat, fmt.bitsPerSample),
  };
}

/** `parseWavHeader` for integer PCM only. */
export function parseWavFile(data: ArrayBuffer | ArrayBufferView): WavHeader | undefined {
  const header = parseWavHeader(data);
  if (header && header.audioFormat !== WAVE_FORMAT_PCM) {
    log('error', `[parseWavFile] Not PCM format (audioFormat = ${header.audioFormat})`);
    return undefined;
  }
  return header;
}

/** A copy of the data chunk's bytes (cut at the buffer's end), or nothing. */
export function wavDataBytes(
  data: ArrayBuffer | ArrayBufferView,
  header: WavHeader | undefined = parseWavFile(data),
): Uint8Array | undefined {
  if (!header) return undefined;
  const b = asBytes(data);
  return b.slice(Math.min(header.dataStart, b.length), Math.min(header.dataEnd, b.length));
}

const clamp16 = (v: number) => (v > 32767 ? 32767 : v < -32768 ? -32768 : v);

/** Interleaved samples of the data bytes as 16-bit, or nothing for an encoding not listed. */
function samplesTo16(
  b: Uint8Array,
  start: number,
  end: number,
  format: number,
  bits: number,
  channels: number,
): Int16Array | undefined {
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const width = bits / 8;
  const pcm = format === WAVE_FORMAT_PCM && [8, 16, 24, 32].includes(bits);
  const float = format === WAVE_FORMAT_IEEE_FLOAT && (bits === 32 || bits === 64);
  const g711 = companding(format, bits);
  if (!(pcm || float || g711) || channels < 1) return undefined;
  const frames = Math.floor((end - start) / (width * channels));
  const out = new Int16Array(frames * channels);
  for (let i = 0, at = start; i < out.length; i++, at += width) {
    let v: number;
    if (g711) v = g711[b[at]];
    else if (float) {
      const f = bits === 32 ? view.getFloat32(at, true) : view.getFloat64(at, true);
      v = Number.isFinite(f) ? Math.round(Math.max(-1, Math.min(1, f)) * 32767) : 0;
    } else if (bits === 8) v = (b[at] - 128) << 8;
    else if (bits === 16) v = view.getInt16(at, true);
    else if (bits === 24) {
      const raw = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
      v = clamp16(Math.round(((raw << 8) >> 8) / 256));
    } else v = clamp16(Math.round(view.getInt32(at, true) / 65536));
    out[i] = v;
  }
  return out;
}

export interface Wav16Conversion {
  /** A canonical 16-bit PCM WAV of at most two channels. */
  wav: Uint8Array;
  sampleRate: number;
  channels: number;
  sourceBitDepth: number;
}

/** Any common WAV encoding as the 16-bit form the samplers take, or nothing. */
export function convertWavTo16Bit(
  data: ArrayBuffer | ArrayBufferView,
): Wav16Conversion | undefined {
  const header = parseWavHeader(data);
  if (!header) return undefined;
  const b = asBytes(data);
  const start = Math.min(header.dataStart, b.length);
  const end = Math.min(header.dataEnd, b.length);
  const samples = samplesTo16(
    b,
    start,
    end,
    header.audioFormat,
    header.bitsPerSample,
    header.channels,
  );
  if (!samples) return undefined;
  const channels = Math.min(2, header.channels);
  const stereo =
    header.channels > 2
      ? downmixS16ToStereo(samples, header.channels, header.channelMask)
      : samples;
  return {
    wav: encodeWav16(stereo, header.sampleRate, channels),
    sampleRate: header.sampleRate,
    channels,
    sourceBitDepth: header.bitsPerSample,
  };
}

// The downmix places each channel by its speaker: channel i is the i-th speaker set in the
// mask, in the order of the mask's bits.
const FRONT_LEFT = 0x1;
const FRONT_RIGHT = 0x2;
const LOW_FREQUENCY = 0x8;
/** Speakers on the middle line: front, back and top centres. */
const CENTRE_LINE = 0x4 | 0x100 | 0x800 | 0x2000 | 0x10000;
/** Left speakers besides the front left: back, front left of centre, side, top front and back. */
const LEFT_SIDE = 0x10 | 0x40 | 0x200 | 0x1000 | 0x8000;
const LAYOUT_5_1 = 63;
const LAYOUT_7_1_MAIN = 1599;
const A = 0.7071067811865476;
const B = 0.5;

function speakerGains(bit: number): [number, number] {
  if (bit === FRONT_LEFT) return [1, 0];
  if (bit === FRONT_RIGHT) return [0, 1];
  if (bit === LOW_FREQUENCY) return [B, B];
  if (bit & CENTRE_LINE) return [A, A];
  if (bit & LEFT_SIDE) return [A, 0];
  return [0, A];
}

const bitCount = (mask: number) => {
  let n = 0;
  for (let m = mask >>> 0; m; m >>>= 1) n += m & 1;
  return n;
};

/**
 * Each channel's share of the left and right outputs. A mask places the channels by speaker
 * (front pair whole, centres and surrounds at -3 dB, low frequencies at -6 dB); without one, 6
 * channels are taken as 5.1 and 8 as 7.1; anything else is split by parity. Each side's shares
 * are then scaled to sum to 1, so the mix never clips where its sources did not.
 */
export function stereoDownmixGains(
  channels: number,
  channelMask: number,
): { left: number[]; right: number[] } {
  let mask = channelMask >>> 0;
  if (mask !== 0 && bitCount(mask) < channels) {
    log(
      'warn',
      `[downmixS16ToStereo] Channel mask 0x${mask.toString(16)} names fewer speakers than ${channels}ch — using parity-split fallback`,
    );
    mask = 0;
  } else if (mask === 0 && channels === 6) {
    log(
      'warn',
      '[downmixS16ToStereo] 6ch WAV with no channel mask — assuming 5.1 layout (ch3=LFE)',
    );
    mask = LAYOUT_5_1;
  } else if (mask === 0 && channels === 8) {
    log(
      'warn',
      '[downmixS16ToStereo] 8ch WAV with no channel mask — assuming 7.1 main layout (ch6=SL, ch7=SR)',
    );
    mask = LAYOUT_7_1_MAIN;
  }
  const left: number[] = [];
  const right: number[] = [];
  if (mask === 0) {
    for (let i = 0; i < channels; i++) {
      left.push(i % 2 === 0 ? 1 : 0);
      right.push(i % 2 === 1 ? 1 : 0);
    }
  } else {
    for (let bit = 1, i = 0; i < channels; bit = (bit << 1) >>> 0) {
      if (!(mask & bit)) continue;
      const [l, r] = speakerGains(bit);
      left.push(l);
      right.push(r);
      i++;
    }
  }
  const scale = (g: number[]) => {
    const sum = g.reduce((a, v) => a + v, 0);
    return sum > 0 ? g.map((v) => v / sum) : g;
  };
  return { left: scale(left), right: scale(right) };
}

/** Interleaved 16-bit samples of any channel count as interleaved stereo. */
export function downmixS16ToStereo(
  samples: Int16Array,
  channels: number,
  channelMask: number,
): Int16Array {
  if (channels <= 2) return samples;
  const { left: gl, right: gr } = stereoDownmixGains(channels, channelMask);
  const frames = Math.floor(samples.length / channels);
  const out = new Int16Array(frames * 2);
  for (let f = 0; f < frames; f++) {
    let left = 0;
    let right = 0;
    for (let i = 0; i < channels; i++) {
      const v = samples[f * channels + i];
      left += gl[i] * v;
      right += gr[i] * v;
    }
    out[f * 2] = clamp16(Math.round(left));
    out[f * 2 + 1] = clamp16(Math.round(right));
  }
  return out;
}

/** Planar audio of more than two channels as stereo, by the same gains; fewer are returned as they are. */
export function downmixToStereo(asset: AudioAsset, channelMask = 0): AudioAsset {
  const channels = asset.channels.length;
  if (channels <= 2) return asset;
  const { left: gl, right: gr } = stereoDownmixGains(channels, channelMask);
  const left = new Float32Array(asset.frameCount);
  const right = new Float32Array(asset.frameCount);
  asset.channels.forEach((x, i) => {
    for (let f = 0; f < asset.frameCount; f++) {
      left[f] += gl[i] * x[f];
      right[f] += gr[i] * x[f];
    }
  });
  return { sampleRate: asset.sampleRate, frameCount: asset.frameCount, channels: [left, right] };
}

function canonicalHeader(
  w: ByteWriter,
  dataSize: number,
  rate: number,
  channels: number,
  bits: number,
) {
  const block = channels * (bits / 8);
  w.text('RIFF')
    .u32(36 + dataSize)
    .text('WAVE');
  w.text('fmt ').u32(16).u16(WAVE_FORMAT_PCM).u16(channels).u32(rate);
  w.u32(rate * block)
    .u16(block)
    .u16(bits);
  w.text('data').u32(dataSize);
}

/** Interleaved 16-bit samples under the canonical 44-byte header. */
export function encodeWav16(samples: Int16Array, sampleRate: number, channels: number): Uint8Array {
  const w = new ByteWriter(44 + samples.length * 2);
  canonicalHeader(w, samples.length * 2, sampleRate, channels, 16);
  for (const s of samples) w.i16(s);
  return w.bytes;
}

/** A 16-bit WAV of float audio (negative values scaled by 32768, others by 32767). */
export function encodeWavFromAudio(audio: AudioAsset): Uint8Array {
  if (audio.channels.length === 0) throw new Error('Audio must contain at least one channel.');
  if (!Number.isInteger(audio.frameCount) || audio.frameCount < 0)
    throw new Error('Audio length must be a non-negative integer.');
  const pcm = packPcm(audio, 16);
  const w = new ByteWriter(44 + pcm.length);
  canonicalHeader(w, pcm.length, audio.sampleRate, audio.channels.length, 16);
  w.bytes.set(pcm, w.at);
  return w.bytes;
}

/**
 * Interleaved little-endian PCM as the samplers store it: full scale is asymmetric, so -1 reaches
 * the most negative value and +1 the most positive one without wrapping.
 */
export function packPcm(audio: AudioAsset, bits: 16 | 24): Uint8Array {
  const n = audio.channels.length;
  const width = bits / 8;
  const out = new Uint8Array(audio.frameCount * n * width);
  const view = new DataView(out.buffer);
  const neg = bits === 16 ? 32768 : 8388608;
  const pos = neg - 1;
  let at = 0;
  for (let f = 0; f < audio.frameCount; f++) {
    for (let c = 0; c < n; c++) {
      const raw = audio.channels[c][f] ?? 0;
      const v = Number.isFinite(raw) ? Math.max(-1, Math.min(1, raw)) : 0;
      const s = Math.round(v * (v < 0 ? neg : pos));
      if (bits === 16) view.setInt16(at, s, true);
      else {
        out[at] = s & 0xff;
        out[at + 1] = (s >> 8) & 0xff;
        out[at + 2] = (s >> 16) & 0xff;
      }
      at += width;
    }
  }
  return out;
}

/** Interleaved integer samples: 16-bit or 24-bit, clamped after scaling. */
function writeSamples(w: ByteWriter, audio: AudioAsset, bits: 16 | 24, clampInput: boolean) {
  const n = audio.channels.length;
  for (let f = 0; f < audio.frameCount; f++) {
    for (let c = 0; c < n; c++) {
      let v = audio.channels[c][f] ?? 0;
      if (clampInput) v = Math.max(-1, Math.min(1, v));
      if (bits === 16) {
        w.i16(clamp16(Math.round(v * 32767)) || 0);
      } else {
        const s = Math.max(-8388608, Math.min(8388607, Math.round(v * 8388607))) | 0;
        w.bytes[w.at] = s & 0xff;
        w.bytes[w.at + 1] = (s >> 8) & 0xff;
        w.bytes[w.at + 2] = (s >> 16) & 0xff;
        w.at += 3;
      }
    }
  }
}

/** Processed audio as integer PCM under the canonical 44-byte header; no pad byte. */
export function writePcmWav(audio: AudioAsset, bits: 16 | 24): Uint8Array {
  const dataSize = audio.frameCount * audio.channels.length * (bits / 8);
  const w = new ByteWriter(44 + dataSize);
  canonicalHeader(w, dataSize, audio.sampleRate, audio.channels.length, bits);
  writeSamples(w, audio, bits, false);
  return w.bytes;
}

/** The 16-bit values of the 256 codes of an A-law or µ-law WAV, or nothing. */
function companding(format: number, bits: number): Int16Array | undefined {
  if (bits !== 8) return undefined;
  if (format === WAVE_FORMAT_MULAW) return muLawTable();
  if (format === WAVE_FORMAT_ALAW) return aLawTable();
  return undefined;
}

export interface ExtraChunk {
  id: string;
  bytes: Uint8Array;
}

export interface WavReadResult {
  asset: AudioAsset;
  /** Every chunk but `fmt `, `data`, `fact` and a full `smpl`, in file order. */
  extraChunks: ExtraChunk[];
  /** The sample encoding read: its format code (the extensible form resolved) and width. */
  format: number;
  bitsPerSample: number;
  /** The extensible form's speaker mask; 0 when absent. */
  channelMask: number;
}

/** Why a WAV cannot be read, in the words the readers throw. */
export const WAV_NO_DATA = 'WAV has no data chunk';
export const WAV_DATA_BEFORE_FORMAT = 'WAV has its data before its format';

/**
 * Reads a WAV for conversion; throws on a file that is not one, on one whose samples come
 * before the format that says how to read them, and on an encoding it cannot read (rather than
 * turning it into noise or silence): integer PCM of 8, 16, 24 or 32 bits, float of 32 or 64,
 * A-law and µ-law.
 */
export function readWav(data: ArrayBuffer | ArrayBufferView): WavReadResult {
  const b = asBytes(data);
  if (!isRiffWave(b)) throw new Error('not a RIFF/WAVE file');
  let format = WAVE_FORMAT_PCM;
  let channels = 1;
  let sampleRate = 44100;
  let bits = 16;
  let channelMask = 0;
  let formatSeen = false;
  let dataChunk: Chunk | undefined;
  const extraChunks: ExtraChunk[] = [];
  for (const c of chunks(b)) {
    if (c.id === 'fmt ') {
      if (c.size < 16 || c.body + 16 > b.length) continue;
      formatSeen = true;
      format = u16le(b, c.body);
      channels = u16le(b, c.body + 2);
      sampleRate = u32le(b, c.body + 4);
      bits = u16le(b, c.body + 14);
      if (format === WAVE_FORMAT_EXTENSIBLE && c.size >= 40 && c.body + 26 <= b.length) {
        channelMask = u32le(b, c.body + 20);
        format = u16le(b, c.body + 24);
      }
    } else if (c.id === 'data') {
      if (!formatSeen) throw new Error(WAV_DATA_BEFORE_FORMAT);
      dataChunk = c;
    } else if (c.id === 'smpl' && c.size >= 36) continue;
    else if (c.id !== 'fact') extraChunks.push({ id: c.id, bytes: b.slice(c.body, bodyEnd(b, c)) });
  }
  if (!dataChunk) throw new Error(WAV_NO_DATA);
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const read = sampleReader(view, b, format, bits);
  if (!read) throw new Error(`WAV sample format ${format} at ${bits} bits is not supported`);
  if (channels < 1) throw new Error('WAV declares no channels');
  if (!(sampleRate > 0)) throw new Error('WAV declares no sample rate');
  const start = Math.min(dataChunk.body, b.length);
  const end = bodyEnd(b, dataChunk);
  const width = bits / 8;
  const frameCount = Math.floor((end - start) / (width * channels));
  const out = Array.from({ length: channels }, () => new Float32Array(frameCount));
  for (let f = 0, at = start; f < frameCount; f++) {
    for (let c = 0; c < channels; c++, at += width) out[c][f] = read(at);
  }
  return {
    asset: { sampleRate, frameCount, channels: out },
    extraChunks,
    format,
    bitsPerSample: bits,
    channelMask,
  };
}

function sampleReader(view: DataView, b: Uint8Array, format: number, bits: number) {
  if (format === WAVE_FORMAT_IEEE_FLOAT) {
    if (bits === 32) return (at: number) => view.getFloat32(at, true);
    // Doubles are read too: the float form of the conversion path takes them.
    if (bits === 64) return (at: number) => view.getFloat64(at, true);
    return undefined;
  }
  const g711 = companding(format, bits);
  if (g711) return (at: number) => g711[b[at]] / 32768;
  if (format !== WAVE_FORMAT_PCM) return undefined;
  if (bits === 16) return (at: number) => view.getInt16(at, true) / 32768;
  if (bits === 24)
    return (at: number) => (((b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) << 8) >> 8) / 8388608;
  if (bits === 32) return (at: number) => view.getInt32(at, true) / 2147483648;
  if (bits === 8) return (at: number) => (b[at] - 128) / 128;
  return undefined;
}

export interface WriteWavOptions {
  bitDepth?: 16 | 24;
  /** Writes a `smpl` chunk with this MIDI unity note. */
  rootNote?: number;
  extraChunks?: readonly ExtraChunk[];
}

const padded = (n: number) => n + (n & 1);

/** A WAV of the asset with optional root note and extra chunks, every odd body padded. */
export function writeWav(asset: AudioAsset, options: WriteWavOptions = {}): Uint8Array {
  const bits = options.bitDepth === 16 || options.bitDepth === undefined ? 16 : 24;
  const channels = asset.channels.length;
  const dataSize = asset.frameCount * channels * (bits / 8);
  const extras = options.extraChunks ?? [];
  const hasRoot = typeof options.rootNote === 'number';
  let size = 4 + 8 + 16 + (hasRoot ? 8 + 36 : 0) + 8 + padded(dataSize);
  for (const e of extras) size += 8 + padded(e.bytes.length);
  const w = new ByteWriter(8 + size);
  const block = channels * (bits / 8);
  w.text('RIFF').u32(size).text('WAVE');
  w.text('fmt ').u32(16).u16(WAVE_FORMAT_PCM).u16(channels).u32(asset.sampleRate);
  w.u32(asset.sampleRate * block)
    .u16(block)
    .u16(bits);
  if (hasRoot) writeSmpl(w, options.rootNote!);
  for (const e of extras) {
    w.text(e.id.padEnd(4, ' ').slice(0, 4)).u32(e.bytes.length).raw(e.bytes);
    w.skip(e.bytes.length & 1);
  }
  w.text('data').u32(dataSize);
  writeSamples(w, asset, bits, true);
  return w.bytes;
}

/** A 36-byte `smpl` chunk: all zero but the MIDI unity note. */
export function writeSmpl(w: ByteWriter, rootNote: number): void {
  w.text('smpl').u32(36).skip(12).u32(rootNote).skip(20);
}

export interface WavSamplerChunk {
  midiNote: number;
  loopStartFrames: number;
  loopEndFrames: number;
  hasLoopData: boolean;
}

/** The root note and first loop of a WAV's `smpl` chunk; -1 for what is absent. */
export function readWavSamplerChunk(data: ArrayBuffer | ArrayBufferView): WavSamplerChunk {
  const b = asBytes(data);
  const result = { midiNote: -1, loopStartFrames: -1, loopEndFrames: -1, hasLoopData: false };
  if (fourCC(b, 0) !== 'RIFF') return result;
  for (const c of chunks(b, { needBody: true })) {
    if (c.id !== 'smpl') continue;
    const fits = (n: number) => c.size >= n && c.body + n <= b.length;
    if (fits(16)) result.midiNote = u32le(b, c.body + 12);
    if (fits(32) && u32le(b, c.body + 28) > 0 && fits(60)) {
      result.loopStartFrames = u32le(b, c.body + 44);
      result.loopEndFrames = u32le(b, c.body + 48);
      result.hasLoopData = true;
    }
    break;
  }
  return result;
}

/** What reading a file needs: a size and byte ranges (a File or Blob fits). */
export interface ByteSource {
  readonly size: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

const HEADER_WINDOW = 1 << 20;

/** The playing time of an integer PCM WAV from its header alone, or nothing. */
export async function wavDurationFromHeader(file: ByteSource): Promise<number | undefined> {
  try {
    const head = await file.slice(0, Math.min(file.size, HEADER_WINDOW)).arrayBuffer();
    const h = parseWavFile(head);
    if (!h) return undefined;
    const frameBytes = h.channels * Math.ceil(h.bitsPerSample / 8);
    if (frameBytes <= 0 || h.sampleRate <= 0) return undefined;
    const bytes = Math.max(0, Math.min(h.dataSize, file.size - h.dataStart));
    return Math.floor(bytes / frameBytes) / h.sampleRate;
  } catch {
    return undefined;
  }
}
