// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { asset, noise, sine } from '../../../test-support/audio/signals';
import { compress, gate, limit, reduceNoise } from './dynamics';

const constant = (value: number, frames: number) => new Float32Array(frames).fill(value);

describe('compressor', () => {
  // A steady level lets the envelope settle on it, so the last sample shows the static curve.
  it.each([
    ['below the threshold', -30, 0, 0],
    ['at the threshold, hard knee', -20, 0, 0],
    ['at the threshold, 6 dB knee', -20, 6, ((1 / 4 - 1) * 3 * 3) / 12],
    ['10 dB over', -10, 0, -20 + 10 / 4 + 10],
    ['10 dB over, beyond the knee', -10, 6, -20 + 10 / 4 + 10],
  ])('changes a steady level %s by the static curve', async (_name, levelDb, knee, changeDb) => {
    const level = 10 ** (levelDb / 20);
    const out = await compress(asset(8000, constant(level, 16000)), {
      threshold: -20,
      ratio: 4,
      knee,
    });
    const last = out.channels[0][15999];
    expect(20 * Math.log10(last / level)).toBeCloseTo(changeDb, 2);
  });

  it('adds the make-up gain and follows each channel on its own', async () => {
    const out = await compress(asset(8000, constant(0.01, 8000), constant(1, 8000)), {
      threshold: -20,
      makeupGain: 6,
    });
    expect(out.channels[0][7999]).toBeCloseTo(0.01 * 10 ** (6 / 20), 5);
    expect(20 * Math.log10(out.channels[1][7999])).toBeCloseTo(-15 + 6, 1);
  });
});

describe('gate', () => {
  it('starts closed: a signal loud from the first sample rises over the attack from the range', async () => {
    const rate = 10000; // attack 1 ms = 10 samples
    const out = await gate(asset(rate, constant(0.5, 40)), { range: -40 });
    const r = 0.01;
    for (const i of [0, 4, 9, 20]) {
      const open = Math.min(1, (i + 1) / 10);
      expect(out.channels[0][i] / 0.5).toBeCloseTo(r + (1 - r) * open, 6);
    }
  });

  it('holds after the level falls, then closes linearly over the release', async () => {
    const rate = 1000; // attack, hold and release in samples = ms
    const x = new Float32Array(600).fill(0.001);
    x.fill(0.5, 0, 100);
    const out = await gate(asset(rate, x), { attack: 1, hold: 50, release: 50, range: -80 });
    const gain = (i: number) => out.channels[0][i] / x[i];
    // Where the envelope (releasing over 50 ms) falls below the -40 dB threshold.
    const a = Math.exp(-1 / 50);
    let envelope = 0;
    let below = -1;
    for (let i = 0; i < x.length && below < 0; i++) {
      envelope =
        (x[i] > envelope ? Math.exp(-1) : a) * envelope +
        (1 - (x[i] > envelope ? Math.exp(-1) : a)) * x[i];
      if (i >= 100 && envelope <= 0.01) below = i;
    }
    expect(below).toBeGreaterThan(200);
    for (const i of [99, below - 1, below, below + 49]) expect(gain(i)).toBeCloseTo(1, 6);
    const r = 10 ** (-80 / 20);
    expect(gain(below + 50)).toBeCloseTo(r + (1 - r) * (49 / 50), 6);
    expect(gain(below + 74)).toBeCloseTo(r + (1 - r) * (25 / 50), 6);
    expect(gain(below + 99)).toBeCloseTo(r, 6);
    expect(gain(599)).toBeCloseTo(r, 6);
  });

  it('takes a noise floor below the threshold down to the range', async () => {
    const hiss = noise(4800, 3, 10 ** (-70 / 20));
    const out = await reduceNoise(asset(48000, hiss));
    const ratio = out.channels[0][4000] / hiss[4000];
    expect(ratio).toBeCloseTo(10 ** (-40 / 20), 6);
  });
});

describe('limiter', () => {
  const rate = 48000;
  const ceiling = 10 ** (-0.3 / 20);

  it('is down to the ceiling 5 ms before a lone peak, holds through it, then recovers', async () => {
    const x = constant(0.1, 2000);
    x[1000] = 1;
    const out = (await limit(asset(rate, x))).channels[0];
    const gain = (i: number) => out[i] / x[i];
    expect(gain(1000 - 241)).toBe(1);
    expect(gain(1000 - 240)).toBeCloseTo(0.9661, 4);
    expect(gain(1000 - 240)).toBeCloseTo(ceiling, 6);
    expect(gain(1000)).toBeCloseTo(ceiling, 6);
    expect(out[1000]).toBeLessThanOrEqual(Math.fround(ceiling));
    const release = 480;
    expect(gain(1001)).toBeCloseTo(ceiling + (1 - ceiling) / release, 6);
    expect(gain(1999)).toBeGreaterThan(gain(1001));
  });

  it('scales the peak itself to the ceiling without lookahead', async () => {
    const x = constant(0.1, 100);
    x[50] = 1;
    const out = (await limit(asset(rate, x), { lookahead: 0 })).channels[0];
    expect(out[49]).toBeCloseTo(0.1, 7);
    expect(out[50]).toBeCloseTo(ceiling, 6);
  });

  it('never lets a sample above the ceiling', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.array(fc.float({ min: -4, max: 4, noNaN: true }), { minLength: 1, maxLength: 300 }),
        fc.constantFrom(8000, 22050, 44100, 48000, 96000),
        fc.float({ min: -12, max: 0, noNaN: true }),
        fc.float({ min: 0, max: 20, noNaN: true }),
        fc.float({ min: Math.fround(0.01), max: 50, noNaN: true }),
        async (samples, sampleRate, ceilingDb, lookahead, release) => {
          const out = await limit(asset(sampleRate, samples), {
            ceiling: ceilingDb,
            lookahead,
            release,
          });
          const top = Math.fround(10 ** (ceilingDb / 20));
          for (const v of out.channels[0]) expect(Math.abs(v)).toBeLessThanOrEqual(top);
        },
      ),
      { numRuns: 300 },
    );
  });

  it('leaves a quiet tone alone', async () => {
    const tone = sine(440, rate, 1000, 0.5);
    expect(Array.from((await limit(asset(rate, tone))).channels[0])).toEqual(Array.from(tone));
  });
});
