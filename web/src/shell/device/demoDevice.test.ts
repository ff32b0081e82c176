// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  MOCK_SAMPLE_COUNT,
  generateMockFileTree,
  mockSoundDuration,
  mockSoundSize,
} from './demoDevice';

describe('the demo EP-40', () => {
  it.each([
    { slot: 1, size: 47_919, duration: 0.206 },
    { slot: 812, size: 410_228, duration: 2.5 + ((812 % 17) / 17) * 4 },
    {
      slot: 500,
      size: 120_000 + ((500 * 7_919) % 160_000),
      duration: 0.9 + ((500 % 17) / 17) * 1.2,
    },
  ])('sizes and times slot $slot', ({ slot, size, duration }) => {
    expect(mockSoundSize(slot)).toBe(size);
    expect(mockSoundDuration(slot)).toBeCloseTo(duration, 3);
  });

  it('holds the first sounds of each category, 48 in all, each with its settings', () => {
    const tree = generateMockFileTree();
    expect(MOCK_SAMPLE_COUNT).toBe(48);
    expect(tree[0]).toMatchObject({
      nodeId: 100_001,
      name: '001.pcm',
      slot: 1,
      metadata: { samplerate: 46875, channels: 1, format: 's16', 'sound.playmode': 'oneshot' },
    });
    const modes = (from: number, to: number) =>
      new Set(
        tree.filter((s) => s.slot >= from && s.slot <= to).map((s) => s.metadata['sound.playmode']),
      );
    expect(modes(500, 699)).toEqual(new Set(['key']));
    expect(modes(800, 999)).toEqual(new Set(['loop']));
    expect(tree.filter((s) => s.slot >= 800)).toHaveLength(6);
  });
});
