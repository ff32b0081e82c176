// Byte readers and the RIFF chunk walker every WAV reader shares. Declared sizes come from the
// file and are never trusted: a chunk may claim more bytes than the buffer holds, so callers
// clamp every body they read to `bytes.length`.

export const fourCC = (b: Uint8Array, at: number): string =>
  at + 4 <= b.length ? String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]) : '';

export const u16le = (b: Uint8Array, at: number): number => b[at] | (b[at + 1] << 8);
export const u32le = (b: Uint8Array, at: number): number =>
  (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
export const u16be = (b: Uint8Array, at: number): number => (b[at] << 8) | b[at + 1];
export const u32be = (b: Uint8Array, at: number): number =>
  ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;

export function asBytes(data: ArrayBuffer | ArrayBufferView): Uint8Array {
  return data instanceof Uint8Array
    ? data
    : ArrayBuffer.isView(data)
      ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
      : new Uint8Array(data);
}

export const isRiffWave = (b: Uint8Array): boolean =>
  fourCC(b, 0) === 'RIFF' && fourCC(b, 8) === 'WAVE';

export interface Chunk {
  id: string;
  /** Offset of the chunk's 8-byte header. */
  offset: number;
  /** Offset of the first body byte. */
  body: number;
  /** The declared body size, which may run past the buffer. */
  size: number;
}

export interface WalkOptions {
  /** First chunk header (12, after "RIFF", size, "WAVE", by default). */
  from?: number;
  /** Where the walk stops (the buffer's end by default, never past it). */
  end?: number;
  /** Big-endian sizes (AIFF). */
  bigEndian?: boolean;
  /** Only while more than a header remains, so a bare header at the very end is not a chunk. */
  needBody?: boolean;
}

/** The chunks from `from` to `end`, each advancing past its body and the pad byte of an odd size. */
export function* chunks(b: Uint8Array, options: WalkOptions = {}): Generator<Chunk> {
  const end = Math.min(options.end ?? b.length, b.length);
  const read = options.bigEndian ? u32be : u32le;
  let at = options.from ?? 12;
  while (options.needBody ? at + 8 < end : at + 8 <= end) {
    const size = read(b, at + 4);
    yield { id: fourCC(b, at), offset: at, body: at + 8, size };
    at += 8 + size + (size & 1);
  }
}

/** The first chunk with the id, or nothing. */
export function findChunk(b: Uint8Array, id: string, options: WalkOptions = {}): Chunk | undefined {
  for (const c of chunks(b, options)) if (c.id === id) return c;
  return undefined;
}

/** The body's end, cut at the buffer's end. */
export const bodyEnd = (b: Uint8Array, c: Chunk): number => Math.min(c.body + c.size, b.length);

/** Sub-chunks of a `LIST` chunk of the given type ("INFO"), or none. */
export function listChunks(b: Uint8Array, list: Chunk, type: string): Generator<Chunk> | [] {
  if (list.id !== 'LIST' || fourCC(b, list.body) !== type) return [];
  return chunks(b, { from: list.body + 4, end: list.body + list.size });
}

/** A little-endian writer over a fixed-size buffer. */
export class ByteWriter {
  readonly bytes: Uint8Array;
  readonly view: DataView;
  at = 0;

  constructor(size: number) {
    this.bytes = new Uint8Array(size);
    this.view = new DataView(this.bytes.buffer);
  }

  text(s: string): this {
    for (let i = 0; i < s.length; i++) this.bytes[this.at++] = s.charCodeAt(i) & 0xff;
    return this;
  }
  u16(v: number, big = false): this {
    this.view.setUint16(this.at, v, !big);
    this.at += 2;
    return this;
  }
  i16(v: number, big = false): this {
    this.view.setInt16(this.at, v, !big);
    this.at += 2;
    return this;
  }
  u32(v: number, big = false): this {
    this.view.setUint32(this.at, v >>> 0, !big);
    this.at += 4;
    return this;
  }
  raw(data: Uint8Array): this {
    this.bytes.set(data, this.at);
    this.at += data.length;
    return this;
  }
  skip(n: number): this {
    this.at += n;
    return this;
  }
}
