// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../test-support/audio/fakeAudioBackend';
import {
  asciiBytes,
  encodeSamples,
  silentMp3,
  sineWav,
  wav,
} from '../../test-support/audio/fixtures';
import type { AudioAsset } from './asset';
import { offlineResampler } from './offlineResampler';
import { resampleSinc } from './resample';
import {
  chunkFileName,
  clampPitch,
  cutToSeconds,
  devicePitch,
  doubleSpeedHalvings,
  estimateSampleBytes,
  foldForOutput,
  formatBytes,
  formatKilohertz,
  formatSavings,
  formatSigned,
  isKnownRate,
  isOverDeviceTime,
  pitchShortfall,
  prepareWavForDevice,
  rateAfterDoubleSpeedToggle,
  rateSelectOptions,
  sampleFormFromOutput,
  sampleFormOutput,
  speedUpToFit,
  splitIntoChunks,
} from './sampleForms';
import { parseWavHeader } from './wav';

const silence = (seconds: number, rate = 1000, channels = 1): AudioAsset => ({
  sampleRate: rate,
  frameCount: Math.round(seconds * rate),
  channels: Array.from({ length: channels }, () => new Float32Array(Math.round(seconds * rate))),
});

describe('the rate choices', () => {
  it('groups the table and offers a rate outside it as legacy', () => {
    const groups = rateSelectOptions(22254);
    expect(groups.map((g) => g.group)).toEqual(['Device Rates', 'Standard Rates', 'Legacy']);
    expect(groups[0].items.map((i) => i.label)).toEqual([
      '46.875 kHz · HI (native)',
      '32 kHz · MID',
      '26.25 kHz · LO',
    ]);
    expect(groups[2].items).toEqual([{ value: '22254', label: '22.254 kHz (legacy)' }]);
    expect(rateSelectOptions(44100)).toHaveLength(2);
    expect([48000, 22254, 11025, 16000].map(isKnownRate)).toEqual([true, true, true, false]);
  });
});

describe('the EP-133 sample form and Double Speed', () => {
  const output = { sampleRate: 44100, channels: 2, pitchShiftOctaves: 0 };

  it.each([
    [
      'mid, Double Speed, pitch 0',
      { rate: 'mid', mono: true, doubleSpeed: true },
      0,
      0,
      16000,
      1,
      1,
    ],
    [
      'mid, Double Speed, pitch -3',
      { rate: 'mid', mono: true, doubleSpeed: true },
      -3,
      0,
      32000,
      0,
      1,
    ],
    [
      'mid, Double Speed already on, pitch -3',
      { rate: 'mid', mono: true, doubleSpeed: true },
      -3,
      1,
      16000,
      1,
      1,
    ],
    [
      'high stereo without Double Speed',
      { rate: 'high', mono: false, doubleSpeed: false },
      5,
      0,
      46875,
      0,
      2,
    ],
    ['low mono', { rate: 'low', mono: true, doubleSpeed: false }, 0, 0, 26250, 0, 1],
  ] as const)('%s', (_name, form, pitch, octaves, rate, shift, channels) => {
    const out = sampleFormOutput({ ...output, pitchShiftOctaves: octaves }, form, 6, pitch);
    expect(out).toEqual({ sampleRate: rate, pitchShiftOctaves: shift, channels });
    expect(sampleFormFromOutput({ ...out })).toEqual({
      rate: form.rate,
      mono: channels === 1,
      doubleSpeed: shift === 1,
    });
  });

  it('finds no form for a rate outside the three', () => {
    expect(
      sampleFormFromOutput({ sampleRate: 44100, channels: 1, pitchShiftOctaves: 0 }),
    ).toBeUndefined();
  });

  it('lowers the pitch 12 within the range and reports what it could not lower', () => {
    expect(devicePitch(-5, 1)).toBe(-12);
    expect(pitchShortfall(-5)).toBe(5);
    expect(devicePitch(7, true)).toBe(-5);
    expect(pitchShortfall(7)).toBe(0);
    expect(devicePitch(-5, 0)).toBe(-5);
    expect(pitchShortfall(-5, 0)).toBe(0);
    expect([clampPitch('3'), clampPitch(NaN), clampPitch(2.6), clampPitch(-40)]).toEqual([
      0, 0, 3, -12,
    ]);
  });

  it.each([
    [16000, 1, 0, 32000],
    [23437.5, 1, 0, 46875],
    [11025, 1, 0, 22050],
    [44100, 1, 0, 44100],
    [32000, 0, 1, 16000],
    [32000, 1, 1, 32000],
  ])('toggling at %d Hz from %d to %d octaves gives %d Hz', (rate, before, after, expected) => {
    expect(rateAfterDoubleSpeedToggle(rate, before, after)).toBe(expected);
  });
});

describe('sizes and figures', () => {
  it('estimates and shows sizes', () => {
    const bytes = estimateSampleBytes(1, {
      sampleRate: 46875,
      channels: 1,
      bitDepth: 16,
      pitchShiftOctaves: 0,
    });
    expect(bytes).toBe(93750);
    expect(formatBytes(bytes)).toBe('94 KB');
    expect(
      estimateSampleBytes(0.5, {
        sampleRate: 1000,
        channels: 2,
        bitDepth: 24,
        pitchShiftOctaves: 0,
      }),
    ).toBe(3000);
    expect(estimateSampleBytes(-1, { sampleRate: 1000, channels: 2, pitchShiftOctaves: 0 })).toBe(
      0,
    );
    expect([formatBytes(400), formatBytes(2_345_678)]).toEqual(['1 KB', '2.3 MB']);
    expect(formatSavings(50, 150)).toBe('67% smaller');
    expect(formatSavings(150, 150)).toBeUndefined();
    expect([formatKilohertz(32000), formatKilohertz(46875)]).toEqual(['32 kHz', '46.9 kHz']);
    expect([formatSigned(-3), formatSigned(4)]).toEqual(['\u22123', '4']);
  });
});

describe('the 40-second rule', () => {
  it.each([
    [30, 0],
    [41, 1],
    [100, 2],
    [200, 2],
  ])('%d seconds need %d halvings', (seconds, n) => {
    expect(doubleSpeedHalvings(seconds)).toBe(n);
  });

  it('counts device time at double speed as half', () => {
    expect([
      isOverDeviceTime(60, true),
      isOverDeviceTime(60, false),
      isOverDeviceTime(40, false),
    ]).toEqual([false, true, false]);
  });

  it('speeds a long sound up to fit, twice at most', async () => {
    const backend = fakeAudioBackend();
    const fitted = await speedUpToFit(silence(100), 40, backend);
    expect(fitted.frameCount).toBe(25_000);
    expect(backend.renders).toEqual([{ sampleRate: 1000, frames: 25_000, playbackRate: 4 }]);
    const short = silence(10);
    expect(await speedUpToFit(short, 40, backend)).toBe(short);
  });

  it('cuts and splits by whole seconds and names the chunks', () => {
    expect(cutToSeconds(silence(50), 40).frameCount).toBe(40_000);
    expect(splitIntoChunks(silence(90)).map((c) => c.frameCount / 1000)).toEqual([40, 40, 10]);
    expect([0, 1, 2].map((i) => chunkFileName('break.wav', i, 3, 40))).toEqual([
      'break_00-40s.wav',
      'break_40-80s.wav',
      'break_80-120s.wav',
    ]);
  });

  it('folds channels for a mono output', () => {
    const stereo = {
      sampleRate: 8000,
      frameCount: 2,
      channels: [Float32Array.from([1, 0]), Float32Array.from([0, 0.5])],
    };
    expect(Array.from(foldForOutput(stereo, 'left').channels[0])).toEqual([1, 0]);
    expect(Array.from(foldForOutput(stereo, 'right').channels[0])).toEqual([0, 0.5]);
    expect(Array.from(foldForOutput(stereo, 'sum').channels[0])).toEqual([0.5, 0.25]);
  });
});

describe('the band-limited resampler', () => {
  const sine = (freq: number, rate: number, frames: number): AudioAsset => ({
    sampleRate: rate,
    frameCount: frames,
    channels: [
      Float32Array.from({ length: frames }, (_, i) => Math.sin((2 * Math.PI * freq * i) / rate)),
    ],
  });
  const rms = (a: AudioAsset) => {
    // The middle, away from the filter's edges.
    const c = a.channels[0].subarray(200, a.frameCount - 200);
    return Math.sqrt(c.reduce((s, v) => s + v * v, 0) / c.length);
  };

  it('keeps an in-band tone and takes out one above the new Nyquist', () => {
    const kept = resampleSinc(sine(1000, 48000, 9600), 1, { targetRate: 16000 });
    expect(kept.sampleRate).toBe(16000);
    expect(kept.frameCount).toBe(3200);
    expect(rms(kept)).toBeCloseTo(Math.SQRT1_2, 2);
    const removed = resampleSinc(sine(12000, 48000, 9600), 1, { targetRate: 16000 });
    expect(rms(removed)).toBeLessThan(0.01);
  });

  it('gives the length of the rate ratio, and at least one frame', () => {
    for (const frames of [1, 47, 48000, 96001])
      expect(
        resampleSinc(silence(frames / 48000, 48000), 1, { targetRate: 46875 }).frameCount,
      ).toBe(Math.max(1, Math.floor((frames * 46875) / 48000)));
    expect(resampleSinc(silence(0, 48000), 1).frameCount).toBe(0);
  });

  it.each([
    [NaN, {}, 'ratio must be a positive number'],
    [0, {}, 'ratio must be a positive number'],
    [1, { targetRate: 0 }, 'targetRate must be positive'],
    [1, { frames: -1 }, 'outFrames must be a finite, non-negative number'],
  ])('refuses ratio %d with %j', (ratio, options, message) => {
    expect(() => resampleSinc(silence(1), ratio, options)).toThrow(message);
  });

  it('renders other rates through the offline backend, leaving equal rates alone', async () => {
    const backend = fakeAudioBackend();
    const resampler = offlineResampler(backend);
    const a = silence(1, 44100);
    expect(await resampler.resample(a, 44100)).toBe(a);
    expect((await resampler.resample(a, 48000)).frameCount).toBe(48000);
    expect(backend.renders).toEqual([{ sampleRate: 48000, frames: 48000 }]);
  });
});

describe('preparing a file for a device', () => {
  it('passes integer PCM through, converts other WAVs and decodes everything else to 16-bit', async () => {
    const backend = fakeAudioBackend();
    const pcm24 = wav(encodeSamples('s24', [1, 2]), { bits: 24 });
    expect(await prepareWavForDevice(pcm24, 'a.wav', undefined, backend)).toBe(pcm24);
    const float = wav(encodeSamples('f32', [0.5]), { format: 3, bits: 32 });
    expect(
      parseWavHeader(await prepareWavForDevice(float, 'b.wav', undefined, backend)),
    ).toMatchObject({
      audioFormat: 1,
      bitsPerSample: 16,
    });
    await expect(prepareWavForDevice(silentMp3(4), 'c.mp3', 'audio/mpeg', backend)).rejects.toThrow(
      "This file couldn't be read as audio. Export it as a WAV and try again.",
    );
    await expect(
      prepareWavForDevice(asciiBytes('hello'), 'd.txt', undefined, backend),
    ).rejects.toThrow("This file couldn't be read as audio.");
    expect(
      await prepareWavForDevice(sineWav(100, 8000, 10), 'e.wav', undefined, backend),
    ).toHaveLength(64);
  });
});
