// The interface's one WAV module: header parsing, conversion of every common sample encoding to
// the 16-bit form the samplers take, the 5.1/7.1 downmix, and the WAV writers. Readers of files
// from outside log one line and return nothing rather than throw, and never read past the
// buffer: a chunk that claims more bytes than the file holds is cut at the file's end.
import { log } from '../platform/log';
import type { AudioAsset } from './asset';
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
  if (!(pcm || float) || channels < 1) return undefined;
  const frames = Math.floor((end - start) / (width * channels));
  const out = new Int16Array(frames * channels);
  for (let i = 0, at = start; i < out.length; i++, at += width) {
    let v: number;
    if (float) {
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

// Speaker-mask layouts the downmix knows.
const LAYOUT_5_1 = 63;
const LAYOUT_7_1_SDDS = 255;
const LAYOUT_7_1_MAIN = 1599;
const A = 0.7071067811865476;
const B = 0.5;

type Layout = '5.1' | '7.1_SDDS' | '7.1_MAIN' | 'parity';

function layoutOf(channels: number, mask: number): Layout {
  if (mask !== 0) {
    if (mask === LAYOUT_5_1 && channels === 6) return '5.1';
    if (mask === LAYOUT_7_1_SDDS && channels === 8) return '7.1_SDDS';
    if (mask === LAYOUT_7_1_MAIN && channels === 8) return '7.1_MAIN';
    log(
      'warn',
      `[downmixS16ToStereo] Unrecognised channel mask 0x${mask.toString(16)} for ${channels}ch — using parity-split fallback`,
    );
    return 'parity';
  }
  if (channels === 6) {
    log(
      'warn',
      '[downmixS16ToStereo] 6ch WAV with no channel mask — assuming 5.1 layout (ch3=LFE)',
    );
    return '5.1';
  }
  if (channels === 8) {
    log(
      'warn',
      '[downmixS16ToStereo] 8ch WAV with no channel mask — assuming 7.1 main layout (ch6=SL, ch7=SR)',
    );
    return '7.1_MAIN';
  }
  return 'parity';
}

/** Interleaved 16-bit samples of any channel count as interleaved stereo. */
export function downmixS16ToStereo(
  samples: Int16Array,
  channels: number,
  channelMask: number,
): Int16Array {
  if (channels <= 2) return samples;
  const layout = layoutOf(channels, channelMask >>> 0);
  const frames = Math.floor(samples.length / channels);
  const out = new Int16Array(frames * 2);
  const evens = Math.ceil(channels / 2);
  const odds = Math.floor(channels / 2);
  for (let f = 0; f < frames; f++) {
    const c = (i: number) => samples[f * channels + i];
    let left = 0;
    let right = 0;
    if (layout === 'parity') {
      for (let i = 0; i < channels; i++) {
        if (i % 2 === 0) left += c(i);
        else right += c(i);
      }
      left /= evens;
      right /= odds;
    } else {
      left = c(0) + A * c(2) + A * c(4) + B * c(3);
      right = c(1) + A * c(2) + A * c(5) + B * c(3);
      if (layout !== '5.1') {
        left += A * c(6);
        right += A * c(7);
      }
    }
    out[f * 2] = clamp16(Math.round(left));
    out[f * 2 + 1] = clamp16(Math.round(right));
  }
  return out;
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

export interface ExtraChunk {
  id: string;
  bytes: Uint8Array;
}

export interface WavReadResult {
  asset: AudioAsset;
  /** Every chunk but `fmt `, `data`, `fact` and a full `smpl`, in file order. */
  extraChunks: ExtraChunk[];
}

/** Reads a WAV for conversion; throws on a file that is not one. */
export function readWav(data: ArrayBuffer | ArrayBufferView): WavReadResult {
  const b = asBytes(data);
  if (!isRiffWave(b)) throw new Error('not a RIFF/WAVE file');
  let format = WAVE_FORMAT_PCM;
  let channels = 1;
  let sampleRate = 44100;
  let bits = 16;
  let dataChunk: Chunk | undefined;
  const extraChunks: ExtraChunk[] = [];
  for (const c of chunks(b)) {
    if (c.id === 'fmt ') {
      if (c.size < 16 || c.body + 16 > b.length) continue;
      format = u16le(b, c.body);
      channels = u16le(b, c.body + 2);
      sampleRate = u32le(b, c.body + 4);
      bits = u16le(b, c.body + 14);
      if (format === WAVE_FORMAT_EXTENSIBLE && c.size >= 40 && c.body + 26 <= b.length)
        format = u16le(b, c.body + 24);
    } else if (c.id === 'data') dataChunk = c;
    else if (c.id === 'smpl' && c.size >= 36) continue;
    else if (c.id !== 'fact') extraChunks.push({ id: c.id, bytes: b.slice(c.body, bodyEnd(b, c)) });
  }
  if (!dataChunk) throw new Error('WAV has no data chunk');
  const start = Math.min(dataChunk.body, b.length);
  const end = bodyEnd(b, dataChunk);
  const width = Math.ceil(bits / 8);
  const frameCount = channels > 0 && width > 0 ? Math.floor((end - start) / (width * channels)) : 0;
  const out = Array.from({ length: channels }, () => new Float32Array(frameCount));
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const read = sampleReader(view, format, bits);
  if (read) {
    for (let f = 0, at = start; f < frameCount; f++) {
      for (let c = 0; c < channels; c++, at += width) out[c][f] = read(at);
    }
  }
  return { asset: { sampleRate, frameCount, channels: out }, extraChunks };
}

function sampleReader(view: DataView, format: number, bits: number) {
  if (format === WAVE_FORMAT_IEEE_FLOAT && bits === 32)
    return (at: number) => view.getFloat32(at, true);
  // Doubles are read too: the float form of the conversion path takes them.
  if (format === WAVE_FORMAT_IEEE_FLOAT && bits === 64)
    return (at: number) => view.getFloat64(at, true);
  if (bits === 16) return (at: number) => view.getInt16(at, true) / 32768;
  if (bits === 24)
    return (at: number) =>
      (((view.getUint8(at) | (view.getUint8(at + 1) << 8) | (view.getUint8(at + 2) << 16)) << 8) >>
        8) /
      8388608;
  if (bits === 32) return (at: number) => view.getInt32(at, true) / 2147483648;
  if (bits === 8) return (at: number) => (view.getUint8(at) - 128) / 128;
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
