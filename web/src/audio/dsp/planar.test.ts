// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { asset } from '../../../test-support/audio/signals';
import type { AudioAsset } from '../asset';
import {
  capFrames,
  concatAssets,
  duplicateToStereo,
  fitChannels,
  foldToMono,
  msToFrames,
  padStart,
  sliceFrames,
} from './planar';

const shape = (a: AudioAsset) => ({
  rate: a.sampleRate,
  frames: a.frameCount,
  channels: a.channels.map((c) => Array.from(c)),
});

describe('planar helpers', () => {
  const mono = asset(8000, [1, 2, 3, 4]);
  const stereo = asset(8000, [1, 2, 3, 4], [3, 4, 5, 6]);

  it('folds, duplicates and fits channels, saying whether anything changed', () => {
    expect(shape(foldToMono(stereo)).channels).toEqual([[2, 3, 4, 5]]);
    expect(foldToMono(mono)).toBe(mono);
    expect(shape(duplicateToStereo(mono)).channels).toEqual([
      [1, 2, 3, 4],
      [1, 2, 3, 4],
    ]);
    expect(duplicateToStereo(stereo)).toBe(stereo);
    expect(fitChannels(stereo, 'either')).toEqual({ asset: stereo, changed: false });
    expect(fitChannels(stereo, 1).changed).toBe(true);
    expect(fitChannels(mono, 1)).toEqual({ asset: mono, changed: false });
    expect(shape(fitChannels(mono, 2).asset).channels).toHaveLength(2);
  });

  it.each([
    [1, 3, [2, 3]],
    [1.9, 3.9, [2, 3]],
    [NaN, Infinity, [1, 2, 3, 4]],
    [-5, 2, [1, 2]],
    [3, 1, []],
    [2, 99, [3, 4]],
  ])('slices frames %s to %s', (start, end, kept) => {
    const out = sliceFrames(mono, start, end);
    expect(shape(out).channels).toEqual([kept]);
    expect(out.frameCount).toBe(kept.length);
  });

  it('caps and pads frames', () => {
    expect(capFrames(mono, 2)).toMatchObject({ capped: true, asset: { frameCount: 2 } });
    expect(capFrames(mono, 4)).toEqual({ asset: mono, capped: false });
    expect(shape(padStart(stereo, 2)).channels).toEqual([
      [0, 0, 1, 2, 3, 4],
      [0, 0, 3, 4, 5, 6],
    ]);
    expect(padStart(mono, 0)).toBe(mono);
    expect(padStart(mono, -3)).toBe(mono);
  });

  it('joins assets at the first one rate and channels, silence for a missing channel', () => {
    const out = concatAssets([stereo, asset(44100, [9])]);
    expect(shape(out)).toEqual({
      rate: 8000,
      frames: 5,
      channels: [
        [1, 2, 3, 4, 9],
        [3, 4, 5, 6, 0],
      ],
    });
    expect(shape(concatAssets([]))).toEqual({ rate: 44100, frames: 0, channels: [[]] });
    expect(msToFrames(10, 44100)).toBe(441);
    expect(msToFrames(0.01, 44100)).toBe(0);
  });
});
