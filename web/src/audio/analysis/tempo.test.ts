// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  asset,
  clicks,
  clickTrack,
  decayingNoise,
  decayingTone,
  drumLoop,
  mixInto,
} from '../../../test-support/audio/signals';
import { classifyDrumHits, drumClassFromShares } from './drums';
import { estimateBPM, tempoFromIntervals, timeSignatureOf } from './tempo';
import type { Transient } from './transients';

describe('tempo', () => {
  it.each([
    [120, 44100],
    [120, 48000],
    [97, 44100],
    [150, 48000],
  ])('finds %s BPM in a steady click track at %s Hz with full confidence', (bpm, rate) => {
    const estimate = estimateBPM(asset(rate, clickTrack(bpm, rate, 8)));
    expect(estimate.bpm).toBe(bpm);
    expect(estimate.confidence).toBe(1);
    expect(estimate.beats.length).toBeGreaterThan(8);
  });

  it.each([
    ['120 BPM: the 120 and 60 bins tie, 120 is nearer the median', [0.5, 0.5, 0.5], 120, 1],
    ['exactly 200 BPM is past the last bin: its half wins', [0.3, 0.3, 0.3], 100, 1],
    ['60 BPM', [1, 1, 1, 1], 60, 1],
    ['half the intervals off the beat', [0.5, 0.5, 0.37, 0.41], 120, 0.5],
  ])('counts intervals into 1-BPM bins: %s', (_name, intervals, bpm, confidence) => {
    expect(tempoFromIntervals(intervals)).toEqual({ bpm, confidence });
  });

  it('gives up on fewer than 4 onsets or 3 usable intervals', () => {
    const rate = 44100;
    expect(estimateBPM(asset(rate, clicks(rate, [1000, 30000, 60000])))).toEqual({
      bpm: 120,
      confidence: 0,
      beats: [],
      timeSignature: 'unknown',
    });
    // Onsets 3 seconds apart: no interval under 2 s.
    const sparse = estimateBPM(
      asset(
        rate,
        clicks(
          8 * 3 * rate,
          [1, 2, 3, 4, 5].map((s) => s * 3 * rate),
        ),
      ),
    );
    expect(sparse).toMatchObject({ bpm: 120, confidence: 0, timeSignature: 'unknown' });
    expect(sparse.beats).toHaveLength(5);
  });

  it.each([
    ['bars of four', [0, 2, 4, 6, 8, 12], '4/4'],
    ['bars of three', [0, 3, 6, 9, 10], '3/4'],
    ['every beat of six alike', [0, 1, 2, 3, 4, 5], 'unknown'],
    ['slightly early hits still on the line', [-0.1, 3.9, 7.85, 11.9], '4/4'],
  ])('reads %s from where the onsets fall', (_name, beats, signature) => {
    expect(
      timeSignatureOf(
        beats.map((b) => Math.max(0, b) * 0.5),
        120,
      ),
    ).toBe(signature);
  });
});

describe('drum classes', () => {
  const rate = 44100;
  const hitAt = 4410;
  const classify = (sound: Float32Array) => {
    const x = mixInto(new Float32Array(hitAt + sound.length + rate / 10), sound, hitAt);
    const t: Transient = { time: hitAt / rate, strength: 1, sampleIndex: hitAt, type: 'beat' };
    return classifyDrumHits(asset(rate, x), [t])[0].drumType;
  };

  it.each([
    ['a kick at 60 Hz', decayingTone(60, rate, 0.3, 0.08), 'kick'],
    ['a tom at 180 Hz', decayingTone(180, rate, 0.3, 0.08), 'tom'],
    ['a closed hat', decayingNoise(rate, 0.04, 0.005, 3, 0.5, true), 'hat-closed'],
    ['an open hat', decayingNoise(rate, 0.3, 0.2, 3, 0.5, true), 'hat-open'],
    [
      'a snare (a tone and a rattle)',
      mixInto(
        decayingNoise(rate, 0.15, 0.04, 5, 0.5, true),
        decayingTone(190, rate, 0.1, 0.03, 0.3),
        0,
      ),
      'snare',
    ],
    ['a 700 Hz blip', decayingTone(700, rate, 0.1, 0.02), 'other'],
  ])('names %s', (_name, sound, kind) => {
    expect(classify(sound)).toBe(kind);
  });

  it.each([
    [
      'low 0.5, high below 0.11, strongest at 60 Hz',
      { low: 0.5, mid: 0.1, high: 0.1, lowPeakHz: 60 },
      'kick',
    ],
    ['the same at 180 Hz', { low: 0.5, mid: 0.1, high: 0.1, lowPeakHz: 180 }, 'tom'],
    ['low 0.5 with high 0.11', { low: 0.5, mid: 0, high: 0.11, lowPeakHz: 60 }, 'snare'],
    ['mid 0.1 and high 0.25', { low: 0.2, mid: 0.1, high: 0.25, lowPeakHz: 60 }, 'clap'],
    ['high 0.08 only', { low: 0.2, mid: 0.05, high: 0.08, lowPeakHz: 60 }, 'snare'],
    ['nothing much', { low: 0.2, mid: 0.05, high: 0.05, lowPeakHz: 60 }, 'other'],
  ])('classes shares: %s', (_name, shares, kind) => {
    expect(drumClassFromShares(shares, () => true)).toBe(kind);
  });

  it('names hits too short to analyse, or silent, "other"', () => {
    const x = new Float32Array(rate);
    const at = (i: number): Transient => ({
      time: i / rate,
      strength: 1,
      sampleIndex: i,
      type: 'beat',
    });
    expect(
      classifyDrumHits(asset(rate, x), [at(100), at(120), at(rate - 10)]).map((t) => t.drumType),
    ).toEqual(['other', 'other', 'other']);
  });

  it('names the hits of a drum loop', () => {
    const { audio, hits } = drumLoop(rate);
    const transients = hits.map((h) => ({
      time: h.frame / rate,
      strength: 1,
      sampleIndex: h.frame,
      type: 'beat' as const,
    }));
    const named = classifyDrumHits(audio, transients).map((t) => t.drumType);
    expect(named).toEqual(hits.map((h) => (h.kind === 'hat' ? 'hat-closed' : h.kind)));
  });
});
