// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { asset, noise, sine } from '../../../test-support/audio/signals';
import { noteName } from '../noteNames';
import { centsOff, frequencyToMidi, midiNoteName, midiToFrequency } from './notes';
import {
  DEFAULT_PITCH_SETTINGS,
  detectPitch,
  detectWindowPitch,
  isPitched,
  rootNoteFromPitch,
  suggestRootNote,
  type PitchResult,
} from './pitch';

const rate = 44100;
const tone = (freq: number, seconds = 0.5) =>
  asset(rate, sine(freq, rate, Math.round(seconds * rate), 0.7));

describe('notes', () => {
  it.each([
    [440, 69],
    [1000, 83],
    [261.63, 60],
    [0, 0],
    [-3, 0],
  ])('%s Hz is note %s', (hz, note) => expect(frequencyToMidi(hz)).toBe(note));

  it('gives frequencies, cents and names', () => {
    expect(midiToFrequency(69)).toBe(440);
    expect(midiToFrequency(81)).toBeCloseTo(880, 9);
    expect(centsOff(445, 69)).toBe(20);
    expect(centsOff(0, 69)).toBe(0);
    expect(midiNoteName(69)).toBe('A3');
    expect(midiNoteName(60, 'C4')).toBe(noteName(60, 'C4'));
  });
});

describe('pitch detection', () => {
  it.each([
    [440, 69],
    [1000, 83],
    [82.41, 40],
    [1975, 95],
  ])('finds %s Hz as note %s with its cents', (hz, note) => {
    const p = detectPitch(tone(hz))!;
    expect(p.midiNote).toBe(note);
    expect(Math.abs(p.cents - centsOff(hz, note))).toBeLessThanOrEqual(2);
    expect(p.confidence).toBeGreaterThan(0.95);
  });

  it('names a 440 Hz tone "A3" in the data and averages the channels', () => {
    const p = detectPitch(asset(rate, sine(440, rate, 22050), sine(440, rate, 22050, 0.5)))!;
    expect(p).toMatchObject({ midiNote: 69, noteName: 'A3', cents: 0 });
    expect(p.frequency).toBeCloseTo(440, 0);
  });

  it.each([
    ['silence', asset(rate, new Float32Array(22050))],
    ['a fundamental below 50 Hz', tone(40)],
    ['a fundamental above 2 kHz', tone(2500)],
    ['nothing at all', asset(rate, new Float32Array(0))],
  ])('finds no pitch in %s', (_name, audio) => {
    expect(detectPitch(audio)).toBeUndefined();
  });

  it('counts only the first 20 windows (the last ends at 1.05 s of a 3-second file)', () => {
    const split = Math.round(1.05 * rate);
    const late = new Float32Array(3 * rate);
    late.set(sine(440, rate, 3 * rate - split), split);
    expect(detectPitch(asset(rate, late))).toBeUndefined();
    const two = new Float32Array(3 * rate);
    two.set(sine(330, rate, split));
    two.set(sine(1000, rate, 3 * rate - split), split);
    expect(detectPitch(asset(rate, two))?.midiNote).toBe(frequencyToMidi(330));
  });

  it('keeps the lag of a dip at the last lag instead of reading past it', () => {
    // rate 1000, 40 samples: lags 0..19, and a period of 19 samples puts the dip on lag 19.
    const x = sine(1000 / 19, 1000, 40);
    const p = detectWindowPitch(x, 0, 40, 1000, DEFAULT_PITCH_SETTINGS);
    expect(p).toBeDefined();
    expect(p!.frequency).toBeCloseTo(1000 / 19, 9);
  });

  it('never answers a frequency that is not finite or out of range', () => {
    fc.assert(
      fc.property(
        fc.float({ min: 20, max: 3000, noNaN: true }),
        fc.integer({ min: 4, max: 600 }),
        fc.integer({ min: 0, max: 1000 }),
        fc.float({ min: 0, max: Math.fround(0.5), noNaN: true }),
        (freq, n, seed, hiss) => {
          const x = sine(freq, 8000, n).map((v, i) => v + hiss * noise(n, seed)[i]);
          const p = detectWindowPitch(x, 0, n, 8000, DEFAULT_PITCH_SETTINGS);
          if (p) {
            expect(Number.isFinite(p.frequency)).toBe(true);
            expect(p.frequency).toBeGreaterThanOrEqual(50);
            expect(p.frequency).toBeLessThanOrEqual(2000);
          }
        },
      ),
      { numRuns: 200 },
    );
  });
});

describe('root notes and pitched sounds', () => {
  const detected = (midiNote: number, confidence: number): PitchResult => ({
    frequency: midiToFrequency(midiNote),
    midiNote,
    noteName: midiNoteName(midiNote),
    cents: 0,
    confidence,
  });

  it.each([
    ['no detection', undefined, { midiNote: 60, noteName: 'C3', confidence: 0 }],
    ['a weak one', detected(64, 0.29), { midiNote: 60, noteName: 'C3', confidence: 0 }],
    [
      'an uncertain one, with the octave below',
      detected(64, 0.6),
      {
        midiNote: 64,
        noteName: 'E3',
        confidence: 0.6,
        alternative: { midiNote: 52, noteName: 'E2' },
      },
    ],
    ['a sure one', detected(64, 0.7), { midiNote: 64, noteName: 'E3', confidence: 0.7 }],
    [
      'an uncertain one with no octave below',
      detected(5, 0.5),
      { midiNote: 5, noteName: 'F-2', confidence: 0.5 },
    ],
  ])('suggests from %s', (_name, pitch, suggestion) => {
    expect(rootNoteFromPitch(pitch)).toEqual(suggestion);
  });

  it('suggests 60 for silence and the tone for a tone', () => {
    expect(suggestRootNote(asset(rate, new Float32Array(4410)))).toEqual({
      midiNote: 60,
      noteName: 'C3',
      confidence: 0,
    });
    expect(suggestRootNote(tone(440))).toMatchObject({ midiNote: 69 });
  });

  it('tells a tone from noise', () => {
    expect(isPitched(tone(220))).toMatchObject({ isPitched: true });
    expect(isPitched(asset(rate, noise(22050, 5)))).toEqual({ isPitched: false, confidence: 0.8 });
  });
});
