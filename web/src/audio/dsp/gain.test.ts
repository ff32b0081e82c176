// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { asset, noise, sine } from '../../../test-support/audio/signals';
import { fakeAudioBackend } from '../../../test-support/audio/fakeAudioBackend';
import type { AudioAsset } from '../asset';
import { bufferFromAsset } from '../asset';
import * as dsp from './index';

const values = (a: AudioAsset, c = 0) => Array.from(a.channels[c]);

describe('normalisation and gain', () => {
  it.each([
    ['peak', { mode: 'peak' as const }, [0.5, -0.25], 10 ** (-1 / 20) / 0.5],
    [
      'peak to -6 dB',
      { mode: 'peak' as const, targetLevel: -6 },
      [0.5, -0.25],
      10 ** (-6 / 20) / 0.5,
    ],
    ['rms', { mode: 'rms' as const, targetLevel: -20 }, [0.1, -0.1], 10 ** (-20 / 20) / 0.1],
    [
      'lufs (RMS x 0.85)',
      { mode: 'lufs' as const, targetLevel: -20 },
      [0.1, -0.1],
      10 ** (-20 / 20) / 0.085,
    ],
  ])('normalises by %s', async (_name, options, samples, gain) => {
    const out = await dsp.normalize(asset(44100, samples), options);
    out.channels[0].forEach((v, i) => expect(v).toBeCloseTo(samples[i] * gain, 6));
  });

  it('normalises a 0.5 peak to -1 dB with a gain of 1.7825', async () => {
    const out = await dsp.normalize(asset(44100, [0.5, 0.1]));
    expect(out.channels[0][1] / 0.1).toBeCloseTo(1.7825, 4);
  });

  it('clamps a normalised buffer to full scale and leaves silence unchanged', async () => {
    const loud = await dsp.normalize(asset(8000, [0.9, 0.01, 0.01, 0.01]), {
      mode: 'rms',
      targetLevel: 0,
    });
    expect(Math.max(...values(loud))).toBe(1);
    const silent = asset(8000, [0, 0, 0]);
    const out = await dsp.normalize(silent);
    expect(values(out)).toEqual([0, 0, 0]);
    expect(out.channels[0]).not.toBe(silent.channels[0]);
  });

  it('applies a gain without clamping and removes each channel its own offset', async () => {
    expect((await dsp.applyGain(asset(8000, [0.9]), 6)).channels[0][0]).toBeCloseTo(
      0.9 * 10 ** 0.3,
      5,
    );
    const centred = await dsp.removeDcOffset(asset(8000, [0.5, 0.7], [-0.2, 0]));
    expect(values(centred, 0).map((v) => +v.toFixed(6))).toEqual([-0.1, 0.1]);
    expect(values(centred, 1).map((v) => +v.toFixed(6))).toEqual([-0.1, 0.1]);
  });

  it('saturates with tanh and keeps full scale at full scale', async () => {
    const out = await dsp.saturate(asset(8000, [1, -1, 0.25]), 0.5);
    expect(out.channels[0][0]).toBeCloseTo(1, 6);
    expect(out.channels[0][1]).toBeCloseTo(-1, 6);
    expect(out.channels[0][2]).toBeCloseTo(Math.tanh(0.75) / Math.tanh(3), 6);
  });

  it('measures the peak and the RMS over every channel together', () => {
    const a = asset(8000, [0.5, -0.8], [0.1, 0.2]);
    expect(dsp.measurePeak(a)).toBeCloseTo(0.8, 6);
    expect(dsp.measureRms(a)).toBeCloseTo(Math.sqrt((0.25 + 0.64 + 0.01 + 0.04) / 4), 6);
    expect(dsp.gainToDb(0)).toBe(-Infinity);
    expect(dsp.dbToGain(dsp.gainToDb(0.3))).toBeCloseTo(0.3, 12);
  });
});

describe('every operation', () => {
  const backend = fakeAudioBackend();
  const ops: [string, (a: AudioAsset) => Promise<unknown>][] = [
    ['normalize', (a) => dsp.normalize(a)],
    ['applyGain', (a) => dsp.applyGain(a, 3)],
    ['removeDcOffset', (a) => dsp.removeDcOffset(a)],
    ['fadeIn', (a) => dsp.fadeIn(a, { duration: 0.01 })],
    ['fadeOut', (a) => dsp.fadeOut(a, { duration: 0.01, curve: 's-curve' })],
    ['reverse', (a) => dsp.reverse(a)],
    ['trimSilence', (a) => dsp.trimSilence(a, -6)],
    ['extractRegion', (a) => dsp.extractRegion(a, 0.01, 0.02)],
    ['trimWithEdgeFades', (a) => dsp.trimWithEdgeFades(a, 100, 800)],
    ['resampleAudio', (a) => dsp.resampleAudio(a, 22050, backend)],
    ['mixToMono', (a) => dsp.mixToMono(a)],
    ['compress', (a) => dsp.compress(a, { threshold: -30 })],
    ['gate', (a) => dsp.gate(a)],
    ['reduceNoise', (a) => dsp.reduceNoise(a)],
    ['limit', (a) => dsp.limit(a, { ceiling: -6 })],
    ['applyEQ', (a) => dsp.applyEQ(a, dsp.threeBandEq(3, -3, 3), backend)],
    ['saturate', (a) => dsp.saturate(a)],
    ['timeStretch', (a) => dsp.timeStretch(a, 1.3, {}, backend)],
    ['pitchShift', (a) => dsp.pitchShift(a, 3, {}, backend)],
    ['retime', (a) => dsp.retime(a, { targetBPM: 100, sourceBPM: 120 }, backend)],
    ['fitToBeats', (a) => dsp.fitToBeats(a, 120, 0.05, {}, backend)],
    ['reduceBitDepth', (a) => dsp.reduceBitDepth(a, 8, () => 0.3)],
  ];

  it.each(ops)(
    '%s leaves its input as it was and answers with arrays of its own',
    async (_name, op) => {
      const input = asset(44100, sine(440, 44100, 1000, 0.8), noise(1000, 7, 0.5));
      const before = input.channels.map((c) => Array.from(c));
      const result = (await op(input)) as AudioAsset | { buffer: AudioAsset };
      const out = 'buffer' in result ? result.buffer : result;
      expect(input.channels.map((c) => Array.from(c))).toEqual(before);
      for (const c of out.channels) expect(input.channels).not.toContain(c);
    },
  );

  it('reads the webview buffer form as well as the planar one', async () => {
    const planar = asset(8000, [0.5, -0.25], [0.1, 0.2]);
    const out = await dsp.applyGain(bufferFromAsset(planar), -6);
    expect(out.frameCount).toBe(2);
    expect(out.channels[1][1]).toBeCloseTo(0.2 * 10 ** (-6 / 20), 6);
  });
});
