// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { noise } from '../../../test-support/audio/signals';
import { curvePeaks, energyCurve, energyFluxCurve, onsetCurve, sensitivityFactor } from './curves';
import { fft } from './fft';

/** The energy curve summed directly: W steps per sample. */
function directEnergy(x: Float32Array, w: number): number[] {
  const half = Math.floor(w / 2);
  return Array.from(x, (_, i) => {
    const lo = Math.max(0, i - half);
    const hi = Math.min(x.length, i + half);
    let sum = 0;
    for (let j = lo; j < hi; j++) sum += x[j] * x[j];
    return hi > lo ? Math.sqrt(sum / (hi - lo)) : 0;
  });
}

describe('curves', () => {
  it('keeps the running energy equal to the direct sum', () => {
    fc.assert(
      fc.property(
        fc.array(fc.float({ min: -1, max: 1, noNaN: true }), { maxLength: 300 }),
        fc.integer({ min: 0, max: 80 }),
        (samples, w) => {
          const x = Float32Array.from(samples);
          const running = energyCurve(x, w);
          directEnergy(x, w).forEach((v, i) => expect(running[i]).toBeCloseTo(v, 5));
        },
      ),
      { numRuns: 300 },
    );
  });

  it('stays exact across the re-summing points of a long buffer after a loud passage', () => {
    const x = new Float32Array(200_000);
    x.set(noise(70_000, 1, 0.9));
    const running = energyCurve(x, 441);
    const direct = directEnergy(x.subarray(60_000, 140_000), 441);
    // Beyond the loud part the curve falls to exactly 0, not to a rounding residue.
    expect(running[150_000]).toBe(0);
    expect(running[69_900]).toBeCloseTo(direct[9_900], 5);
  });

  it('writes each block rise in energy, per sample, over the block first 512 samples', () => {
    const x = new Float32Array(4096);
    x.fill(0.5, 2048); // silence, then a steady level from the fifth block on
    const flux = energyFluxCurve(x);
    const energy = (from: number) => x.subarray(from, from + 2048).reduce((s, v) => s + v * v, 0);
    expect(flux[0]).toBe(0);
    expect(flux[512]).toBeCloseTo(energy(512) / 512, 6);
    expect(flux[1024 + 511]).toBeCloseTo((energy(1024) - energy(512)) / 512, 6);
    expect(flux[2048]).toBeCloseTo((energy(2048) - energy(1536)) / 512, 6);
    expect(flux[2560]).toBe(0); // after the last whole block
    const combined = onsetCurve(x, 44100, 'combined');
    const e = energyCurve(x, 441);
    expect(combined[1600]).toBeCloseTo(0.5 * e[1600] + 0.5 * flux[1600], 6);
  });

  it('counts a flat top once, at its start, and only when it falls after', () => {
    expect(curvePeaks(Float32Array.from([0, 2, 2, 2, 1, 3, 3, 0, 5, 5]), 0.5)).toEqual([1, 5]);
    expect(curvePeaks(Float32Array.from([0, 1, 0, 4, 0]), 2)).toEqual([3]);
    expect(sensitivityFactor(1)).toBe(1);
    expect(sensitivityFactor(0)).toBe(4);
  });

  it('transforms as the plain discrete Fourier sum does', () => {
    const n = 64;
    const x = noise(n, 3);
    const re = Float64Array.from(x);
    const im = new Float64Array(n);
    fft(re, im);
    for (const k of [0, 1, 5, 31, 32, 63]) {
      let sr = 0;
      let si = 0;
      for (let j = 0; j < n; j++) {
        sr += x[j] * Math.cos((-2 * Math.PI * j * k) / n);
        si += x[j] * Math.sin((-2 * Math.PI * j * k) / n);
      }
      expect(re[k]).toBeCloseTo(sr, 9);
      expect(im[k]).toBeCloseTo(si, 9);
    }
    expect(() => fft(new Float64Array(12), new Float64Array(12))).toThrow(RangeError);
  });
});
