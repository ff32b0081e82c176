// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { bufferFromAsset, setAudioBackend } from '../audio';
import { commChunk, form, sineS16, ssndChunk } from '../../test-support/audio/fixtures';
import { fakeAudioBackend } from '../../test-support/audio/fakeAudioBackend';
import {
  BatchPreview,
  decodeForPreview,
  previewLoop,
  previewSpan,
  type PreviewPlayer,
} from './preview';
import type { QueueItem } from './queue';
import { queueItem } from './testItems';

/** Two seconds at 8 kHz. */
const TWO_SECONDS = bufferFromAsset({
  sampleRate: 8000,
  frameCount: 16000,
  channels: [new Float32Array(16000)],
});

const item = (id: string, over: Partial<QueueItem> = {}) =>
  queueItem(id, { duration: 2, sampleRate: 8000, ...over });

function setup() {
  const played: Parameters<PreviewPlayer['play']>[0][] = [];
  const stopped: string[] = [];
  let decodes = 0;
  // Every decode waits for the test to open the gate, so a play can be overtaken meanwhile.
  let open!: () => void;
  const gate = new Promise<void>((resolve) => (open = resolve));
  const preview = new BatchPreview({
    player: {
      play: async (r) => (played.push(r), true),
      stopNote: (id) => void stopped.push(id),
    },
    decode: async () => {
      decodes++;
      await gate;
      return TWO_SECONDS;
    },
  });
  return { preview, played, stopped, decodes: () => decodes, openGates: () => open() };
}

describe('the markers a preview plays', () => {
  it.each([
    [{}, { start: 0, end: 2 }],
    [
      { startMarker: 0.5, endMarker: 1.5 },
      { start: 0.5, end: 1.5 },
    ],
    [
      { startMarker: 1.5, endMarker: 0.5 },
      { start: 0, end: 2 },
    ],
    [
      { startMarker: 0.5, endMarker: 3 },
      { start: 0, end: 2 },
    ],
    [{ startMarker: -1 }, { start: 0, end: 2 }],
  ])('%j plays %j', (markers, span) => {
    expect(previewSpan(markers, 2)).toEqual(span);
  });

  it.each([
    [{ loopStart: 0.25, loopEnd: 1 }, [0.25, 1]],
    [{ loopStart: 1, loopEnd: 0.25 }, null],
    [{ loopStart: 0.25 }, null],
    [{ loopStart: 0.25, loopEnd: 2.5 }, null],
  ])('loop markers %j loop %j', (markers, loop) => {
    expect(previewLoop(markers, 2)).toEqual(loop);
  });
});

describe('previewing queued files', () => {
  it('decodes a file once and plays it between its markers, or the processed audio', async () => {
    const { preview, played, decodes, openGates } = setup();
    const a = item('a', { startMarker: 0.5, endMarker: 1.5, loopStart: 1, loopEnd: 1.25 });
    const first = preview.play(a);
    openGates();
    expect(await first).toBe(true);
    expect(preview.playingId).toBe('a');
    await preview.play(a, { loop: true });
    expect(decodes()).toBe(1);
    expect(played.map((p) => [p.startTime, p.duration, p.loopStart, p.loopEnd])).toEqual([
      [0.5, 1, undefined, undefined],
      [0.5, undefined, 1, 1.25],
    ]);
    const processed = { sampleRate: 4000, frameCount: 4000, channels: [new Float32Array(4000)] };
    await preview.play(item('b', { processedBuffer: processed }));
    expect(decodes()).toBe(1);
    expect(played[2].buffer.duration).toBe(1);
  });

  it('lets a later play or a stop win over a file still decoding', async () => {
    const { preview, played, openGates } = setup();
    const slow = preview.play(item('a'));
    const next = preview.play(item('b'));
    openGates();
    expect([await slow, await next]).toEqual([false, true]);
    expect(played.map((p) => p.noteId)).toHaveLength(1);
    expect(preview.playingId).toBe('b');

    const stopped = preview.play(item('c'));
    preview.stop();
    expect(await stopped).toBe(false);
    expect(preview.playingId).toBeNull();
  });

  it('stops and forgets a row that left the queue, and clears when the sound ends', async () => {
    const { preview, played, stopped, openGates } = setup();
    const changes: (string | null)[] = [];
    preview.subscribe(() => changes.push(preview.playingId));
    const p = preview.play(item('a'));
    openGates();
    await p;
    played[0].onEnded?.();
    expect(changes).toEqual(['a', null]);
    const again = preview.play(item('a'));
    await again;
    preview.keepOnly([]);
    expect(preview.playingId).toBeNull();
    expect(stopped).toContain(played[1].noteId);
  });
});

describe('the audio a preview plays', () => {
  afterEach(() => setAudioBackend(undefined));

  it('reads a 24-bit AIFF, which the webview refuses, at its own rate', async () => {
    setAudioBackend(fakeAudioBackend());
    // 16-bit samples widened to 24 bits, big-endian.
    const s16 = sineS16(440, 48000, 4800);
    const s24 = new Uint8Array(4800 * 3);
    for (let i = 0; i < 4800; i++) s24.set([s16[2 * i + 1], s16[2 * i], 0], 3 * i);
    const aiff = form('AIFF', commChunk(1, 4800, 24, 48000), ssndChunk(s24));
    await expect(fakeAudioBackend().decodeShared(aiff.slice().buffer)).rejects.toThrow();
    const audio = await decodeForPreview(aiff.slice().buffer);
    expect([audio.sampleRate, audio.length]).toEqual([48000, 4800]);
    expect(Math.max(...audio.getChannelData(0))).toBeCloseTo(0.5, 3);
  });
});
