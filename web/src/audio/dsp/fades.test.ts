// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { asset, sine } from '../../../test-support/audio/signals';
import type { AudioAsset } from '../asset';
import { extractRegion, mixToMono, reverse, trimSilence, trimWithEdgeFades } from './edits';
import { applyEdgeFades, fadeIn, fadeOut } from './fades';

const ones = (n: number) => asset(1000, new Float32Array(n).fill(1));
const values = (a: AudioAsset, c = 0) => Array.from(a.channels[c], (v) => +v.toFixed(6));

describe('fades', () => {
  // Five samples: positions 0, 1/4, 1/2, 3/4, 1.
  it.each([
    ['linear', [0, 0.25, 0.5, 0.75, 1]],
    ['exponential', [0, 0.015625, 0.125, 0.421875, 1]],
    ['logarithmic', [0, Math.cbrt(0.25), Math.cbrt(0.5), Math.cbrt(0.75), 1]],
    [
      's-curve',
      [0, (Math.sin(-0.25 * Math.PI) + 1) / 2, 0.5, (Math.sin(0.25 * Math.PI) + 1) / 2, 1],
    ],
    ['equal-power', [0, 0.5, Math.SQRT1_2, Math.sqrt(0.75), 1]],
    ['an unknown name, as linear', [0, 0.25, 0.5, 0.75, 1]],
  ])('fades in and out along the %s curve', async (curve, gains) => {
    const name = curve.startsWith('an unknown') ? 'wobble' : curve;
    const rising = await fadeIn(ones(7), { curve: name, duration: 0.005 });
    expect(values(rising)).toEqual([...gains, 1, 1].map((g) => +g.toFixed(6)));
    const falling = await fadeOut(ones(7), { curve: name, duration: 0.005 });
    expect(values(falling)).toEqual([1, 1, ...[...gains].reverse()].map((g) => +g.toFixed(6)));
  });

  it('zeroes the sample of a one-sample fade and fits a long fade to the buffer', async () => {
    expect(values(await fadeIn(ones(3), { duration: 0.001 }))).toEqual([0, 1, 1]);
    expect(values(await fadeOut(ones(3), { duration: 10 }))).toEqual([1, 0.5, 0]);
    expect(values(await fadeIn(ones(3), { duration: 0 }))).toEqual([1, 1, 1]);
  });

  it('takes the smaller gain where edge fades overlap, linear or quarter-sine', () => {
    expect(values(applyEdgeFades(ones(5), 4, 2, 'linear'))).toEqual([0, 0.25, 0.5, 0.5, 0]);
    expect(values(applyEdgeFades(ones(4), 2, 0))).toEqual([0, +Math.SQRT1_2.toFixed(6), 1, 1]);
  });
});

describe('trimming', () => {
  const rate = 1000;

  it.each([
    ['silence throughout, unchanged', [0, 0.0001, 0], [0, 0.0001, 0], 0, 0],
    ['only the first sample loud: all after it cut', [0.5, 0, 0, 0], [0.5], 0, 0.003],
    ['silence both sides', [0, 0, 0.2, -0.3, 0, 0], [0.2, -0.3], 0.002, 0.002],
    ['loud at both ends, unchanged', [0.2, 0, 0.3], [0.2, 0, 0.3], 0, 0],
  ])('trims silence: %s', async (_name, samples, kept, startTrimmed, endTrimmed) => {
    const r = await trimSilence(asset(rate, samples));
    expect(values(r.buffer)).toEqual(kept.map((v) => +v.toFixed(6)));
    expect(r.startTrimmed).toBeCloseTo(startTrimmed, 9);
    expect(r.endTrimmed).toBeCloseTo(endTrimmed, 9);
  });

  it('counts a frame loud when any channel passes the threshold', async () => {
    const r = await trimSilence(asset(rate, [0, 0, 0, 0], [0, 0.5, 0, 0]), -20);
    expect(r.buffer.frameCount).toBe(1);
    expect(r.startTrimmed).toBeCloseTo(0.001, 9);
  });

  it('extracts a region between times, one silent frame when empty', async () => {
    const a = asset(rate, [0, 1, 2, 3, 4, 5]);
    expect(values(await extractRegion(a, 0.0015, 0.0031))).toEqual([1, 2, 3]);
    expect(values(await extractRegion(a, 0.004, 0.002))).toEqual([0]);
    expect(values(await extractRegion(a, -1, 10))).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it('reverses every channel and mixes channels to their mean', async () => {
    const a = asset(rate, [1, 2, 3], [3, 4, 5]);
    expect(values(await reverse(a), 1)).toEqual([5, 4, 3]);
    expect(values(await mixToMono(a))).toEqual([2, 3, 4]);
  });

  describe('with edge fades', () => {
    const rate = 48000;
    const tone = asset(rate, sine(1000, rate, 4800, 0.8, 0.3));

    it('returns the audio unchanged for frames 0 to the end', async () => {
      const out = await trimWithEdgeFades(tone, 0, 4800);
      expect(Array.from(out.channels[0])).toEqual(Array.from(tone.channels[0]));
      expect(Array.from((await trimWithEdgeFades(tone, -5)).channels[0])).toEqual(
        Array.from(tone.channels[0]),
      );
    });

    it('fades 3 ms out and 1 ms in at cuts in the middle of a loud tone', async () => {
      const out = await trimWithEdgeFades(tone, 1000.7, 3000.2);
      const x = out.channels[0];
      const source = tone.channels[0];
      expect(out.frameCount).toBe(2000);
      const fadeInFrames = 48;
      const fadeOutFrames = 144;
      expect(Math.abs(x[0])).toBe(0);
      expect(x[24] / source[1024]).toBeCloseTo(24 / fadeInFrames, 5);
      expect(x[fadeInFrames]).toBe(source[1000 + fadeInFrames]);
      expect(Math.abs(x[1999])).toBe(0);
      expect(x[1999 - 72] / source[3000 - 1 - 72]).toBeCloseTo(72 / fadeOutFrames, 5);
      expect(x[1999 - fadeOutFrames]).toBe(source[2999 - fadeOutFrames]);
    });

    it('does not fade a cut that lands where the audio is already quiet', async () => {
      const quietEdges = asset(rate, [0.001, 0.9, 0.9, 0.9, 0.005, 0.9]);
      const out = await trimWithEdgeFades(quietEdges, 0, 5);
      expect(values(out)).toEqual([0.001, 0.9, 0.9, 0.9, 0.005]);
      expect(values(await trimWithEdgeFades(quietEdges, 4, 6))).toEqual([0.005, 0.9]);
    });

    it('keeps at least one silent frame when nothing is kept, and never ends before it starts', async () => {
      expect(values(await trimWithEdgeFades(tone, 2000, 2000))).toEqual([0]);
      expect(values(await trimWithEdgeFades(tone, 3000, 1000))).toEqual([0]);
      expect((await trimWithEdgeFades(tone, 5000, 9000)).frameCount).toBe(1);
    });
  });
});
