// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { auditionFrame, isTap, panView, pinchView, playheadDue, playheadShown } from './chopView';

const LENGTH = 48_000;
const WHOLE = { start: 0, span: LENGTH };

describe('touch on the chop waveform', () => {
  it.each([
    // begun, from, to, expected
    [
      'spread to twice the distance zooms in around the midpoint',
      WHOLE,
      [400, 100],
      [400, 200],
      { start: 12_000, span: 24_000 },
    ],
    [
      'a pinch that moves keeps the first frame under the fingers',
      WHOLE,
      [400, 100],
      [200, 200],
      { start: 18_000, span: 24_000 },
    ],
    [
      'closing the fingers stops at the whole sample',
      { start: 12_000, span: 24_000 },
      [400, 200],
      [400, 50],
      WHOLE,
    ],
    [
      'spreading stops at the smallest view',
      WHOLE,
      [400, 1],
      [400, 10_000],
      { start: 23_968, span: 64 },
    ],
  ] as const)('%s', (_, begun, from, to, expected) => {
    expect(
      pinchView(
        begun,
        { mid: from[0], distance: from[1] },
        { mid: to[0], distance: to[1] },
        800,
        LENGTH,
        64,
      ),
    ).toEqual(expected);
  });

  it('pans only while zoomed, and never past either end', () => {
    const zoomed = { start: 12_000, span: 24_000 };
    expect(panView(zoomed, -100, 800, LENGTH)).toEqual({ start: 15_000, span: 24_000 });
    expect(panView(zoomed, 10_000, 800, LENGTH)).toEqual({ start: 0, span: 24_000 });
    expect(panView(zoomed, -10_000, 800, LENGTH)).toEqual({ start: 24_000, span: 24_000 });
    expect(panView(WHOLE, -100, 800, LENGTH)).toBe(WHOLE);
  });

  it.each([
    [0, 0, true],
    [5, 6, true],
    [8, 1, false],
    [0, -9, false],
  ])('a press moved by (%d, %d) is a tap: %s', (dx, dy, tap) => {
    expect(isTap(dx, dy)).toBe(tap);
  });
});

describe('the audition playhead', () => {
  const slice = { start: 1_000, end: 2_000, rate: 1_000, startedAt: 10_000 };
  it.each([
    [false, 10_000, 1_000],
    [false, 10_500, 1_500],
    [false, 11_000, null],
    [true, 11_250, 1_250],
    [true, 13_100, 1_100],
  ])('looped %s at %d ms stands at %s', (looped, now, frame) => {
    expect(auditionFrame({ ...slice, looped }, now)).toBe(frame);
  });

  it('moves every frame, or at most every 250 ms with reduced motion, and hides a late start', () => {
    expect(playheadDue(null, 0, true)).toBe(true);
    expect(playheadDue(1_000, 1_016, false)).toBe(true);
    expect(playheadDue(1_000, 1_200, true)).toBe(false);
    expect(playheadDue(1_000, 1_250, true)).toBe(true);
    expect(playheadShown(0, 250)).toBe(true);
    expect(playheadShown(0, 251)).toBe(false);
  });
});
