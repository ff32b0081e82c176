// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { asset, clicks, drumLoop, noise, sine } from '../../../test-support/audio/signals';
import { analyseOnsets, selectOnsets, type OnsetAnalysis } from './onsets';
import { autoChop, equalChop } from './slicing';

const rate = 44100;
const ms2 = Math.round(0.002 * rate);

describe('onset analysis', () => {
  it.each([
    ['two frames', asset(rate, [0.5, -0.5])],
    ['silence', asset(rate, new Float32Array(rate))],
  ])('finds no candidates in %s, and chops it as one slice', (_name, audio) => {
    expect(analyseOnsets(audio).candidates).toEqual([]);
    const slices = autoChop(audio);
    expect(slices).toEqual([
      {
        start: 0,
        end: audio.frameCount / rate,
        transient: { time: 0, strength: 1, sampleIndex: 0, type: 'attack' },
      },
    ]);
  });

  it.each([
    ['the second stronger', [0.5, 0.9], 1],
    ['the first stronger', [0.9, 0.5], 0],
  ])(
    'merges two clicks 30 ms apart into one onset (%s) with the stronger strength',
    (_name, amps, at) => {
      const frames = [10000, 10000 + Math.round(0.03 * rate)];
      const analysis = analyseOnsets(asset(rate, clicks(rate, frames, amps)));
      expect(analysis.candidates).toHaveLength(1);
      expect(analysis.candidates[0].strength).toBe(1);
      expect(Math.abs(analysis.candidates[0].sampleIndex - frames[at])).toBeLessThanOrEqual(ms2);
    },
  );

  it('keeps clicks apart that are further apart than the minimum interval', () => {
    const frames = [10000, 10000 + Math.round(0.08 * rate)];
    const analysis = analyseOnsets(asset(rate, clicks(rate, frames, [0.9, 0.5])));
    expect(analysis.candidates.map((c) => c.sampleIndex)).toHaveLength(2);
    const merged = analyseOnsets(asset(rate, clicks(rate, frames, [0.9, 0.5])), {
      minIntervalMs: 100,
    });
    expect(merged.candidates).toHaveLength(1);
  });

  it.each(['combined', 'energy', 'spectral'] as const)(
    'finds each hit of a drum loop within 2 ms with the %s curve',
    (algorithm) => {
      const { audio, hits } = drumLoop(rate);
      const analysis = analyseOnsets(audio, { algorithm });
      const found = selectOnsets(analysis, 1);
      // The energy curve alone misses a quiet hat under a ringing kick; the others find all.
      const wanted = algorithm === 'energy' ? hits.filter((h) => h.kind !== 'hat') : hits;
      for (const hit of wanted) {
        const nearest = Math.min(...found.map((f) => Math.abs(f - hit.frame)));
        expect(nearest, `${hit.kind} at ${hit.frame}`).toBeLessThanOrEqual(ms2);
      }
      expect(found.length).toBeLessThanOrEqual(hits.length);
    },
  );

  it('finds a hit under the ringing tail of a louder sound through linear prediction', () => {
    const x = sine(150, rate, rate, 0.8).map((v, i) => v * Math.exp(-i / rate / 0.4));
    const at = Math.round(0.3 * rate);
    const burst = noise(Math.round(0.05 * rate), 11, 0.5).map(
      (v, i) => v * Math.exp(-i / rate / 0.01),
    );
    x.set(
      x.subarray(at, at + burst.length).map((v, i) => v + burst[i]),
      at,
    );
    const exact = selectOnsets(analyseOnsets(asset(rate, x), { refineToCrossing: false }), 1);
    expect(Math.min(...exact.map((f) => Math.abs(f - at)))).toBeLessThanOrEqual(ms2);
    // Refined, it moves back onto a zero crossing of the ringing tone, within 5 ms.
    const refined = selectOnsets(analyseOnsets(asset(rate, x)), 1).filter((f) => f > 0);
    expect(refined).toHaveLength(1);
    const [f] = refined;
    expect(at - f).toBeGreaterThanOrEqual(0);
    expect(at - f).toBeLessThanOrEqual(Math.round(0.005 * rate) + ms2);
    expect(x[f] === 0 || Math.sign(x[f]) !== Math.sign(x[f - 1])).toBe(true);
  });
});

describe('selecting onsets', () => {
  const analysis: OnsetAnalysis = {
    sampleRate: rate,
    length: rate,
    curveMean: 0.1,
    curveStdDev: 0.1,
    candidates: [
      { sampleIndex: 900, strength: 0.45 },
      { sampleIndex: 100, strength: 0.25 },
      { sampleIndex: 500, strength: 0.8 },
      { sampleIndex: 700, strength: 0.19 },
    ],
  };

  it.each([
    ['1: mean + 1 deviation', 1, [100, 500, 900]],
    ['0.5: mean + 2.5 deviations', 0.5, [500, 900]],
    ['0: mean + 4 deviations, capped at 85 % of the strongest', 0, [500]],
    ['not a number, as 0', NaN, [500]],
    ['above 1, as 1', 7, [100, 500, 900]],
  ])('selects at sensitivity %s', (_name, sensitivity, indices) => {
    expect(selectOnsets(analysis, sensitivity)).toEqual(indices);
  });

  it('re-selects one analysis at another sensitivity, the chop following it', () => {
    const audio = asset(rate, new Float32Array(rate).fill(0.5));
    const slices = autoChop(audio, { analysis, sensitivity: 1, refineToCrossing: false });
    expect(slices.map((s) => Math.round(s.start * rate))).toEqual([100 - 44, 500 - 44, 900 - 44]);
    expect(slices.map((s) => s.transient.type)).toEqual(['onset', 'beat', 'attack']);
    expect(autoChop(audio, { analysis, sensitivity: 0 })).toHaveLength(1);
  });
});

describe('chopping', () => {
  it('starts slices 1 ms before onsets and fades out where the next slice starts in sound', () => {
    const { audio, hits } = drumLoop(rate, 240); // hits closer than the kick rings
    const slices = autoChop(audio, { sensitivity: 1 });
    expect(slices).toHaveLength(hits.length);
    slices.forEach((s, i) => {
      expect(s.start).toBeLessThanOrEqual(s.transient.time);
      expect(s.transient.time - s.start).toBeLessThanOrEqual(0.001 + 0.005);
      expect(s.end).toBe(i + 1 < slices.length ? slices[i + 1].start : audio.frameCount / rate);
    });
    // Without the crossing refinement a slice can end while the kick still rings.
    const raw = autoChop(audio, { sensitivity: 1, refineToCrossing: false });
    const x = audio.channels[0];
    raw.forEach((s, i) => {
      const next = raw[i + 1] ? Math.round(raw[i + 1].start * rate) : -1;
      if (next > 0 && Math.abs(x[next - 1]) > 0.01) expect(s.fadeOut).toBe(0.003);
      else expect(s.fadeOut).toBeUndefined();
    });
    expect(raw.some((s) => s.fadeOut !== undefined)).toBe(true);
    expect(raw.some((s, i) => i + 1 < raw.length && s.fadeOut === undefined)).toBe(true);
  });

  it.each([
    [
      '4 slices of 100 frames: no refinement under a 220-frame radius',
      100,
      4,
      [0, 25, 50, 75, 100],
    ],
    ['3 slices of 10 frames', 10, 3, [0, 3, 7, 10]],
    ['more slices than frames', 3, 9, [0, 1, 2, 3]],
    ['a count that is not a number, as 1', 5, NaN, [0, 5]],
  ])('cuts %s', (_name, frames, count, bounds) => {
    const slices = equalChop(asset(rate, noise(frames, 2)), count);
    expect(slices.map((s) => Math.round(s.start * rate))).toEqual(bounds.slice(0, -1));
    expect(Math.round(slices[slices.length - 1].end * rate)).toBe(bounds[bounds.length - 1]);
    expect(slices[0].transient).toEqual({ time: 0, strength: 1, sampleIndex: 0, type: 'onset' });
  });

  it('moves equal boundaries onto the nearest sign change when the slices are long enough', () => {
    const x = sine(100, rate, rate, 0.5, 0.4);
    const slices = equalChop(asset(rate, x), 4);
    for (const s of slices.slice(1)) {
      const f = Math.round(s.start * rate);
      expect(Math.sign(x[f]) === Math.sign(x[f - 1])).toBe(false);
      expect(Math.abs(f - Math.round((slices.indexOf(s) * rate) / 4))).toBeLessThanOrEqual(220);
    }
    const unrefined = equalChop(asset(rate, x), 4, { refineToCrossing: false });
    expect(unrefined.map((s) => Math.round(s.start * rate))).toEqual([0, 11025, 22050, 33075]);
    expect(equalChop(asset(rate, []), 4)).toEqual([]);
  });
});
