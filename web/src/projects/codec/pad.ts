// A pad file: 26 to 29 bytes (the EP-133 and EP-1320 write 27, the EP-40 29).
import { roundTenth, startFrom, view, writeF32, writeU8 } from './binary';
import { ProjectCodecError } from './errors';
import type { PadRecord, PadType } from './types';

export const NEW_PAD_SIZE = 29;
const MIN_PAD_SIZE = 26;

export function padTypeOf(soundId: number, timeMode: number): PadType {
  if (soundId >= 1000) return 'synth';
  return timeMode === 1 || timeMode === 2 ? 'loop' : 'sample';
}

function decodeTempo(v: DataView): number | null {
  const raw = v.getFloat32(12, true);
  return Number.isFinite(raw) && raw > 0 ? roundTenth(raw) : null;
}

export function decodePad(bytes: Uint8Array, padNumber: number): PadRecord {
  if (bytes.length < MIN_PAD_SIZE)
    throw new ProjectCodecError(
      `Invalid pad file size: ${bytes.length} bytes (expected at least ${MIN_PAD_SIZE})`,
    );
  const v = view(bytes);
  const soundId = v.getUint16(1, true);
  const timeMode = bytes[21];
  return {
    padNumber,
    soundId,
    startOffset: v.getUint32(4, true),
    endOffset: v.getUint32(8, true),
    bpm: decodeTempo(v),
    volume: bytes[16],
    pitchFine: bytes[17],
    unknown1: [bytes[18], bytes[19]],
    envelopeRelease: bytes[20],
    timeMode,
    chokeGroup: bytes[22],
    playMode: bytes[23],
    midiNote: bytes[24],
    barsExponent: v.getInt8(25),
    unknown2: bytes.length > 26 ? bytes[26] : 0,
    unknown3: bytes.length > 27 ? bytes[27] : 0,
    unknown4: bytes.length > 28 ? bytes[28] : 0,
    padType: padTypeOf(soundId, timeMode),
    rawBytes: bytes.slice(),
  };
}

export function encodePad(pad: PadRecord): Uint8Array {
  const raw = pad.rawBytes && pad.rawBytes.length >= MIN_PAD_SIZE ? pad.rawBytes : undefined;
  const out = startFrom(raw, NEW_PAD_SIZE);
  const v = view(out);
  v.setUint16(1, pad.soundId & 0xffff, true);
  v.setUint32(4, pad.startOffset >>> 0, true);
  v.setUint32(8, pad.endOffset >>> 0, true);
  // An unchanged tempo keeps the float it was read from, to its last bit.
  if (!raw || decodeTempo(v) !== pad.bpm) writeF32(v, 12, pad.bpm ?? 0);
  writeU8(out, 16, pad.volume);
  writeU8(out, 17, pad.pitchFine);
  writeU8(out, 18, pad.unknown1[0]);
  writeU8(out, 19, pad.unknown1[1]);
  writeU8(out, 20, pad.envelopeRelease);
  writeU8(out, 21, pad.timeMode);
  writeU8(out, 22, pad.chokeGroup);
  writeU8(out, 23, pad.playMode);
  writeU8(out, 24, pad.midiNote);
  writeU8(out, 25, pad.barsExponent);
  writeU8(out, 26, pad.unknown2);
  writeU8(out, 27, pad.unknown3);
  writeU8(out, 28, pad.unknown4);
  return out;
}
