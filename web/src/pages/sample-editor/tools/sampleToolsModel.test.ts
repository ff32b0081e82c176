// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { MarkerState } from '../../../sampleEditor/markers';
import { coversWhole, nearestZeroFrame } from './sampleToolsModel';

const RATE = 1000; // one frame per millisecond

const signal = (zeros: Record<number, number>) => {
  const data = new Float32Array(200).fill(0.5);
  for (const [frame, v] of Object.entries(zeros)) data[Number(frame)] = v;
  return data;
};

describe('Snap to Zero', () => {
  it.each([
    ['the later crossing when it is as quiet and within 10 ms', { 55: 0, 40: 0 }, 55],
    ['the earlier crossing when the later is beyond 10 ms', { 70: 0, 45: 0 }, 45],
    ['the quieter crossing', { 58: 0.005, 45: 0 }, 45],
    ['the frame itself when nothing nearby is quiet', {}, 50],
  ])('takes %s', (_, zeros, expected) => {
    expect(nearestZeroFrame(signal(zeros), 50, RATE)).toBe(expected);
  });
});

describe('the selection covers the whole sample', () => {
  it.each([
    [0, 1000, true],
    [1, 999, true],
    [2, 1000, false],
    [0, 998, false],
  ])('in %i, out %i: %s', (inFrame, outFrame, expected) => {
    const m = { inFrame, outFrame } as MarkerState;
    expect(coversWhole(m, RATE, 1000)).toBe(expected);
  });
});
