// The scenes file: a byte, then 6-byte records (record 0 is not a scene, records 1-99 are),
// the scene count (big-endian) at 601, the song length at 612 and the song from 613.
import { ProjectCodecError } from './errors';
import type { SceneRecord } from './types';

export const NEW_SCENES_SIZE = 712;
export const MAX_SCENES = 99;
const MIN_SCENES_SIZE = 13;
const COUNT_OFFSET = 601;
const SONG_LENGTH_OFFSET = 612;
const SONG_OFFSET = 613;
const MAX_SONG_LENGTH = 255;

function recordOffset(sceneIndex: number): number {
  return 1 + 6 * (sceneIndex + 1);
}

export function decodeScenes(bytes: Uint8Array): SceneRecord[] {
  if (bytes.length < MIN_SCENES_SIZE)
    throw new ProjectCodecError(
      `Invalid scenes file size: ${bytes.length} bytes (minimum ${MIN_SCENES_SIZE})`,
    );
  const scenes: SceneRecord[] = [];
  for (let i = 0; i < MAX_SCENES; i++) {
    const at = recordOffset(i);
    if (at + 4 > bytes.length) break;
    scenes.push({
      sceneIndex: i,
      groupA: bytes[at],
      groupB: bytes[at + 1],
      groupC: bytes[at + 2],
      groupD: bytes[at + 3],
    });
  }
  return scenes;
}

/** The song (1-based scene numbers in play order), or undefined when absent, empty or cut off. */
export function decodeSong(bytes: Uint8Array): number[] | undefined {
  if (bytes.length < SONG_OFFSET) return undefined;
  const n = bytes[SONG_LENGTH_OFFSET];
  if (n === 0 || SONG_OFFSET + n > bytes.length) return undefined;
  return Array.from(bytes.subarray(SONG_OFFSET, SONG_OFFSET + n));
}

/** The scene count the file states, when it reaches that far. */
export function decodeSceneCount(bytes: Uint8Array): number | undefined {
  if (bytes.length < COUNT_OFFSET + 4) return undefined;
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(
    COUNT_OFFSET,
    false,
  );
}

function sameSong(a: readonly number[] | undefined, b: readonly number[] | undefined): boolean {
  const x = a ?? [];
  const y = b ?? [];
  return x.length === y.length && x.every((v, i) => v === y[i]);
}

function newScenesFile(): Uint8Array {
  const out = new Uint8Array(NEW_SCENES_SIZE);
  for (let k = 0; k <= MAX_SCENES; k++) {
    out[1 + 6 * k + 4] = 4;
    out[1 + 6 * k + 5] = 4;
  }
  return out;
}

export interface ScenesExtras {
  song?: readonly number[];
  sceneCount?: number;
}

/**
 * Writes the scenes' group bytes over the file as read (or a new file). The scene count and the
 * song are what the project holds: a file as read keeps its own bytes for them while they still
 * say the same, and a new file gets them written rather than left at zero.
 */
export function encodeScenes(
  scenes: readonly SceneRecord[],
  rawBytes?: Uint8Array,
  extras: ScenesExtras = {},
): Uint8Array {
  const raw = rawBytes && rawBytes.length >= MIN_SCENES_SIZE ? rawBytes : undefined;
  let out = raw ? raw.slice() : newScenesFile();
  const count = Math.min(scenes.length, MAX_SCENES);
  for (let i = 0; i < count; i++) {
    const at = recordOffset(i);
    const s = scenes[i];
    const values = [s.groupA, s.groupB, s.groupC, s.groupD];
    for (let g = 0; g < 4; g++) if (at + g < out.length) out[at + g] = values[g] & 0xff;
  }

  const sceneCount = extras.sceneCount ?? (raw ? undefined : count);
  if (sceneCount !== undefined && out.length >= COUNT_OFFSET + 4) {
    const stored = raw ? decodeSceneCount(raw) : undefined;
    if (stored !== sceneCount)
      new DataView(out.buffer).setUint32(COUNT_OFFSET, sceneCount >>> 0, false);
  }

  if (!sameSong(extras.song, raw ? decodeSong(raw) : undefined)) {
    const song = (extras.song ?? []).slice(0, MAX_SONG_LENGTH);
    const needed = SONG_OFFSET + song.length;
    if (needed > out.length) {
      const grown = new Uint8Array(needed);
      grown.set(out);
      out = grown;
    }
    out[SONG_LENGTH_OFFSET] = song.length;
    song.forEach((n, i) => (out[SONG_OFFSET + i] = n & 0xff));
  }
  return out;
}
