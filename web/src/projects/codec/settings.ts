// The settings file: 220 to 222 bytes (the EP-1320 writes 220, the others 222).
import { log } from '../../platform/log';
import { roundTenth, startFrom, view, writeF32, writeU8 } from './binary';
import { ProjectCodecError } from './errors';
import type { ProjectSettings } from './types';

export const NEW_SETTINGS_SIZE = 222;
export const DEFAULT_PROJECT_BPM = 134;
const PARAM_COUNT = 48;

/** A tempo as played and shown: 134 when there is none, or it is 0 or not a number. */
export function usableTempo(bpm: number | undefined): number {
  return typeof bpm === 'number' && Number.isFinite(bpm) && bpm > 0 ? bpm : DEFAULT_PROJECT_BPM;
}

/** What a project without a settings entry reads as. */
export function defaultSettings(): ProjectSettings {
  return { bpm: DEFAULT_PROJECT_BPM, params: [], trailer: 0, trailingBytes: [0, 0] };
}

function tempoOf(v: DataView): { bpm: number; stored: number } {
  const stored = v.getFloat32(4, true);
  return { bpm: Number.isFinite(stored) && stored > 0 ? roundTenth(stored) : 0, stored };
}

export function decodeSettings(bytes: Uint8Array): ProjectSettings {
  if (bytes.length < 220 || bytes.length > 222)
    throw new ProjectCodecError(
      `Invalid settings file size: ${bytes.length} bytes (expected 220-222)`,
    );
  const v = view(bytes);
  const { bpm, stored } = tempoOf(v);
  if (bpm === 0 && stored !== 0)
    log(
      'warn',
      `[decodeSettings] Project BPM bytes 4-7 held ${stored}; normalised to 0 and downstream will fall back to a safe default.`,
    );
  const params: number[] = [];
  for (let i = 0; i < PARAM_COUNT; i++) params.push(v.getFloat32(24 + 4 * i, true));
  return {
    bpm,
    params,
    trailer: v.getFloat32(216, true),
    trailingBytes: [bytes.length > 220 ? bytes[220] : 0, bytes.length > 221 ? bytes[221] : 0],
    rawBytes: bytes.slice(),
  };
}

export function encodeSettings(settings: ProjectSettings): Uint8Array {
  const raw =
    settings.rawBytes && settings.rawBytes.length >= 220 && settings.rawBytes.length <= 222
      ? settings.rawBytes
      : undefined;
  const out = startFrom(raw, NEW_SETTINGS_SIZE);
  const v = view(out);
  if (!raw || tempoOf(v).bpm !== settings.bpm) writeF32(v, 4, settings.bpm);
  const count = Math.min(PARAM_COUNT, settings.params.length);
  for (let i = 0; i < count; i++) writeF32(v, 24 + 4 * i, settings.params[i]);
  // The trailer is never written: the raw bytes carry it.
  if (out.length === NEW_SETTINGS_SIZE) {
    writeU8(out, 220, settings.trailingBytes[0]);
    writeU8(out, 221, settings.trailingBytes[1]);
  }
  return out;
}
