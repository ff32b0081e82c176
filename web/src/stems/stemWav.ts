// Stem WAV files as the results view, the saves, the exports and the instrumental read them: a
// strict reader with its own refusal texts (a stem file cut short must fail, never save as
// silence), conversion to the result's bit depth, the sum of every stem but vocals and the
// thumbnails. A 15-minute stem is over 300 MB as 32-bit float, so everything here works through
// a `PieceReader` a block of frames at a time and never holds a whole stem as floats.
import type { AudioAsset } from '../audio/asset';
import { asBytes, chunks, fourCC, u16le, u32le } from '../audio/riff';
import { writePcmWav } from '../audio/wav';
import type { PieceReader } from '../platform/files';

export type { PieceReader };

export interface StemAudio extends AudioAsset {
  format: number;
  bits: number;
}

export interface StemFormat {
  format: number;
  bits: number;
  channelCount: number;
  sampleRate: number;
  /** Offset of the first sample. */
  dataStart: number;
  /** Whole frames present in the file (the declared data size, clamped to the file's size). */
  frameCount: number;
}

/** Frames decoded per block: 256 KiB of stereo float. */
export const BLOCK_FRAMES = 32_768;
/** The fmt and data chunk headers must lie within this much of the file's start. */
const HEADER_BYTES = 64 * 1024;

/** A reader over bytes already in memory (a library entry, a test's file). */
export function bytesReader(bytes: Uint8Array): PieceReader {
  let at = 0;
  return {
    size: bytes.length,
    read: async (max) => {
      const part =
        at === 0 && max >= bytes.length
          ? bytes
          : bytes.subarray(at, Math.min(bytes.length, at + max));
      at += part.length;
      return part;
    },
    close: async () => {},
  };
}

/** The rest of a reader's bytes in one array (one allocation, never a copy of a copy). */
export async function readAll(reader: PieceReader): Promise<Uint8Array> {
  const first = await reader.read(reader.size);
  if (first.length === reader.size) return first;
  const out = new Uint8Array(reader.size);
  out.set(first);
  let got = first.length;
  while (got < reader.size) {
    const part = await reader.read(reader.size - got);
    if (part.length === 0) throw new Error(`Short read: expected ${reader.size} bytes, got ${got}`);
    out.set(part, got);
    got += part.length;
  }
  return out;
}

/** The file's first bytes, as many as the header may take (a reader may hand out less a call). */
async function readHead(reader: PieceReader): Promise<Uint8Array> {
  const want = Math.min(reader.size, HEADER_BYTES);
  const first = await reader.read(want);
  if (first.length >= want || first.length === 0) return first;
  const head = new Uint8Array(want);
  head.set(first);
  let got = first.length;
  while (got < want) {
    const part = await reader.read(want - got);
    if (part.length === 0) break;
    head.set(part, got);
    got += part.length;
  }
  return head.subarray(0, got);
}

/** Reads the header of a stem file from its first bytes; `wide` also takes 8- and 32-bit PCM. */
export function stemFormat(head: Uint8Array, fileSize: number, wide = false): StemFormat {
  const b = asBytes(head);
  if (b.length < 44 || fourCC(b, 0) !== 'RIFF' || fourCC(b, 8) !== 'WAVE')
    throw new Error('Not a WAV file');
  let format = 0;
  let channelCount = 0;
  let sampleRate = 0;
  let bits = 0;
  let data: { start: number; size: number } | null = null;
  for (const c of chunks(b)) {
    if (c.id === 'fmt ') {
      if (c.size < 16 || c.body + c.size > b.length) throw new Error('WAV fmt chunk is truncated');
      format = u16le(b, c.body);
      channelCount = u16le(b, c.body + 2);
      sampleRate = u32le(b, c.body + 4);
      bits = u16le(b, c.body + 14);
      if (format === 65534 && c.size >= 40) format = u16le(b, c.body + 24);
    } else if (c.id === 'data') {
      data = { start: c.body, size: c.size };
      break;
    }
  }
  if (!data || channelCount === 0 || sampleRate === 0)
    throw new Error('WAV file has no audio data');
  const ok =
    (format === 3 && bits === 32) ||
    (format === 1 && (bits === 16 || bits === 24 || (wide && (bits === 8 || bits === 32))));
  if (!ok) throw new Error(`Unsupported WAV format (tag ${format}, ${bits}-bit)`);
  const bytes = Math.max(0, Math.min(fileSize, data.start + data.size) - data.start);
  const frameCount = Math.floor(bytes / ((bits / 8) * channelCount));
  return { format, bits, channelCount, sampleRate, dataStart: data.start, frameCount };
}

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/**
 * The interleaved samples of a block of whole frames as floats: a view of the bytes themselves
 * for aligned float data, else decoded into `scratch` (grown when too small).
 */
function blockSamples(f: StemFormat, bytes: Uint8Array, scratch: { buf: Float32Array }) {
  const width = f.bits / 8;
  const count = Math.floor(bytes.length / width);
  if (f.format === 3 && littleEndian && bytes.byteOffset % 4 === 0)
    return new Float32Array(bytes.buffer, bytes.byteOffset, count);
  if (scratch.buf.length < count) scratch.buf = new Float32Array(count);
  const out = scratch.buf;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (f.format === 3) for (let i = 0; i < count; i++) out[i] = view.getFloat32(i * 4, true);
  else if (width === 2) for (let i = 0; i < count; i++) out[i] = view.getInt16(i * 2, true) / 32768;
  else if (width === 3)
    for (let i = 0, p = 0; i < count; i++, p += 3)
      out[i] = (((bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16)) << 8) >> 8) / 8388608;
  else if (width === 1) for (let i = 0; i < count; i++) out[i] = (bytes[i] - 128) / 128;
  else for (let i = 0; i < count; i++) out[i] = view.getInt32(i * 4, true) / 2147483648;
  return out.subarray(0, count);
}

/** Adds (or writes) the interleaved samples of whole frames into one array per channel. */
function decodeFrames(
  f: StemFormat,
  bytes: Uint8Array,
  out: Float32Array[],
  at: number,
  add: boolean,
  scratch: { buf: Float32Array } = { buf: new Float32Array(0) },
): void {
  const samples = blockSamples(f, bytes, scratch);
  const n = f.channelCount;
  const frames = Math.floor(samples.length / n);
  for (let c = 0; c < Math.min(n, out.length); c++) {
    const dst = out[c];
    if (add) for (let i = 0, p = c; i < frames; i++, p += n) dst[at + i] += samples[p];
    else for (let i = 0, p = c; i < frames; i++, p += n) dst[at + i] = samples[p];
  }
}

/** A stem file read a block of whole frames at a time. */
export class StemStream {
  private pending: Uint8Array;
  private framesLeft: number;
  private readonly scratch = { buf: new Float32Array(0) };

  private constructor(
    private readonly reader: PieceReader,
    readonly format: StemFormat,
    head: Uint8Array,
  ) {
    this.pending = head.subarray(format.dataStart);
    this.framesLeft = format.frameCount;
  }

  static async open(reader: PieceReader, wide = false): Promise<StemStream> {
    try {
      const head = await readHead(reader);
      return new StemStream(reader, stemFormat(head, reader.size, wide), head);
    } catch (e) {
      await reader.close();
      throw e;
    }
  }

  get frameBytes(): number {
    return (this.format.bits / 8) * this.format.channelCount;
  }

  /** The bytes of the next frames, at most `max` of them; empty at the end. */
  async next(max: number): Promise<Uint8Array> {
    const frames = Math.min(max, this.framesLeft);
    const want = frames * this.frameBytes;
    if (want === 0) return new Uint8Array(0);
    let out: Uint8Array;
    if (this.pending.length >= want) {
      out = this.pending.subarray(0, want);
      this.pending = this.pending.subarray(want);
    } else {
      out = new Uint8Array(want);
      out.set(this.pending);
      let got = this.pending.length;
      this.pending = new Uint8Array(0);
      while (got < want) {
        const part = await this.reader.read(want - got);
        if (part.length === 0) throw new Error('The stem file is cut short');
        out.set(part, got);
        got += part.length;
      }
    }
    this.framesLeft -= frames;
    return out;
  }

  /** The next frames decoded into `out` (one array per channel) from `at`, added when `add`. */
  async decodeNext(out: Float32Array[], at: number, max: number, add = false): Promise<number> {
    const bytes = await this.next(max);
    decodeFrames(this.format, bytes, out, at, add, this.scratch);
    return bytes.length / this.frameBytes;
  }

  close(): Promise<void> {
    return this.reader.close();
  }
}

/** The whole file as floats: for checks of what was written, never for a whole song. */
export function readStemWav(data: Uint8Array): StemAudio {
  const f = stemFormat(data, data.length);
  const channels = Array.from({ length: f.channelCount }, () => new Float32Array(f.frameCount));
  decodeFrames(
    f,
    data.subarray(f.dataStart, f.dataStart + f.frameCount * (f.bits / 8) * f.channelCount),
    channels,
    0,
    false,
  );
  return {
    sampleRate: f.sampleRate,
    frameCount: f.frameCount,
    channels,
    format: f.format,
    bits: f.bits,
  };
}

function clampInPlace(channels: Float32Array[], frames: number): void {
  for (const ch of channels)
    for (let i = 0; i < frames; i++) {
      const v = ch[i];
      ch[i] = Number.isFinite(v) ? Math.max(-1, Math.min(1, v)) : 0;
    }
}

/** A PCM WAV of `frameCount` frames, filled a block at a time by `fill` (clamped as written). */
async function writeInBlocks(
  o: { sampleRate: number; channelCount: number; frameCount: number; bitDepth: 16 | 24 },
  fill: (channels: Float32Array[], frames: number) => Promise<void>,
): Promise<Uint8Array> {
  const { sampleRate, channelCount, frameCount, bitDepth } = o;
  const frameBytes = channelCount * (bitDepth / 8);
  const header = writePcmWav(
    {
      sampleRate,
      frameCount: 0,
      channels: Array.from({ length: channelCount }, () => new Float32Array(0)),
    },
    bitDepth,
  );
  const out = new Uint8Array(44 + frameCount * frameBytes);
  out.set(header);
  const view = new DataView(out.buffer);
  view.setUint32(4, out.length - 8, true);
  view.setUint32(40, frameCount * frameBytes, true);
  const block = Array.from({ length: channelCount }, () => new Float32Array(BLOCK_FRAMES));
  for (let at = 0; at < frameCount; at += BLOCK_FRAMES) {
    const frames = Math.min(BLOCK_FRAMES, frameCount - at);
    for (const ch of block) ch.fill(0);
    await fill(block, frames);
    clampInPlace(block, frames);
    const pcm = writePcmWav(
      { sampleRate, frameCount: frames, channels: block.map((ch) => ch.subarray(0, frames)) },
      bitDepth,
    );
    out.set(pcm.subarray(44), 44 + at * frameBytes);
  }
  return out;
}

/** The file at the bit depth: a PCM file of that depth unchanged, anything else re-encoded. */
export async function convertStem(reader: PieceReader, bitDepth: 16 | 24): Promise<Uint8Array> {
  const head = await readHead(reader);
  let f: StemFormat;
  try {
    f = stemFormat(head, reader.size);
  } catch (e) {
    await reader.close();
    throw e;
  }
  const rest = bytesReaderAfter(head, reader);
  if (f.format === 1 && f.bits === bitDepth) {
    if (head.length === reader.size) {
      await reader.close();
      return head;
    }
    try {
      return await readAll(rest);
    } finally {
      await reader.close();
    }
  }
  const s = await StemStream.open(rest);
  try {
    return await writeInBlocks(
      {
        sampleRate: f.sampleRate,
        channelCount: f.channelCount,
        frameCount: f.frameCount,
        bitDepth,
      },
      async (block, frames) => void (await s.decodeNext(block, 0, frames)),
    );
  } finally {
    await s.close();
  }
}

/** `reader` again from its start, its first bytes (`head`) already taken out of it. */
function bytesReaderAfter(head: Uint8Array, reader: PieceReader): PieceReader {
  let first: Uint8Array | null = head;
  return {
    size: reader.size,
    read: async (max) => {
      if (first && first.length > 0) {
        const part = first.subarray(0, max);
        first = first.subarray(part.length);
        return part;
      }
      return reader.read(max);
    },
    close: () => reader.close(),
  };
}

/** Every stem but vocals summed sample by sample over the longest, a block at a time. */
export async function mixInstrumental(
  stems: { key: string; open: () => Promise<PieceReader> }[],
  bitDepth: 16 | 24,
): Promise<Uint8Array> {
  const parts: StemStream[] = [];
  try {
    // One after another, so a failed open closes what is already open.
    for (const s of stems.filter((x) => x.key !== 'vocals'))
      parts.push(await StemStream.open(await s.open()));
    if (parts.length === 0) throw new Error('Nothing to mix');
    const { sampleRate, channelCount } = parts[0].format;
    if (
      parts.some(
        (p) => p.format.sampleRate !== sampleRate || p.format.channelCount !== channelCount,
      )
    )
      throw new Error('Stems disagree on sample rate or channel count');
    const frameCount = Math.max(...parts.map((p) => p.format.frameCount));
    return await writeInBlocks(
      { sampleRate, channelCount, frameCount, bitDepth },
      async (block, frames) => {
        for (const p of parts) await p.decodeNext(block, 0, frames, true);
      },
    );
  } finally {
    for (const p of parts) await p.close();
  }
}

/** Folds frames into (min, max) pairs per column, the columns spread over the whole file. */
export class ThumbnailFolder {
  readonly pairs: Float32Array;
  private col = 0;
  private frame = 0;

  constructor(
    private readonly frameCount: number,
    private readonly columns = 800,
  ) {
    this.pairs = new Float32Array(columns * 2);
  }

  private from(c: number): number {
    return Math.floor((c * this.frameCount) / this.columns);
  }

  private to(c: number): number {
    return Math.max(this.from(c) + 1, Math.floor(((c + 1) * this.frameCount) / this.columns));
  }

  private readonly scratch = { buf: new Float32Array(0) };

  /** The next frames' bytes of a stream of this format. */
  add(f: StemFormat, bytes: Uint8Array): void {
    const n = f.channelCount;
    const samples = blockSamples(f, bytes, this.scratch);
    const frames = Math.floor(samples.length / n);
    const out = this.pairs;
    if (this.frameCount >= this.columns) {
      // Columns of one or more frames each, side by side: fold each run of a column at once.
      for (let i = 0; i < frames && this.col < this.columns;) {
        const c = this.col;
        const end = Math.min(frames, i + (this.to(c) - this.frame));
        let lo = out[c * 2];
        let hi = out[c * 2 + 1];
        for (let p = i * n, last = end * n; p < last; p++) {
          const v = samples[p];
          if (v < lo) lo = v;
          else if (v > hi) hi = v;
        }
        out[c * 2] = lo;
        out[c * 2 + 1] = hi;
        this.frame += end - i;
        i = end;
        if (this.frame >= this.to(c)) this.col++;
      }
      return;
    }
    for (let i = 0, p = 0; i < frames; i++, this.frame++) {
      let lo = 0;
      let hi = 0;
      for (let c = 0; c < n; c++, p++) {
        const v = samples[p];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      while (this.col < this.columns && this.to(this.col) <= this.frame) this.col++;
      // With fewer frames than columns, one frame fills several columns.
      for (let c = this.col; c < this.columns && this.from(c) <= this.frame; c++) {
        if (lo < out[c * 2]) out[c * 2] = lo;
        if (hi > out[c * 2 + 1]) out[c * 2 + 1] = hi;
      }
    }
  }
}

/** 800 (min, max) pairs over all channels, read a block at a time; a bad file gives flat pairs. */
export async function stemThumbnail(
  open: () => Promise<PieceReader>,
  columns = 800,
): Promise<Float32Array> {
  let s: StemStream;
  try {
    s = await StemStream.open(await open(), true);
  } catch {
    return new Float32Array(columns * 2);
  }
  const folder = new ThumbnailFolder(s.format.frameCount, columns);
  try {
    for (;;) {
      const bytes = await s.next(BLOCK_FRAMES);
      if (bytes.length === 0) break;
      folder.add(s.format, bytes);
    }
    return folder.pairs;
  } catch {
    return new Float32Array(columns * 2);
  } finally {
    await s.close();
  }
}

/** Decodes a stem into an audio buffer the context makes, a block at a time. */
export async function decodeStem(
  reader: PieceReader,
  ctx: { createBuffer(channels: number, frames: number, rate: number): AudioBuffer },
): Promise<AudioBuffer> {
  const s = await StemStream.open(reader);
  try {
    const f = s.format;
    const buffer = ctx.createBuffer(f.channelCount, Math.max(1, f.frameCount), f.sampleRate);
    const block = Array.from({ length: f.channelCount }, () => new Float32Array(BLOCK_FRAMES));
    for (let at = 0; at < f.frameCount;) {
      const got = await s.decodeNext(block, 0, BLOCK_FRAMES);
      if (got === 0) break;
      block.forEach((ch, c) => buffer.copyToChannel(ch.subarray(0, got), c, at));
      at += got;
    }
    return buffer;
  } finally {
    await s.close();
  }
}
