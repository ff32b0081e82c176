// The master effect file: header, effect type, up to 36 float parameters, 8 trailing bytes.
// The EP-133 and EP-1320 write 144 bytes (34 parameters), the EP-40 160.
import { startFrom, view, writeF32, writeU8 } from './binary';
import { ProjectCodecError } from './errors';
import type { FxSettings } from './types';

export const NEW_FX_SIZE = 160;
const MAX_PARAMS = 36;
const TRAILING = 8;

function paramCount(length: number): number {
  return Math.min(MAX_PARAMS, Math.floor((length - 8) / 4));
}

export function decodeFxSettings(bytes: Uint8Array): FxSettings {
  if (bytes.length < 8)
    throw new ProjectCodecError(`Invalid fx_settings file size: ${bytes.length} bytes (minimum 8)`);
  const v = view(bytes);
  const count = paramCount(bytes.length);
  const params: number[] = [];
  for (let i = 0; i < count; i++) params.push(v.getFloat32(8 + 4 * i, true));
  const tail = 8 + 4 * count;
  const trailingBytes: number[] = [];
  for (let i = 0; i < TRAILING; i++) trailingBytes.push(bytes[tail + i] ?? 0);
  return {
    header: v.getUint32(0, true),
    effectType: v.getUint32(4, true),
    params,
    trailingBytes,
    rawBytes: bytes.slice(),
  };
}

export function encodeFxSettings(fx: FxSettings): Uint8Array {
  const raw = fx.rawBytes && fx.rawBytes.length >= 8 ? fx.rawBytes : undefined;
  const out = startFrom(raw, NEW_FX_SIZE);
  const v = view(out);
  v.setUint32(0, fx.header >>> 0, true);
  v.setUint32(4, fx.effectType >>> 0, true);
  const count = Math.min(paramCount(out.length), fx.params.length);
  for (let i = 0; i < count; i++) writeF32(v, 8 + 4 * i, fx.params[i]);
  const tail = 8 + 4 * paramCount(out.length);
  for (let i = 0; i < Math.min(TRAILING, fx.trailingBytes.length); i++)
    writeU8(out, tail + i, fx.trailingBytes[i]);
  return out;
}
