// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { biquadResponseDb } from '../../../test-support/audio/biquad';
import { fakeAudioBackend } from '../../../test-support/audio/fakeAudioBackend';
import { asset, drumLoop, noise, sine } from '../../../test-support/audio/signals';
import { detectPitch } from '../analysis/pitch';
import type { AudioAsset } from '../asset';
import { applyEQ, resampleAudio, threeBandEq } from './rendered';
import {
  fitToBeats,
  OVERLAP_ERROR,
  pitchShift,
  retime,
  SEMITONES_ERROR,
  STRETCH_FACTOR_ERROR,
  stretchWindow,
  timeStretch,
  WINDOW_SIZE_ERROR,
} from './stretch';

const rate = 44100;
const tone = (freq: number, seconds: number, amplitude = 0.5) =>
  asset(rate, sine(freq, rate, Math.round(seconds * rate), amplitude));
const rms = (a: AudioAsset, from = 0.25, to = 0.75) => {
  const x = a.channels[0].subarray(Math.floor(a.frameCount * from), Math.floor(a.frameCount * to));
  return Math.sqrt(x.reduce((s, v) => s + v * v, 0) / x.length);
};

describe('time stretch', () => {
  it.each([
    ['1.0005, a copy', 1.0005, 1000],
    ['0.9995, a copy', 0.9995, 1000],
    ['10, the largest', 10, 10000],
    ['0.5', 0.5, 500],
  ])('accepts a factor of %s', async (_name, factor, frames) => {
    const input = tone(440, 1000 / rate);
    const out = await timeStretch(input, factor, {}, fakeAudioBackend());
    expect(out.frameCount).toBe(frames);
    if (frames === 1000) expect(Array.from(out.channels[0])).toEqual(Array.from(input.channels[0]));
  });

  it.each([10.01, 0, -1, NaN, Infinity])('refuses a factor of %s', async (factor) => {
    await expect(timeStretch(tone(440, 0.01), factor)).rejects.toThrow(STRETCH_FACTOR_ERROR);
  });

  it.each([
    [{ windowSize: 1 }, WINDOW_SIZE_ERROR],
    [{ windowSize: 100.5 }, WINDOW_SIZE_ERROR],
    [{ overlapRatio: 1 }, OVERLAP_ERROR],
    [{ overlapRatio: -0.1 }, OVERLAP_ERROR],
  ])('refuses %o', async (options, message) => {
    await expect(timeStretch(tone(440, 0.01), 1.5, options)).rejects.toThrow(message);
  });

  it('fits the window to short audio: 100 frames stretched by 2 use a window of 50', async () => {
    expect(stretchWindow(100, 2, 2048)).toBe(50);
    expect(stretchWindow(100, 0.5, 2048)).toBe(25);
    expect(stretchWindow(100000, 2, 2048)).toBe(2048);
    expect((await timeStretch(tone(440, 100 / rate), 2)).frameCount).toBe(200);
  });

  // Plain overlap-add ("fast") has no search for matching waveforms: a pure tone's seams partly
  // cancel and bend its pitch by a fraction of a semitone. The similarity search keeps both.
  it.each([
    ['fast', false],
    ['balanced', true],
    ['high', true],
  ] as const)(
    'stretches a tone at the %s quality (level and pitch kept: %s)',
    async (quality, kept) => {
      for (const factor of [0.7, 1.5]) {
        const input = tone(440, 0.5);
        const out = await timeStretch(input, factor, { quality });
        expect(out.frameCount).toBe(Math.floor(input.frameCount * factor));
        if (!kept) expect(rms(out)).toBeGreaterThan(0.6 * rms(input));
        else {
          expect(rms(out)).toBeCloseTo(rms(input), 1);
          expect(detectPitch(out)?.midiNote).toBe(69);
          expect(Math.abs(detectPitch(out)!.cents)).toBeLessThan(5);
        }
      }
    },
  );

  it('plays faster or slower, tape-style, without pitch preservation', async () => {
    const backend = fakeAudioBackend();
    const out = await timeStretch(tone(440, 0.5), 2, { preservePitch: false }, backend);
    expect(backend.renders).toEqual([{ sampleRate: rate, frames: 44100, playbackRate: 0.5 }]);
    expect(detectPitch(out)?.midiNote).toBe(57);
  });

  it.each([0.8, 1.3])(
    'keeps the two channels of a stereo stretch by %f in step with each other',
    async (factor) => {
      // The right channel is the left with its own noise: searched apart, each would choose
      // its own positions and the channels would slide against each other.
      const loop = drumLoop(rate).audio.channels[0];
      const hiss = noise(loop.length, 7, 0.3);
      const right = Float32Array.from(loop, (v, i) => v + hiss[i]);
      const out = await timeStretch(asset(rate, loop, right), factor, { quality: 'balanced' });
      // Searched together, the right channel is the left one plus the noise stretched at the
      // same places: what it adds is unrelated to the left. Searched apart, the drums in the
      // two channels land apart and the difference echoes the left.
      const [l, r] = out.channels;
      let cross = 0;
      let leftEnergy = 0;
      let diffEnergy = 0;
      for (let i = 0; i < out.frameCount; i++) {
        const d = r[i] - l[i];
        cross += d * l[i];
        leftEnergy += l[i] * l[i];
        diffEnergy += d * d;
      }
      expect(Math.abs(cross / Math.sqrt(leftEnergy * diffEnergy))).toBeLessThan(0.05);
    },
  );
});

describe('pitch shift and tempo', () => {
  it.each([
    [12, 220, 440],
    [-12, 880, 440],
    [7, 440, 440 * 2 ** (7 / 12)],
  ])('shifts by %s semitones, keeping the length', async (semitones, from, to) => {
    const input = tone(from, 0.5);
    const out = await pitchShift(input, semitones, {}, fakeAudioBackend());
    expect(out.frameCount).toBe(input.frameCount);
    expect(out.sampleRate).toBe(rate);
    expect(Math.abs(1200 * Math.log2(detectPitch(out)!.frequency / to))).toBeLessThan(15);
  });

  it('refuses a number of semitones that is not finite', async () => {
    await expect(pitchShift(tone(440, 0.01), NaN)).rejects.toThrow(SEMITONES_ERROR);
  });

  it.each([
    ['from a source tempo', { targetBPM: 60, sourceBPM: 120 }, 2],
    ['from four beats over the duration', { targetBPM: 480 }, 0.5],
    ['from two beats over the duration', { targetBPM: 60, beats: 2 }, 2],
  ])('retimes %s', async (_name, options, factor) => {
    const input = tone(440, 1); // four beats in a second: 240 BPM
    const out = await retime(input, options);
    expect(out.frameCount).toBe(Math.floor(input.frameCount * factor));
  });

  it('fits audio to a whole number of beats', async () => {
    const out = await fitToBeats(tone(440, 1), 120, 4);
    expect(out.frameCount).toBe(2 * rate);
  });
});

describe('rendered operations', () => {
  it('resamples through the offline context, a copy at the same rate', async () => {
    const backend = fakeAudioBackend();
    const input = asset(48000, sine(1000, 48000, 4801));
    const out = await resampleAudio(input, 16000, backend);
    expect(backend.renders).toEqual([
      { sampleRate: 16000, frames: Math.ceil((4801 * 16000) / 48000) },
    ]);
    expect(out.sampleRate).toBe(16000);
    const same = await resampleAudio(input, 48000, backend);
    expect(backend.renders).toHaveLength(1);
    expect(same.channels[0]).not.toBe(input.channels[0]);
  });

  it('renders the bands in order at the audio rate and length', async () => {
    const backend = fakeAudioBackend();
    const bands = threeBandEq(6, 0, -3);
    expect(bands.map((b) => [b.type, b.frequency, b.gain])).toEqual([
      ['lowshelf', 120, 6],
      ['highshelf', 8000, -3],
    ]);
    await applyEQ(tone(100, 0.1), bands, backend);
    expect(backend.renders).toEqual([{ sampleRate: rate, frames: 4410, filters: bands }]);
    expect(threeBandEq(0, 0, 0)).toEqual([]);
    await applyEQ(tone(100, 0.1), [], backend);
    expect(backend.renders).toHaveLength(1);
  });

  it.each([
    [
      'a +6 dB low shelf at 1 kHz raises a 100 Hz tone',
      { type: 'lowshelf', frequency: 1000, q: 0.707, gain: 6 },
      100,
    ],
    [
      'the editor low shelf at 120 Hz',
      { type: 'lowshelf', frequency: 120, q: 0.707, gain: 6 },
      100,
    ],
    ['a peaking band', { type: 'peaking', frequency: 1000, q: 0.707, gain: -9 }, 1000],
    ['a low-pass', { type: 'lowpass', frequency: 500, q: 0, gain: 0 }, 2000],
  ] as const)('%s by its response', async (_name, band, freq) => {
    const input = tone(freq, 0.5);
    const out = await applyEQ(input, [band], fakeAudioBackend());
    const db = 20 * Math.log10(rms(out, 0.5, 1) / rms(input, 0.5, 1));
    expect(db).toBeCloseTo(biquadResponseDb(band, rate, freq), 1);
    if (band.frequency === 1000 && band.type === 'lowshelf')
      expect(Math.abs(db - 6)).toBeLessThan(0.5);
  });
});
