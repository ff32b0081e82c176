// The interface's audio decoding and rendering on a real browser's Web Audio. The page's script
// is bundled in memory and served on an origin of its own, as the sampler test does; the
// fixtures are built byte by byte here.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import type { EqBand } from '../src/audio';
import { biquadResponseDb } from '../test-support/audio/biquad';
import { silentMp3, sineWav } from '../test-support/audio/fixtures';
import { openScriptPage } from './fixtures';

interface AudioTest {
  decode(
    bytes: number[],
    name: string,
  ): Promise<{ format: string; sampleRate: number; frameCount: number; channels: number }>;
  decodeShared(
    bytes: number[],
  ): Promise<{ sampleRate: number; frameCount: number; channels: number }>;
  render(
    freq: number,
    from: number,
    to: number,
    frames: number,
  ): Promise<{ sampleRate: number; frameCount: number; rms: number }>;
  resampleTone(
    freq: number,
    from: number,
    to: number,
    frames: number,
  ): Promise<{ sampleRate: number; frameCount: number; peakHz: number }>;
  eqGainDb(band: EqBand, freq: number, rate: number): Promise<{ frameCount: number; db: number }>;
  pitchShiftTone(
    freq: number,
    semitones: number,
    rate: number,
    frames: number,
  ): Promise<{ frameCount: number; before: number; after: number }>;
}

let browser: Browser;
let page: Page;

beforeAll(async () => {
  ({ browser, page } = await openScriptPage(
    'pages/audioDecode.ts',
    'http://audio-e2e.test',
    'audio',
  ));
});

afterAll(async () => {
  await browser?.close();
});

const call = <K extends keyof AudioTest>(name: K, ...args: Parameters<AudioTest[K]>) =>
  page.evaluate(
    ([n, a]) => {
      const api = (window as unknown as { audioTest: Record<string, (...x: unknown[]) => unknown> })
        .audioTest;
      return api[n as string](...(a as unknown[]));
    },
    [name, args] as const,
  ) as ReturnType<AudioTest[K]>;

describe('decoding in the browser', () => {
  const sampler = Array.from(sineWav(440, 46875, 4688, 2));

  it('decodes a 46,875 Hz file at its own rate through decodeAudioFile', async () => {
    expect(await call('decode', sampler, 'sound.wav')).toEqual({
      format: 'wav',
      sampleRate: 46875,
      frameCount: 4688,
      channels: 2,
    });
  });

  it('decodes the same file at 44,100 Hz through the shared context', async () => {
    const shared = await call('decodeShared', sampler);
    expect(shared.sampleRate).toBe(44100);
    expect(shared.channels).toBe(2);
    expect(Math.abs(shared.frameCount - (4688 * 44100) / 46875)).toBeLessThanOrEqual(1);
  });

  it('decodes an MP3 with the browser decoder at the rate its frames declare', async () => {
    // Frame headers of MPEG-1 layer III at 44.1 kHz, mono.
    const mp3 = await call('decode', Array.from(silentMp3(20)), 'silence.mp3');
    expect(mp3).toMatchObject({ format: 'mp3', sampleRate: 44100, channels: 1 });
    expect(mp3.frameCount).toBeGreaterThan(0);
  });
});

describe('rendering in the browser', () => {
  it('renders at another rate with the length of the rate ratio, keeping an in-band tone', async () => {
    const out = await call('render', 1000, 48000, 16000, 9600);
    expect(out).toMatchObject({ sampleRate: 16000, frameCount: 3200 });
    expect(out.rms).toBeCloseTo(Math.SQRT1_2, 1);
  });
});

describe('processing through the browser offline context', () => {
  it.each([
    [48000, 44100],
    [44100, 46875],
    [48000, 16000],
  ])('resamples a 1 kHz tone from %s to %s Hz keeping its frequency', async (from, to) => {
    const out = await call('resampleTone', 1000, from, to, from / 2);
    expect(out.sampleRate).toBe(to);
    expect(out.frameCount).toBe(Math.ceil((from / 2) * (to / from)));
    expect(Math.abs(out.peakHz - 1000)).toBeLessThan(2);
  });

  it.each([
    [
      'a +6 dB low shelf at 1 kHz on a 100 Hz tone',
      { type: 'lowshelf', frequency: 1000, q: 0.707, gain: 6 },
      100,
    ],
    [
      'the editor low shelf at 120 Hz',
      { type: 'lowshelf', frequency: 120, q: 0.707, gain: 6 },
      100,
    ],
    ['a -9 dB peaking band', { type: 'peaking', frequency: 1000, q: 0.707, gain: -9 }, 1000],
  ] as const)('applies %s as the filter definitions say', async (_name, band, freq) => {
    const out = await call('eqGainDb', band, freq, 48000);
    expect(out.frameCount).toBe(48000);
    expect(Math.abs(out.db - biquadResponseDb(band, 48000, freq))).toBeLessThan(0.5);
    if (band.frequency === 1000 && band.type === 'lowshelf')
      expect(Math.abs(out.db - 6)).toBeLessThan(0.5);
  });

  it('shifts a tone up 12 semitones to twice its frequency and keeps the length', async () => {
    const out = await call('pitchShiftTone', 440, 12, 44100, 22050);
    expect(out.frameCount).toBe(22050);
    expect(Math.abs(out.before - 440)).toBeLessThan(3);
    expect(Math.abs(out.after / out.before - 2)).toBeLessThan(0.01);
  });
});
