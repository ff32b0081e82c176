// The live-state file: 48 bytes, one per pad of groups A to D; carried, never interpreted here.
import { startFrom } from './binary';
import { ProjectCodecError } from './errors';
import type { LiveState } from './types';

export const LIVE_SIZE = 48;
const KEYS = ['groupA', 'groupB', 'groupC', 'groupD'] as const;

export function decodeLiveState(bytes: Uint8Array): LiveState {
  if (bytes.length !== LIVE_SIZE)
    throw new ProjectCodecError(
      `Invalid live file size: ${bytes.length} bytes (expected ${LIVE_SIZE})`,
    );
  const part = (g: number) => Array.from(bytes.subarray(12 * g, 12 * g + 12));
  return {
    groupA: part(0),
    groupB: part(1),
    groupC: part(2),
    groupD: part(3),
    rawBytes: bytes.slice(),
  };
}

export function encodeLiveState(live: LiveState): Uint8Array {
  const raw = live.rawBytes && live.rawBytes.length === LIVE_SIZE ? live.rawBytes : undefined;
  const out = startFrom(raw, LIVE_SIZE);
  KEYS.forEach((key, g) => {
    const values = live[key];
    for (let i = 0; i < Math.min(12, values.length); i++) out[12 * g + i] = values[i] & 0xff;
  });
  return out;
}
