// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { bufferFromAsset } from '../audio';
import { regionOf, regionTooShort, selectionText, sourceLane, SOURCE_LANE_COLUMNS } from './region';

describe('the region of the markers', () => {
  it.each([
    [0, 10, null, 'Whole track: 10.0s', false],
    [0.019, 9.985, null, 'Whole track: 10.0s', false],
    [0.03, 10, { start: 0.03, end: 10 }, 'Selection: 10.0s', false],
    [2, 2.9, { start: 2, end: 2.9 }, 'Selection: 0.9s', true],
    [3, 4, { start: 3, end: 4 }, 'Selection: 1.0s', false],
    [6, 4, { start: 4, end: 6 }, 'Selection: 2.0s', false],
    [-1, 12, null, 'Whole track: 10.0s', false],
  ])('%s..%s', (start, end, region, text, short) => {
    const r = regionOf(start, end, 10);
    expect(r).toEqual(region);
    expect(selectionText(r, 10)).toBe(text);
    expect(regionTooShort(r)).toBe(short);
  });
});

describe('the source lane', () => {
  const rate = 1000;
  const frames = 12_000;
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  left[600] = 0.5; // column 60 of the whole song
  right[6_005] = -0.75; // column 600 of the whole song, column 1 of the region from 6 s
  right[11_999] = 2; // the last column, clamped
  const buffer = bufferFromAsset({ sampleRate: rate, frameCount: frames, channels: [left, right] });

  it('takes the largest absolute sample of any channel per column', () => {
    const lane = sourceLane(buffer, null);
    expect(lane.length).toBe(SOURCE_LANE_COLUMNS);
    expect(lane[60]).toBe(0.5);
    expect(lane[600]).toBe(0.75);
    expect(lane[SOURCE_LANE_COLUMNS - 1]).toBe(1);
    expect(lane.filter((v) => v > 0).length).toBe(3);
  });

  it('spans only the region', () => {
    const lane = sourceLane(buffer, { start: 6, end: 12 });
    expect(lane[1]).toBe(0.75);
    expect(lane.filter((v) => v > 0).length).toBe(2);
  });

  it('reads every k-th sample of a long span', () => {
    const long = new Float32Array(1200 * 8001);
    long[1] = 1; // skipped: k = 2 reads the even frames
    long[2] = 0.25;
    const lane = sourceLane(
      bufferFromAsset({ sampleRate: 44_100, frameCount: long.length, channels: [long] }),
      null,
    );
    expect(lane[0]).toBe(0.25);
  });
});
