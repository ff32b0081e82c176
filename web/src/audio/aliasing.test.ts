// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { aliasLevels, residualDb } from '../../test-support/audio/aliasPaths';
import { fakeAudioBackend } from '../../test-support/audio/fakeAudioBackend';
import { sine, asset } from '../../test-support/audio/signals';
import { resampleSinc } from './resample';
import { webAudioBackend } from './webAudioBackend';

describe('every change of rate or speed', () => {
  // The page's own backend changes rate and speed without Web Audio, so it runs here too; the
  // desktop window runs the same paths over WebKit.
  it.each([
    ['the Node stand-in', fakeAudioBackend],
    ['the page backend', webAudioBackend],
  ])('leaves no alias above -60 dB over %s', async (_name, make) => {
    const levels = await aliasLevels(make());
    for (const [path, db] of Object.entries(levels))
      expect({ path, below: db < -60 }).toEqual({ path, below: true });
  });
});

describe('the resampler', () => {
  const at = (freq: number, from: number, to: number) =>
    residualDb(resampleSinc(asset(from, sine(freq, from, from, 0.5)), 1, { targetRate: to }));

  it('cuts a little below the new Nyquist frequency', () => {
    // 22,050 Hz: Nyquist at 11,025. A twentieth above it is gone; 80 % of it passes whole.
    expect(at(11025 * 1.05, 44100, 22050)).toBeLessThan(-60);
    expect(at(11025 * 1.36, 44100, 22050)).toBeLessThan(-70);
    expect(Math.abs(at(11025 * 0.8, 44100, 22050))).toBeLessThan(0.3);
  });

  it('gives the samples back when neither rate nor speed changes', () => {
    const x = asset(48000, sine(1000, 48000, 480, 0.5));
    const out = resampleSinc(x, 1).channels[0];
    expect(out).toHaveLength(480);
    out.forEach((v, i) => expect(v).toBeCloseTo(x.channels[0][i], 6));
  });
});
