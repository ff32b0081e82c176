// The samplers' System Exclusive frames: 7-bit packing, request frames and reply payloads.

export const SYSEX_START = 0xf0;
export const SYSEX_END = 0xf7;
export const MANUFACTURER_ID = [0x00, 0x20, 0x76] as const;
export const SESSION1 = 64;
export const SESSION2 = 121;
/** session2 sent for the project switch. */
export const SESSION2_PROJECT_SWITCH = 124;
/** Byte 5 of a frame in which the device reports an internal error. */
export const INTERNAL_ERROR_MARK = 0x33;

export const CMD_GREETING = 1;
export const CMD_FILE = 5;

export const IDENTITY_REQUEST = Uint8Array.of(0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7);

export interface SysexHeader {
  session1: number;
  session2: number;
  messageCounter: number;
}

/** Packed length of n argument bytes: one top-bits byte per group of up to seven. */
export function packedLength(n: number): number {
  return n + Math.ceil(n / 7);
}

export function pack7Bit(data: ArrayLike<number>): Uint8Array {
  const n = data.length;
  const out = new Uint8Array(packedLength(n));
  let o = 0;
  for (let i = 0; i < n; i += 7) {
    const end = Math.min(i + 7, n);
    const top = o++;
    let bits = 0;
    for (let j = i; j < end; j++) {
      const b = data[j];
      bits |= ((b >> 7) & 1) << (j - i);
      out[o++] = b & 0x7f;
    }
    out[top] = bits;
  }
  return out;
}

export function unpack7Bit(data: ArrayLike<number>, start = 0, end = data.length): Uint8Array {
  const m = Math.max(0, end - start);
  const out = new Uint8Array(Math.ceil((m * 7) / 8));
  let o = 0;
  for (let i = start; i < end; i += 8) {
    const bits = data[i];
    const last = Math.min(i + 8, end);
    for (let j = i + 1; j < last; j++) {
      out[o++] = (data[j] & 0x7f) | (((bits >> (j - i - 1)) & 1) << 7);
    }
  }
  return o === out.length ? out : out.subarray(0, o);
}

const utf8 = new TextDecoder('utf-8');
const utf8Encoder = new TextEncoder();

export function encodeUtf8(text: string): Uint8Array {
  return utf8Encoder.encode(text);
}

export function decodeUtf8(bytes: Uint8Array): string {
  return utf8.decode(bytes);
}

/** Text from `start` to the first 0 byte or the end; `used` counts a terminator even if missing. */
export function readCString(data: Uint8Array, start: number): { text: string; used: number } {
  let end = start;
  while (end < data.length && data[end] !== 0) end++;
  return { text: utf8.decode(data.subarray(start, end)), used: end - start + 1 };
}

/** A request frame: header, payload (command byte and packed arguments), end byte. */
export function buildSysexMessage(
  payload: ArrayLike<number>,
  header: SysexHeader,
  deviceId = 0,
): Uint8Array {
  const frame = new Uint8Array(9 + payload.length);
  frame[0] = SYSEX_START;
  frame[1] = MANUFACTURER_ID[0];
  frame[2] = MANUFACTURER_ID[1];
  frame[3] = MANUFACTURER_ID[2];
  frame[4] = deviceId & 0x7f;
  frame[5] = header.session1 & 0x7f;
  frame[6] = header.session2 & 0x7f;
  frame[7] = header.messageCounter & 0x7f;
  frame.set(payload, 8);
  frame[frame.length - 1] = SYSEX_END;
  return frame;
}

/** The command byte followed by its packed argument bytes. */
export function commandPayload(command: number, args?: ArrayLike<number>): Uint8Array {
  const packed = args && args.length ? pack7Bit(args) : new Uint8Array(0);
  const out = new Uint8Array(1 + packed.length);
  out[0] = command;
  out.set(packed, 1);
  return out;
}

export function isSamplerFrame(frame: ArrayLike<number>): boolean {
  return (
    frame.length >= 4 &&
    frame[0] === SYSEX_START &&
    frame[1] === MANUFACTURER_ID[0] &&
    frame[2] === MANUFACTURER_ID[1] &&
    frame[3] === MANUFACTURER_ID[2]
  );
}

/**
 * The reply payload of a frame: bytes 8 up to the last byte (dropped unchecked as F7), the first
 * two plain and the rest unpacked.
 */
export function replyPayload(frame: Uint8Array): Uint8Array {
  const end = Math.max(8, frame.length - 1);
  const plainEnd = Math.min(end, 10);
  const plain = frame.subarray(8, plainEnd);
  const rest = unpack7Bit(frame, plainEnd, end);
  const out = new Uint8Array(plain.length + rest.length);
  out.set(plain, 0);
  out.set(rest, plain.length);
  return out;
}

// Multi-byte numbers of the file command are big-endian.

export function u16(value: number): [number, number] {
  return [(value >> 8) & 0xff, value & 0xff];
}

export function u32(value: number): [number, number, number, number] {
  return [(value >>> 24) & 0xff, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
}

export function readU16(data: Uint8Array, at: number): number {
  return ((data[at] << 8) | data[at + 1]) >>> 0;
}

export function readU32(data: Uint8Array, at: number): number {
  return ((data[at] << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3]) >>> 0;
}

export function toHex(data: ArrayLike<number>): string {
  let s = '';
  for (let i = 0; i < data.length; i++) s += (i ? ' ' : '') + data[i].toString(16).padStart(2, '0');
  return s;
}
