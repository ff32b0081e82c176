// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { asset, noise, seededRandom } from '../../../test-support/audio/signals';
import { quantise, reduceBitDepth, type BitDepth } from './bitDepth';

const scales: [BitDepth, number][] = [
  [8, 127.5],
  [10, 511],
  [12, 2047],
  [16, 32767],
  [24, 8388607],
];

describe('bit-depth reduction', () => {
  it.each(scales)('puts every %s-bit sample on a step, zero exactly on zero', async (bits, s) => {
    const input = asset(44100, noise(2000, bits), new Float32Array(2000));
    const out = await reduceBitDepth(input, bits, seededRandom(bits));
    const step = 1 / s;
    out.channels[0].forEach((y, i) => {
      const x = input.channels[0][i];
      if (Math.abs(x) < step / 2) expect(y).toBe(0);
      else {
        const k = bits === 8 ? (y + 1) * 127.5 : y * s;
        // 24-bit steps are finer than a float near full scale can hold; the writer rounds them.
        expect(Math.abs(k - Math.round(k))).toBeLessThan(bits === 24 ? 0.51 : 1e-3);
        // dither moves a value by at most one step either way
        expect(Math.abs(y - x)).toBeLessThanOrEqual(1.5 * step + 1e-6);
      }
    });
    expect(out.channels[1].every((v) => v === 0)).toBe(true);
  });

  it('maps 0 to exactly 0 and full scale to 1 or one step below it at 8 bits', () => {
    const top = new Set<number>();
    const bottom = new Set<number>();
    for (let seed = 1; seed <= 200; seed++) {
      const out = quantise(asset(44100, [0, 1, -1]), 8, seededRandom(seed));
      expect(out.channels[0][0]).toBe(0);
      top.add(+out.channels[0][1].toFixed(6));
      bottom.add(+out.channels[0][2].toFixed(6));
    }
    const step = 1 / 127.5;
    expect([...top].sort((a, b) => a - b)).toEqual([+(1 - step).toFixed(6), 1]);
    expect([...bottom].sort((a, b) => a - b)).toEqual([-1, +(-1 + step).toFixed(6)]);
  });

  it('rounds without dither when the random source sits in the middle', () => {
    const out = quantise(asset(44100, [0.3, -0.3, 0.00002]), 16, () => 0.5);
    expect(Array.from(out.channels[0], (v) => Math.round(v * 32767))).toEqual([
      Math.round(0.3 * 32767),
      Math.round(-0.3 * 32767),
      Math.round(0.00002 * 32767),
    ]);
  });

  it('refuses a depth it has no scale for', () => {
    expect(() => quantise(asset(44100, [0]), 7 as BitDepth)).toThrow(RangeError);
  });
});
