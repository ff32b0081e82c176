// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseWavFile, type AudioAsset } from '../audio';
import {
  applyTrim,
  convert,
  defaultSettings,
  estimateBytes,
  fitSettings,
  offeredRates,
  storageBudget,
  trimLimit,
  trimToFit,
} from './fitting';

const source = (seconds: number, rate: number, channels: number, value = 0.5): AudioAsset => {
  const frames = Math.round(seconds * rate);
  return {
    sampleRate: rate,
    frameCount: frames,
    channels: Array.from({ length: channels }, () => new Float32Array(frames).fill(value)),
  };
};

const measured = (total: number, free: number, allocationUnit: number | null = null) => ({
  usedBytes: 0,
  totalBytes: total,
  freeBytes: free,
  allocationUnit,
});

describe('fitting a sample', () => {
  it('brings the rate down before stereo goes', () => {
    const ten = source(10, 48000, 2);
    expect(estimateBytes(ten, { sampleRate: 48000, channels: 2, bitDepth: 16 })).toBe(1_920_044);
    expect(fitSettings(ten, 1_000_000)).toEqual({
      settings: { sampleRate: 22050, channels: 2, bitDepth: 16 },
      bytes: 882_044,
      fits: true,
      reduced: true,
    });
    // Nothing stereo fits: mono at the highest rate that does.
    expect(fitSettings(ten, 400_000).settings).toEqual({
      sampleRate: 16000,
      channels: 1,
      bitDepth: 16,
    });
  });

  it('answers the defaults when they fit, and the smallest form when nothing does', () => {
    const short = source(1, 44100, 1);
    expect(fitSettings(short, 1_000_000)).toMatchObject({ fits: true, reduced: false });
    expect(fitSettings(source(60, 48000, 2), 1000)).toEqual({
      settings: { sampleRate: 11025, channels: 1, bitDepth: 16 },
      bytes: 44 + 11025 * 60 * 2,
      fits: false,
      reduced: true,
    });
  });

  it('never offers stereo for a mono source', () => {
    const mono = source(10, 48000, 1);
    expect(defaultSettings(mono).channels).toBe(1);
    expect(fitSettings(mono, 300_000).settings).toEqual({
      sampleRate: 11025,
      channels: 1,
      bitDepth: 16,
    });
  });

  it('resamples a source below 11,025 Hz up to it, so such a source still fits', () => {
    const slow = source(2, 8000, 1);
    expect(defaultSettings(slow).sampleRate).toBe(11025);
    expect(offeredRates(slow)).toEqual([11025]);
    expect(fitSettings(slow, 1_000_000)).toMatchObject({
      settings: { sampleRate: 11025, channels: 1, bitDepth: 16 },
      fits: true,
    });
    // Too big even so: the search still has a form to answer.
    expect(fitSettings(source(60, 8000, 2), 100_000).settings.sampleRate).toBe(11025);
    const wav = convert(slow, fitSettings(slow, 1_000_000).settings);
    expect(wav.length).toBe(44 + 22050 * 2);
    expect(parseWavFile(wav)).toMatchObject({ sampleRate: 11025, channels: 1 });
  });

  it('converts to exactly the estimated bytes', () => {
    const s = source(0.5, 44100, 2);
    for (const settings of [
      { sampleRate: 32000, channels: 1, bitDepth: 24 },
      { sampleRate: 44100, channels: 2, bitDepth: 16 },
    ] as const) {
      const wav = convert(s, settings);
      expect(wav.length).toBe(estimateBytes(s, settings));
      expect(parseWavFile(wav)).toMatchObject({
        sampleRate: settings.sampleRate,
        channels: settings.channels,
        bitsPerSample: settings.bitDepth,
      });
    }
  });
});

describe('the storage budget', () => {
  it('budgets an unmeasured volume against a megabyte', () => {
    expect(
      storageBudget(
        { usedBytes: 48_576, totalBytes: null, freeBytes: null, allocationUnit: null },
        0,
        0,
      ),
    ).toEqual({
      usedBytes: 48_576,
      totalBytes: 1_048_576,
      freeBytes: 1_000_000,
      fraction: 48_576 / 1_048_576,
      overBudget: false,
      overflowBytes: 0,
      measured: false,
    });
  });

  it('rounds each amount up to allocation units', () => {
    const v = measured(1_000_000, 500_000, 4096);
    expect(storageBudget(v, 0, 0, 1).usedBytes).toBe(504_096);
    expect(storageBudget(v, 4097, 8192).usedBytes).toBe(500_000);
  });

  it('reports the overflow of a change that does not fit', () => {
    const b = storageBudget(measured(1000, 100), 50, 200);
    expect(b).toMatchObject({
      usedBytes: 1000,
      freeBytes: 0,
      fraction: 1,
      overBudget: true,
      overflowBytes: 50,
      measured: true,
    });
  });
});

describe('trimming', () => {
  const settings = { sampleRate: 22050, channels: 1, bitDepth: 16 } as const;

  it('keeps as many source frames as fit the limit', () => {
    const long = source(10, 44100, 1);
    const limit = 44 + 22050 * 2; // one second at 22,050 Hz mono
    const frames = trimToFit(long, settings, limit)!;
    expect(frames).toBe(44100);
    expect(estimateBytes({ ...long, frameCount: frames }, settings)).toBeLessThanOrEqual(limit);
    expect(trimToFit(long, settings, 45)).toBeUndefined();
    expect(trimToFit(source(0.5, 44100, 1), settings, limit)).toBeUndefined();
  });

  it('takes the config written with the sample off the limit', () => {
    const v = measured(100_000, 10_000, 4096);
    expect(trimLimit(v, 2000, 1)).toBe(10_000 + 2000 - 4096);
    expect(trimLimit(v, 0, 20_000)).toBe(0);
  });

  it('fades the kept frames out over 5 ms to silence', () => {
    const s = source(1, 1000, 2, 1);
    const trimmed = applyTrim(s, 100);
    expect(trimmed.frameCount).toBe(100);
    expect(Array.from(trimmed.channels[0].slice(94))).toEqual([
      1, 0.800000011920929, 0.6000000238418579, 0.4000000059604645, 0.20000000298023224, 0,
    ]);
    expect(trimmed.channels[1][99]).toBe(0);
    expect(s.channels[0][99]).toBe(1);
  });
});
