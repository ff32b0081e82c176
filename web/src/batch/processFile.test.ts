// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../test-support/audio/fakeAudioBackend';
import { durationOf, type AudioAsset } from '../audio/asset';
import { isOverDeviceTime } from '../audio/sampleForms';
import { readTngeSettings } from '../audio/samplerWav';
import { parseWavHeader, writeWav } from '../audio/wav';
import {
  applyLongSampleRule,
  longSampleDecision,
  processBatchFile,
  SKIPPED_TOO_LONG,
} from './processFile';
import { DEFAULT_BATCH_SETTINGS, type BatchSettings } from './settings';

/** A second of audio is 100 frames here, so minutes of it stay small. */
const long = (seconds: number): AudioAsset => ({
  sampleRate: 100,
  frameCount: seconds * 100,
  channels: [new Float32Array(seconds * 100).fill(0.25)],
});

const settings = (over: Partial<BatchSettings> = {}): BatchSettings => ({
  ...DEFAULT_BATCH_SETTINGS,
  sampleRate: 11025,
  rootNote: 60,
  ...over,
});

const wavFile = (asset: AudioAsset, name = 'tone.wav') => {
  const bytes = writeWav(asset);
  return { name, size: bytes.length, arrayBuffer: async () => bytes.slice().buffer };
};

const stereo = (seconds: number, rate = 11025): AudioAsset => {
  const n = Math.round(seconds * rate);
  const l = new Float32Array(n);
  const r = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    l[i] = 0.5 * Math.sin((2 * Math.PI * 220 * i) / rate);
    r[i] = 0.1;
  }
  return { sampleRate: rate, frameCount: n, channels: [l, r] };
};

describe('the 40-second rule', () => {
  it.each([
    ['pitch_up takes 100 s to 25 s', 100, 'pitch_up', 25, false],
    ['pitch_up takes 170 s four times faster, still over', 170, 'pitch_up', 42.5, true],
    ['trim keeps the first 40 s', 95, 'trim', 40, false],
    ['auto_split leaves it whole for the ZIP', 95, 'auto_split', 95, true],
    ['a file within the limit is left alone', 40, 'skip', 40, false],
  ] as const)('%s', async (_name, seconds, decision, after, over) => {
    const out = await applyLongSampleRule(long(seconds), decision, fakeAudioBackend());
    expect('kind' in out).toBe(false);
    const asset = out as AudioAsset;
    expect(durationOf(asset)).toBeCloseTo(after, 1);
    expect(isOverDeviceTime(durationOf(asset), false)).toBe(over);
  });

  it.each([
    ['ask stops the file for the window', 'ask', { kind: 'long_sample' }],
    ['skip marks it an error', 'skip', { kind: 'error', message: SKIPPED_TOO_LONG }],
  ] as const)('%s', async (_name, decision, expected) => {
    expect(await applyLongSampleRule(long(41), decision, fakeAudioBackend())).toEqual(expected);
  });

  it.each([
    ['the file decision wins over the mode', 'trim', 'skip', 'export_zip', 'trim'],
    [
      'splitting asks when the output is not a ZIP',
      undefined,
      'auto_split',
      'upload_device',
      'ask',
    ],
    ['splitting stands for the ZIP', undefined, 'auto_split', 'export_zip', 'auto_split'],
  ] as const)('%s', (_name, own, mode, output, expected) => {
    expect(longSampleDecision({ longSampleDecision: own }, mode, output)).toBe(expected);
  });
});

describe('one file through the chain', () => {
  it('folds to mono at half the rate under Double Speed and declares the full rate', async () => {
    const progress: number[] = [];
    const out = await processBatchFile(
      { file: wavFile(stereo(0.5)), filename: 'tone.wav' },
      settings({ octaveUp: true, sampleRate: 22050, trimSilence: false, monoMode: 'right' }),
      {
        longSampleMode: 'ask',
        outputType: 'export_zip',
        onProgress: (p) => progress.push(p),
        backend: fakeAudioBackend(),
        random: () => 0.5,
      },
    );
    if (out.kind !== 'complete') throw new Error(JSON.stringify(out));
    const { processedBuffer, outputWav, overDeviceLimit } = out.result;
    expect(processedBuffer).toMatchObject({
      sampleRate: 11025,
      channels: [expect.any(Float32Array)],
    });
    // Right only, DC removed: what was a constant is silence.
    expect(Math.max(...processedBuffer.channels[0].map(Math.abs))).toBeLessThan(1e-3);
    expect(parseWavHeader(outputWav)).toMatchObject({
      sampleRate: 22050,
      channels: 1,
      bitsPerSample: 16,
    });
    expect(readTngeSettings(outputWav)).toMatchObject({
      'sound.pitch': -12,
      'sound.amplitude': 100,
    });
    expect(overDeviceLimit).toBe(false);
    expect(progress).toEqual([0, 5, 10, 15, 25, 30, 40, 50, 60, 70, 75, 80, 85, 95, 100]);
  });

  it('normalises the peak to the target level and reverses after it', async () => {
    const ramp: AudioAsset = {
      sampleRate: 11025,
      frameCount: 1000,
      channels: [Float32Array.from({ length: 1000 }, (_, i) => (i < 500 ? 0.1 : 0.2))],
    };
    const out = await processBatchFile(
      { file: wavFile(ramp), filename: 'r.wav' },
      settings({
        removeDcOffset: false,
        trimSilence: false,
        reverseAudio: true,
        normalizeLevel: -6,
      }),
      { longSampleMode: 'ask', outputType: 'export_zip', backend: fakeAudioBackend() },
    );
    if (out.kind !== 'complete') throw new Error(JSON.stringify(out));
    const x = out.result.processedBuffer.channels[0];
    expect(x[0]).toBeCloseTo(10 ** (-6 / 20), 2);
    expect(x[999]).toBeCloseTo(10 ** (-6 / 20) / 2, 2);
  });

  it('reports a file that cannot be decoded as an error outcome', async () => {
    const bad = {
      name: 'x.wav',
      size: 3,
      arrayBuffer: async () => new Uint8Array([1, 2, 3]).buffer,
    };
    const out = await processBatchFile({ file: bad, filename: 'x.wav' }, settings(), {
      longSampleMode: 'ask',
      outputType: 'export_zip',
      backend: fakeAudioBackend(),
    });
    expect(out.kind).toBe('error');
  });
});
