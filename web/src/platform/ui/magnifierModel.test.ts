// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  bucketPeaks,
  isGrey,
  magnifierBars,
  magnifierGain,
  magnifierPlacement,
  magnifierRange,
} from './magnifierModel';

const source = (...channels: number[][]) => ({
  length: channels[0].length,
  numberOfChannels: channels.length,
  getChannelData: (c: number) => Float32Array.from(channels[c]),
});

describe('magnifier peaks', () => {
  it.each([
    [1200, 1, 0, 300, { first: 0, end: 1200, buckets: 1200 }],
    [1200, 4, 0.5, 300, { first: 575, end: 925, buckets: 1400 }],
    [1200, 4, 0.75, 300, { first: 875, end: 1200, buckets: 1300 }],
  ])('%s frames at zoom %s from %s over %s px read %j', (n, zoom, start, width, expected) => {
    expect(magnifierRange(n, zoom, start, width)).toEqual(expected);
  });

  it('takes low and high over all channels, from 0, reading every k-th frame of long buckets', () => {
    const a = new Array(256).fill(0.1);
    const b = new Array(256).fill(-0.2);
    a[3] = 0.9; // an odd frame: skipped when buckets of 128 frames read every second one
    a[4] = 0.5;
    const p = bucketPeaks(source(a, b), { first: 0, end: 256, buckets: 2 });
    expect([...p.high].map((v) => +v.toFixed(2))).toEqual([0.5, 0.1]);
    expect([...p.low].map((v) => +v.toFixed(2))).toEqual([-0.2, -0.2]);
    const short = bucketPeaks(source(a.slice(0, 8)), { first: 0, end: 8, buckets: 2 });
    expect([...short.high].map((v) => +v.toFixed(2))).toEqual([0.9, 0.5]);
    expect([...short.low]).toEqual([0, 0]);
  });

  it.each([
    [0.0005, 1],
    [0.01, 16],
    [0.45, 2],
    [0.9, 1],
  ])('a loudest peak of %s gives a gain of %s', (loudest, gain) => {
    expect(magnifierGain(loudest)).toBeCloseTo(gain, 9);
  });

  it('pictures one sixth of the visible frames around the marker, quiet parts lifted', () => {
    const frames = new Array(1200).fill(0);
    frames[600] = 0.05; // at the marker
    frames[400] = 1; // outside the sixth around it
    const src = source(frames);
    const peaks = bucketPeaks(src, magnifierRange(1200, 1, 0, 1200));
    const bars = magnifierBars(peaks, 600, 1200);
    expect(bars.low).toHaveLength(95);
    expect(Math.max(...bars.high)).toBeCloseTo(0.05, 6);
    expect(bars.gain).toBe(16);
    expect(bars.high.findIndex((v) => v > 0)).toBe(47);
  });
});

describe('magnifier placement', () => {
  const view = { left: 100, top: 300, right: 700 };
  it.each([
    ['centred above the marker', view, 400, 1000, { left: 296, top: 212, inside: false }],
    ['kept inside the view on the left', view, 110, 1000, { left: 104, top: 212, inside: false }],
    ['kept inside the window', view, 690, 600, { left: 388, top: 212, inside: false }],
    [
      'inside at the right end near the window top',
      { ...view, top: 80 },
      200,
      1000,
      { left: 488, top: 80, inside: true },
    ],
    [
      'inside at the left end for a marker on the right',
      { ...view, top: 80 },
      600,
      1000,
      { left: 104, top: 80, inside: true },
    ],
  ])('%s', (_, v, x, windowWidth, expected) => {
    expect(magnifierPlacement(v, x, windowWidth)).toEqual(expected);
  });

  it.each([
    ['#22C55E', false],
    ['#888888', true],
    ['#8a8a90', true],
    ['var(--x)', false],
  ])('%s is grey: %s', (c, grey) => {
    expect(isGrey(c)).toBe(grey);
  });
});
