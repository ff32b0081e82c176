// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readWav, writePcmWav } from '../audio';
import { decodeTake, encodeTakeWav, NOT_A_TAKE } from './takeAudio';
import { applyTrim, keyOnHandle, moveHandle, normalise, wholeTake, type TrimValue } from './trim';

const RATE = 1000; // 10 ms = 10 frames
const LEN = 1000;
const v = (start: number, end: number, fadeIn = 0, fadeOut = 0): TrimValue => ({
  start,
  end,
  fadeIn,
  fadeOut,
});

describe('the trim value', () => {
  it.each([
    ['a whole take', v(0, LEN), v(0, LEN)],
    ['a start past the minimum', v(995, LEN), v(990, LEN)],
    ['an end before start + 10 ms', v(100, 104), v(100, 110)],
    ['fades longer than the kept range', v(0, 100, 80, 80), v(0, 100, 80, 20)],
    ['fractions and negatives', v(-5.4, 500.6, 10.5, -1), v(0, 501, 11, 0)],
  ])('normalises %s', (_n, value, expected) => {
    expect(normalise(value, LEN, RATE)).toEqual(expected);
  });

  it.each([
    ['start dragged past the end', 'start', 900, v(0, 500), v(499, 509)],
    ['end dragged before the start', 'end', 10, v(100, 500), v(100, 110)],
    ['fade in beyond the fade out', 'fadeIn', 480, v(100, 500, 0, 100), v(100, 500, 300, 100)],
    ['fade out beyond the fade in', 'fadeOut', 0, v(100, 500, 50, 0), v(100, 500, 50, 350)],
  ] as const)('a handle: %s', (_n, handle, at, value, expected) => {
    expect(moveHandle(value, handle, at, LEN, RATE)).toEqual(expected);
  });

  it.each([
    ['ArrowRight', false, v(10, LEN)],
    ['ArrowRight', true, v(100, LEN)],
    ['PageUp', false, v(990, LEN)],
    ['End', false, v(990, LEN)],
    ['Home', false, v(0, LEN)],
  ])('%s (shift %s) on the start handle', (key, shift, expected) => {
    expect(keyOnHandle(wholeTake(LEN), 'start', key, shift, LEN, RATE)).toEqual(expected);
  });
});

describe('applying and writing an edit', () => {
  it('keeps the frames and fades both ends on a sine, the smaller factor winning', () => {
    const ones = { sampleRate: RATE, frameCount: 10, channels: [new Float32Array(10).fill(1)] };
    const out = applyTrim(ones, v(2, 8, 4, 4));
    expect(out.frameCount).toBe(6);
    const s = (x: number) => Math.sin(x * (Math.PI / 2));
    expect([...out.channels[0]]).toEqual(
      [0, s(1 / 4), s(2 / 4), s(2 / 4), s(1 / 4), 0].map((x) => expect.closeTo(x, 6)),
    );
  });

  it('joins parts channel by channel and writes 24-bit audio that reads back', () => {
    const a = writePcmWav(
      {
        sampleRate: 48000,
        frameCount: 2,
        channels: [new Float32Array([0.5, -0.5]), new Float32Array([0.25, 0])],
      },
      16,
    );
    const b = writePcmWav(
      { sampleRate: 48000, frameCount: 1, channels: [new Float32Array([1])] },
      24,
    );
    const joined = decodeTake([a, b]);
    expect(joined.frameCount).toBe(3);
    expect([...joined.channels[1]]).toEqual([0.25, 0, 0]);
    const back = readWav(
      encodeTakeWav({ ...joined, channels: [new Float32Array([2, -2, 0.5]), joined.channels[1]] }),
    ).asset;
    expect(back.channels[0][0]).toBeCloseTo(8388607 / 8388608, 9);
    expect(back.channels[0][1]).toBeCloseTo(-8388607 / 8388608, 9);
  });

  it.each([
    ['not RIFF', new Uint8Array(64)],
    [
      '64-bit float',
      (() => {
        const w = writePcmWav(
          { sampleRate: 8000, frameCount: 1, channels: [new Float32Array(1)] },
          16,
        );
        const view = new DataView(w.buffer);
        view.setUint16(20, 3, true);
        view.setUint16(34, 64, true);
        return w;
      })(),
    ],
  ])('refuses a part that is %s', (_n, bytes) => {
    expect(() => decodeTake([bytes])).toThrow(NOT_A_TAKE);
  });
});
