// The simulated sampler's own reading and writing of frames. Written apart from the
// interface's codec on purpose: both are checked against the same golden vectors, so a
// misreading of the protocol cannot cancel itself out.

/** Seven-bit encoding as the device does it: per group of 7, a byte of high bits first. */
export function encodeSevenBit(bytes: ArrayLike<number>): number[] {
  const out: number[] = [];
  let group: number[] = [];
  const flush = () => {
    let highBits = 0;
    group.forEach((b, position) => {
      if (b >= 0x80) highBits += 2 ** position;
    });
    out.push(highBits);
    for (const b of group) out.push(b % 0x80);
    group = [];
  };
  for (let i = 0; i < bytes.length; i++) {
    group.push(bytes[i]);
    if (group.length === 7) flush();
  }
  if (group.length > 0) flush();
  return out;
}

export function decodeSevenBit(packed: ArrayLike<number>): number[] {
  const out: number[] = [];
  let highBits = 0;
  for (let i = 0; i < packed.length; i++) {
    const position = i % 8;
    if (position === 0) {
      highBits = packed[i];
      continue;
    }
    const high = Math.floor(highBits / 2 ** (position - 1)) % 2;
    out.push((packed[i] % 0x80) + high * 0x80);
  }
  return out;
}

export const TE_ID = [0x00, 0x20, 0x76];

export interface ParsedRequest {
  deviceId: number;
  session1: number;
  session2: number;
  counter: number;
  command: number;
  /** The command's argument bytes, unpacked. */
  args: number[];
}

/** A request frame, or null for anything that is not one. */
export function parseRequestFrame(frame: ArrayLike<number>): ParsedRequest | null {
  const n = frame.length;
  if (n < 10 || frame[0] !== 0xf0 || frame[n - 1] !== 0xf7) return null;
  if (frame[1] !== TE_ID[0] || frame[2] !== TE_ID[1] || frame[3] !== TE_ID[2]) return null;
  const packed: number[] = [];
  for (let i = 9; i < n - 1; i++) packed.push(frame[i]);
  return {
    deviceId: frame[4],
    session1: frame[5],
    session2: frame[6],
    counter: frame[7],
    command: frame[8],
    args: decodeSevenBit(packed),
  };
}

export interface ReplyHeader {
  deviceId: number;
  session1: number;
  /** The request's session2: the reply carries it exclusive-or 64. */
  session2: number;
  counter: number;
}

/** A reply frame: two plain bytes (an echo and the status), then the packed body. */
export function buildReplyFrame(
  header: ReplyHeader,
  echo: number,
  status: number,
  body: ArrayLike<number>,
): Uint8Array {
  return Uint8Array.from([
    0xf0,
    ...TE_ID,
    header.deviceId,
    header.session1,
    header.session2 ^ 0x40,
    header.counter,
    echo,
    status,
    ...encodeSevenBit(body),
    0xf7,
  ]);
}

/** The same, from the whole reply payload (for replies cut short on purpose). */
export function buildReplyFrameFromPayload(header: ReplyHeader, payload: number[]): Uint8Array {
  const plain = payload.slice(0, 2);
  return Uint8Array.from([
    0xf0,
    ...TE_ID,
    header.deviceId,
    header.session1,
    header.session2 ^ 0x40,
    header.counter,
    ...plain,
    ...encodeSevenBit(payload.slice(2)),
    0xf7,
  ]);
}

export function be16(bytes: ArrayLike<number>, at: number): number {
  return bytes[at] * 256 + bytes[at + 1];
}

export function be32(bytes: ArrayLike<number>, at: number): number {
  return ((bytes[at] * 256 + bytes[at + 1]) * 256 + bytes[at + 2]) * 256 + bytes[at + 3];
}

export function toBe16(value: number): number[] {
  return [Math.floor(value / 256) % 256, value % 256];
}

export function toBe32(value: number): number[] {
  return [
    Math.floor(value / 16_777_216) % 256,
    Math.floor(value / 65_536) % 256,
    Math.floor(value / 256) % 256,
    value % 256,
  ];
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export function utf8(text: string): number[] {
  return Array.from(encoder.encode(text));
}

/** Text up to a NUL; `next` is the index after the NUL (or the end). */
export function cString(bytes: number[], at: number): { text: string; next: number } {
  const nul = bytes.indexOf(0, at);
  const end = nul < 0 ? bytes.length : nul;
  return {
    text: decoder.decode(Uint8Array.from(bytes.slice(at, end))),
    next: nul < 0 ? end : end + 1,
  };
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** CRC-32 (IEEE), as the device computes it over a sound's audio. */
export function crc32(bytes: Uint8Array): number {
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

/**
 * How many body bytes after `headerBytes` a reply can carry so that the whole frame, packed,
 * still fits one chunk.
 */
export function replyRoom(chunkSize: number, headerBytes: number): number {
  let body = 0;
  // Frame: 8 header bytes, 2 plain bytes, the packed body, F7.
  while (11 + packedSize(headerBytes + body + 1) <= chunkSize) body++;
  return body;
}

function packedSize(n: number): number {
  return n + Math.ceil(n / 7);
}
