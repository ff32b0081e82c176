// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { padStretch, StretchCache } from './padStretch';

function tone(frames: number, rate: number, hz: number, channels = 2): Float32Array[] {
  return Array.from({ length: channels }, (_, c) => {
    const out = new Float32Array(frames);
    for (let i = 0; i < frames; i++) out[i] = 0.5 * Math.sin((2 * Math.PI * hz * i) / rate + c);
    return out;
  });
}

function zeroCrossingsPerSecond(data: Float32Array, rate: number): number {
  let n = 0;
  for (let i = 1; i < data.length; i++) if (data[i - 1] < 0 !== data[i] < 0) n++;
  return (n / data.length) * rate;
}

describe('the pad stretch', () => {
  it('keeps a factor of 1 exact', () => {
    const input = tone(5000, 46875, 440);
    const out = padStretch(input, 46875, 1);
    expect(out).toEqual(input);
    expect(out[0]).not.toBe(input[0]);
  });

  it.each([
    [10000, 0.5],
    [10001, 1.5],
    [9999, 2.37],
    [4000, 8],
    [300, 0.125],
    [100, 3],
  ])('gives round(n × f) frames for n = %i, f = %f', (n, f) => {
    const out = padStretch(tone(n, 44100, 220), 44100, f);
    expect(out.map((c) => c.length)).toEqual([Math.round(n * f), Math.round(n * f)]);
  });

  it('answers silence for no frames and keeps at least one frame', () => {
    expect(padStretch([new Float32Array(0)], 44100, 2)).toEqual([new Float32Array(1)]);
    expect(padStretch([], 44100, 2)).toEqual([]);
  });

  it('keeps the pitch while it changes the length', () => {
    const rate = 46875;
    const input = tone(rate, rate, 440, 1);
    const [out] = padStretch(input, rate, 2);
    const body = out.subarray(rate / 10, out.length - rate / 10);
    expect(zeroCrossingsPerSecond(body, rate)).toBeCloseTo(880, -1);
    // No holes: the overlap-add covers every frame at a level near the input's.
    let peak = 0;
    for (const v of body) peak = Math.max(peak, Math.abs(v));
    expect(peak).toBeGreaterThan(0.45);
    expect(peak).toBeLessThan(0.55);
  });

  it('keeps the 8 stretches made last per sound', () => {
    const cache = new StretchCache();
    const sound = { sampleRate: 44100, frameCount: 1000, channels: tone(1000, 44100, 220) };
    const keys = [1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9].map((f) =>
      StretchCache.key(0, 1, f),
    );
    keys.forEach((key, i) => cache.stretch(sound, key, sound, 1.1 + i / 10));
    expect(cache.size(sound)).toBe(8);
    expect(cache.get(sound, keys[0])).toBeUndefined();
    expect(cache.get(sound, keys[8])?.frameCount).toBe(1900);
    const again = cache.stretch(sound, keys[8], sound, 1.9);
    expect(again).toBe(cache.get(sound, keys[8]));
    expect(StretchCache.key(0.1234567, 2, 1.234567)).toBe('0.123457|2.000000|1.23457');
  });
});
