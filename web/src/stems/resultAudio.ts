// The results view's reads of a finished split, bounded in memory for long songs: thumbnails one
// stem after another, a stem decoded for playing only when it is played, exports and the
// instrumental converted a block at a time. No React here.
import type { StemResult, StemsClient } from './client';
import { convertStem, decodeStem, mixInstrumental, stemThumbnail } from './stemWav';

/** A thumbnail read slower than this says so, and the next stem's read starts meanwhile. */
export const THUMB_LIMIT_MS = 30_000;

type Reads = Pick<StemsClient, 'openStem'>;

/**
 * Each stem's thumbnail, one stem after another. A stem whose read passes the limit is reported
 * slow and the next one starts; its thumbnail still comes when the read finishes.
 */
export async function loadThumbnails(
  client: Reads,
  result: StemResult,
  keys: readonly string[],
  on: { thumb(key: string, pairs: Float32Array): void; slow(key: string): void; live(): boolean },
): Promise<void> {
  for (const key of keys) {
    if (!on.live()) return;
    const read = stemThumbnail(() => client.openStem(result, key)).then((pairs) => {
      if (on.live()) on.thumb(key, pairs);
    });
    let timer: ReturnType<typeof setTimeout> | undefined;
    const slow = new Promise<void>((resolve) => {
      timer = setTimeout(() => {
        if (on.live()) on.slow(key);
        resolve();
      }, THUMB_LIMIT_MS);
    });
    await Promise.race([read, slow]);
    clearTimeout(timer);
  }
}

/** A stem as an audio buffer of the context, decoded a block at a time. */
export async function decodeStemForPlay(
  client: Reads,
  result: StemResult,
  key: string,
  ctx: { createBuffer(channels: number, frames: number, rate: number): AudioBuffer },
): Promise<AudioBuffer> {
  return decodeStem(await client.openStem(result, key), ctx);
}

/** A stem's file at the result's bit depth, for an export or a hand-over. */
export async function stemFile(client: Reads, result: StemResult, key: string) {
  return convertStem(await client.openStem(result, key), result.bitDepth);
}

/** The instrumental WAV: every stem but vocals, at the result's bit depth. */
export function instrumentalWav(client: Reads, result: StemResult, keys: readonly string[]) {
  return mixInstrumental(
    keys.map((key) => ({ key, open: () => client.openStem(result, key) })),
    result.bitDepth,
  );
}
