// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { writePcmWav } from '../audio/wav';
import type { StemResult } from './client';
import { loadThumbnails, THUMB_LIMIT_MS } from './resultAudio';
import { bytesReader, type PieceReader } from './stemWav';

const wav = (v: number) =>
  writePcmWav({ sampleRate: 44100, frameCount: 2, channels: [Float32Array.of(v, v)] }, 16);

afterEach(() => vi.useRealTimers());

describe('the thumbnails of a result', () => {
  it('reads one stem after another, and passes a slow one by while it still finishes', async () => {
    vi.useFakeTimers();
    const events: string[] = [];
    let releaseBass: (r: PieceReader) => void = () => {};
    const client = {
      openStem: async (_r: StemResult, key: string): Promise<PieceReader> => {
        events.push(`open ${key}`);
        if (key === 'bass') return new Promise((resolve) => (releaseBass = resolve));
        return bytesReader(wav(0.5));
      },
    };
    let live = true;
    const done = loadThumbnails(client, {} as StemResult, ['drums', 'bass', 'vocals'], {
      thumb: (key, pairs) => events.push(`thumb ${key} ${pairs[1]}`),
      slow: (key) => events.push(`slow ${key}`),
      live: () => live,
    });
    await vi.waitFor(() => expect(events).toContain('open bass'));
    expect(events).toEqual(['open drums', 'thumb drums 0.5', 'open bass']);
    await vi.advanceTimersByTimeAsync(THUMB_LIMIT_MS);
    await done;
    expect(events.slice(3)).toEqual(['slow bass', 'open vocals', 'thumb vocals 0.5']);
    releaseBass(bytesReader(wav(0.25)));
    await vi.waitFor(() => expect(events.at(-1)).toBe('thumb bass 0.25'));

    // Once the result is gone, nothing more is read or reported.
    live = false;
    events.length = 0;
    await loadThumbnails(client, {} as StemResult, ['drums'], {
      thumb: () => events.push('thumb'),
      slow: () => events.push('slow'),
      live: () => live,
    });
    expect(events).toEqual([]);
  });
});
