// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { asset, noise, sine } from '../../../test-support/audio/signals';
import {
  createSeamlessLoop,
  detectLoopPoints,
  findLoopEnd,
  DEFAULT_LOOP_SETTINGS,
  optimiseLoopPoints,
} from './loops';
import {
  CrossingIndex,
  findZeroCrossing,
  snapFrameToZeroCrossing,
  snapToZeroCrossing,
} from './zeroCrossings';

describe('zero crossings', () => {
  // Crossings (the first frame past zero) at 2 (shallow), 4 and 6 (steep).
  const x = [0.5, 0.02, -0.01, -0.4, 0.3, 0.6, -0.05, 0.01];

  it.each([
    ['at a frame just after a crossing: distance 0', 2, 3, 'nearest', 2],
    ['the closer of two', 6, 3, 'nearest', 6],
    ['equal distances: the steeper one', 3, 2, 'nearest', 4],
    ['forward from the index', 3, 5, 'forward', 4],
    ['backward from the index', 5, 5, 'backward', 4],
    ['backward at the index itself', 4, 5, 'backward', 4],
    ['none within the radius: the index', 1, 0, 'nearest', 1],
  ] as const)('finds %s', (_name, index, radius, direction, frame) => {
    expect(findZeroCrossing(x, index, radius, direction).sampleIndex).toBe(frame);
  });

  it('rates a crossing by its steepness, and none at all with 0', () => {
    expect(findZeroCrossing(x, 3, 0)).toEqual({
      sampleIndex: 3,
      time: 0,
      zeroCrossingOffset: 0,
      quality: 0,
    });
    expect(findZeroCrossing(x, 2, 1).quality).toBeCloseTo(0.3, 6);
    expect(findZeroCrossing(x, 6, 1).quality).toBe(1);
  });

  it('answers from the crossing index as the scan does', () => {
    fc.assert(
      fc.property(
        fc.array(fc.float({ min: -1, max: 1, noNaN: true }), { minLength: 1, maxLength: 120 }),
        fc.integer({ min: -5, max: 130 }),
        fc.integer({ min: 0, max: 40 }),
        (samples, index, radius) => {
          const scan = findZeroCrossing(samples, index, radius);
          const found = new CrossingIndex(samples).nearest(index, radius);
          expect(found < 0 ? index : found).toBe(scan.sampleIndex);
        },
      ),
      { numRuns: 500 },
    );
  });

  it('snaps frames and times onto crossings of the channels mean', () => {
    const rate = 1000;
    // The mean crosses between frames 5 and 6.
    const a = asset(rate, [1, 1, 1, 1, 1, 1, -1, -1, -1, -1], [0, 0, 0, 0, 0, -0.5, 0, 0, 0, 0]);
    expect(snapFrameToZeroCrossing(a, 4.4, 3)).toBe(6);
    expect(snapFrameToZeroCrossing(a, 4.4, 0)).toBe(4);
    expect(snapFrameToZeroCrossing(a, 40, 0)).toBe(10);
    expect(snapFrameToZeroCrossing(a, NaN)).toBeNaN();
    expect(snapFrameToZeroCrossing(asset(rate, []), 3)).toBe(3);
    expect(snapToZeroCrossing(a, 0.004, 3)).toBeCloseTo(0.006, 9);
  });
});

describe('loop points', () => {
  const rate = 8000;

  it('finds a loop on a steady tone that needs no crossfade', () => {
    const tone = asset(rate, sine(100, rate, 4 * rate, 0.8));
    const loop = detectLoopPoints(tone, { maxLoopLength: 1 });
    const length = loop.end.sampleIndex - loop.start.sampleIndex;
    expect(length % 80).toBe(0); // whole periods of the tone
    expect(loop.quality).toBeGreaterThan(0.99);
    expect(loop.crossfadeNeeded).toBe(false);
    expect(loop.start.time).toBeCloseTo(loop.start.sampleIndex / rate, 12);
    expect(loop.start.sampleIndex).toBeGreaterThanOrEqual(0.05 * rate - 1024);
  });

  it('asks for a crossfade on noise', () => {
    const loop = detectLoopPoints(asset(rate, noise(2 * rate, 9)), { maxLoopLength: 0.5 });
    expect(loop.crossfadeNeeded).toBe(true);
  });

  it('favours loop lengths on whole beats of a given tempo', () => {
    const x = noise(3 * rate, 4, 0.5);
    const plain = findLoopEnd(x, rate, 400, {
      ...DEFAULT_LOOP_SETTINGS,
      preferZeroCrossing: false,
      maxLoopLength: 2,
    });
    const aligned = findLoopEnd(x, rate, 400, {
      ...DEFAULT_LOOP_SETTINGS,
      preferZeroCrossing: false,
      maxLoopLength: 2,
      bpmAlign: 120,
    });
    const beats = (aligned.end - 400) / (0.5 * rate);
    expect(Math.abs(beats - Math.round(beats))).toBeLessThanOrEqual(0.05);
    expect(aligned.quality).toBeGreaterThanOrEqual(plain.quality);
  });

  it('gives the shortest loop with score 0 when no candidate fits', () => {
    const short = new Float32Array(1000);
    expect(findLoopEnd(short, rate, 100, DEFAULT_LOOP_SETTINGS)).toEqual({ end: 180, quality: 0 });
  });

  it('refines given points onto crossings and scores them', () => {
    const tone = asset(rate, sine(100, rate, rate, 0.8, 0.1));
    const r = optimiseLoopPoints(tone, 0.1003, 0.3004);
    expect(Math.abs(r.start.sampleIndex - 800)).toBeLessThanOrEqual(80);
    expect((r.end.sampleIndex - r.start.sampleIndex) % 80).toBe(0);
    expect(r.quality).toBeCloseTo(1, 3);
    expect(r.crossfadeNeeded).toBe(false);
  });

  it('joins a crossing to one going the same way, even when the other kind is nearer', () => {
    const x = sine(100, rate, rate, 0.8, 0.1);
    const tone = asset(rate, x);
    const start = 800 + Math.round((-0.1 / (2 * Math.PI)) * (rate / 100)) + 1;
    // A falling crossing lies 2 frames from the given end, the nearest rising one far further.
    let falling = 2400;
    while (!(x[falling - 1] >= 0 && x[falling] < 0)) falling++;
    const r = optimiseLoopPoints(tone, start / rate, (falling + 2) / rate);
    expect(r.found).toBe(true);
    expect(x[r.start.sampleIndex - 1] < 0).toBe(x[r.end.sampleIndex - 1] < 0);
    expect(r.similarity).toBeGreaterThan(0.99);
    expect(r.similarityBefore).toBeLessThan(0);
  });

  it('leaves the points as given when no crossing pair lies near them', () => {
    const flat = asset(rate, new Float32Array(rate).fill(0.5));
    const r = optimiseLoopPoints(flat, 0.1, 0.3);
    expect(r.found).toBe(false);
    expect([r.start.sampleIndex, r.end.sampleIndex]).toEqual([0.1 * rate, 0.3 * rate]);
  });
});

describe('seamless loops', () => {
  const rate = 1000;
  const ramp = asset(
    rate,
    Float32Array.from({ length: 400 }, (_, i) => i),
  );

  it.each([
    ['0.2 s loop: 10 ms', 0.1, 0.3, 200, 10],
    ['20 ms loop: a quarter, 5 ms', 0.1, 0.12, 20, 5],
  ])('crossfades a %s', (_name, start, end, frames, fade) => {
    const out = createSeamlessLoop(ramp, start, end);
    const x = out.channels[0];
    const s = Math.floor(start * rate);
    expect(out.frameCount).toBe(frames);
    expect(x[0]).toBe(s);
    expect(x[frames - fade - 1]).toBe(s + frames - fade - 1);
    for (let v = 0; v < fade; v++) {
      const at = frames - fade + v;
      expect(x[at]).toBeCloseTo((s + at) * (1 - v / fade) + (s + v) * (v / fade), 4);
    }
  });

  it('returns the whole buffer when the loop is empty', () => {
    const out = createSeamlessLoop(ramp, 0.3, 0.3);
    expect(out.frameCount).toBe(400);
    expect(out.channels[0]).not.toBe(ramp.channels[0]);
  });
});
