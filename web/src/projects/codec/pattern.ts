// A pattern file: a 4-byte header (EP-133, EP-1320) or a 6-byte one marked by 0xFFFF (EP-40),
// then 8-byte events, then trailing bytes that are carried.
import { log } from '../../platform/log';
import { view } from './binary';
import { ProjectCodecError } from './errors';
import type { PatternEvent, PatternRecord } from './types';

export const PATTERN_MAX_BARS = 99;
export const TICKS_PER_BAR = 384;
const EVENT_SIZE = 8;
const SIX_BYTE_MARKER = 0xffff;
const AUTOMATION_ADDRESS = 1;
const HIGHEST_PAD_ADDRESS = 88;

export function expectedPatternHeaderFlag(headerSize: number): number {
  return headerSize === 6 ? 1 : 0;
}

/** A note event's pad number (1-12), or null when its address is not a pad. */
export function padNumberOfAddress(padAddress: number): number | null {
  if (padAddress % 8 !== 0 || padAddress > HIGHEST_PAD_ADDRESS || padAddress < 0) return null;
  return padAddress / 8 + 1;
}

function decodeEvent(bytes: Uint8Array, at: number): PatternEvent {
  const v = view(bytes);
  const rawBytes = bytes.slice(at, at + EVENT_SIZE);
  const tick = v.getUint16(at, true);
  if (bytes[at + 2] === AUTOMATION_ADDRESS)
    return { type: 'automation', tick, target: bytes[at + 3], value: bytes[at + 6], rawBytes };
  return {
    type: 'note',
    tick,
    padAddress: bytes[at + 2],
    midiNote: bytes[at + 3],
    velocity: bytes[at + 4],
    duration: v.getUint16(at + 5, true),
    flags: bytes[at + 7],
    rawBytes,
  };
}

export function decodePattern(bytes: Uint8Array): PatternRecord {
  if (bytes.length < 4)
    throw new ProjectCodecError(`Invalid pattern file size: ${bytes.length} bytes (minimum 4)`);
  const v = view(bytes);
  const version = v.getUint16(0, true);
  const sixByte = v.getUint16(2, true) === SIX_BYTE_MARKER && bytes.length >= 6;
  const headerSize = sixByte ? 6 : 4;
  const eventCount = sixByte ? v.getUint16(4, true) : v.getUint16(2, true);
  const events: PatternEvent[] = [];
  let truncated = false;
  for (let i = 0; i < eventCount; i++) {
    const at = headerSize + EVENT_SIZE * i;
    if (at + EVENT_SIZE > bytes.length) {
      log('warn', `Pattern event ${i} is truncated, stopping decode`);
      truncated = true;
      break;
    }
    events.push(decodeEvent(bytes, at));
  }
  const end = headerSize + EVENT_SIZE * events.length;
  return {
    version,
    headerSize,
    eventCount,
    events,
    trailingBytes: truncated ? new Uint8Array(0) : bytes.slice(end),
    rawBytes: bytes.slice(),
  };
}

function writeEvent(out: Uint8Array, at: number, event: PatternEvent): void {
  const slot = out.subarray(at, at + EVENT_SIZE);
  // Bytes an event was read with come back first; a new event starts from zeros.
  if (event.rawBytes && event.rawBytes.length === EVENT_SIZE) slot.set(event.rawBytes);
  else slot.fill(0);
  const v = view(slot);
  v.setUint16(0, event.tick & 0xffff, true);
  if (event.type === 'automation') {
    slot[2] = AUTOMATION_ADDRESS;
    slot[3] = event.target & 0xff;
    slot[6] = event.value & 0xff;
  } else {
    slot[2] = event.padAddress & 0xff;
    slot[3] = event.midiNote & 0xff;
    slot[4] = event.velocity & 0xff;
    v.setUint16(5, event.duration & 0xffff, true);
    slot[7] = event.flags & 0xff;
  }
}

export function encodePattern(pattern: PatternRecord): Uint8Array {
  const headerSize = pattern.headerSize === 6 ? 6 : 4;
  const count = pattern.events.length;
  const out = new Uint8Array(headerSize + EVENT_SIZE * count + pattern.trailingBytes.length);
  const v = view(out);
  v.setUint16(0, pattern.version & 0xffff, true);
  if (headerSize === 6) {
    v.setUint16(2, SIX_BYTE_MARKER, true);
    v.setUint16(4, count & 0xffff, true);
  } else {
    v.setUint16(2, count & 0xffff, true);
  }
  pattern.events.forEach((event, i) => writeEvent(out, headerSize + EVENT_SIZE * i, event));
  out.set(pattern.trailingBytes, headerSize + EVENT_SIZE * count);
  return out;
}

/** The stored length in bars, when it is 1-99. */
export function getPatternBars(pattern: PatternRecord): number | null {
  const bars = (pattern.version >> 8) & 0xff;
  return bars >= 1 && bars <= PATTERN_MAX_BARS ? bars : null;
}

/** Pad notes: note events whose address is a pad. */
export function padNotes(pattern: PatternRecord): PatternEvent[] {
  return pattern.events.filter(
    (e) => e.type === 'note' && padNumberOfAddress(e.padAddress) !== null,
  );
}

/** The stored bars, unless none are stored or a pad note starts at or after their end. */
export function getPatternPlayBars(pattern: PatternRecord): number | null {
  const bars = getPatternBars(pattern);
  if (bars === null) return null;
  const end = bars * TICKS_PER_BAR;
  return padNotes(pattern).some((e) => e.tick >= end) ? null : bars;
}
