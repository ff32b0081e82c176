// Waveform thumbnails: 300 × 36 min/max columns of a sound (between its pad's trim points), and a
// most-recently-used cache of 512 of them so a project with many trimmed pads stays bounded.
import type { AudioAsset } from '../../audio/asset';

export const THUMB_WIDTH = 300;
export const THUMB_HEIGHT = 36;
export const THUMB_CACHE_SIZE = 512;

export interface ThumbnailColumns {
  min: Float32Array;
  max: Float32Array;
}

/** Min and max of the first channel per column over frames [start, end). */
export function thumbnailColumns(
  audio: AudioAsset,
  start = 0,
  end = audio.frameCount,
  width = THUMB_WIDTH,
): ThumbnailColumns {
  const min = new Float32Array(width);
  const max = new Float32Array(width);
  const data = audio.channels[0];
  const from = Math.max(0, Math.min(start, audio.frameCount));
  const to = Math.max(from, Math.min(end, audio.frameCount));
  const span = to - from;
  if (!data || span === 0) return { min, max };
  for (let x = 0; x < width; x++) {
    const a = from + Math.floor((x * span) / width);
    const b = Math.max(a + 1, from + Math.floor(((x + 1) * span) / width));
    let lo = Infinity;
    let hi = -Infinity;
    for (let i = a; i < b && i < to; i++) {
      const v = data[i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    min[x] = lo === Infinity ? 0 : lo;
    max[x] = hi === -Infinity ? 0 : hi;
  }
  return { min, max };
}

/** A most-recently-used map: reading an entry makes it the newest; the oldest goes first. */
export class ThumbnailCache<T> {
  private readonly entries = new Map<string, T>();

  constructor(private readonly limit = THUMB_CACHE_SIZE) {}

  get(key: string): T | undefined {
    const value = this.entries.get(key);
    if (value === undefined) return undefined;
    this.entries.delete(key);
    this.entries.set(key, value);
    return value;
  }

  set(key: string, value: T): void {
    this.entries.delete(key);
    this.entries.set(key, value);
    while (this.entries.size > this.limit) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
  }

  get size(): number {
    return this.entries.size;
  }

  clear(): void {
    this.entries.clear();
  }
}

export const thumbnailKey = (soundId: number, start: number, end: number): string =>
  `${soundId}:${start}:${end}`;
