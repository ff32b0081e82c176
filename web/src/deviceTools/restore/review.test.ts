// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { slotLimitsFor, type DeviceSound } from './plan';
import { approvedOverwrites, reviewRestore } from './review';

const mono = { channels: 1 };
const dev = (slot: number, digest: number, name = `d${slot}`): DeviceSound => ({
  slot,
  size: 10,
  digest,
  name,
  encoding: mono,
});
const bak = (slot: number, digest: number) => ({
  slot,
  size: 10,
  digest,
  encoding: mono,
  noWrite: false,
});
const input = (device: DeviceSound[]) => ({
  device,
  backup: [bak(3, 7), bak(4, 8)],
  reserved: new Set<number>(),
  limits: slotLimitsFor('EP-133'),
});

describe('the restore review and its approval', () => {
  const review = reviewRestore(input([dev(3, 1), dev(4, 2)]), 'S1');

  it('lists what the replacing plan would replace', () => {
    expect(review.plan.placements.map((p) => p.kind)).toEqual(['relocate', 'relocate']);
    expect(review.withOverwrite.reviewed).toEqual([
      { slot: 3, name: 'd3', size: 10, digest: 1 },
      { slot: 4, name: 'd4', size: 10, digest: 2 },
    ]);
  });

  const cases: [string, DeviceSound[], string | undefined, string][] = [
    [
      'another device',
      [dev(3, 1), dev(4, 2)],
      'S2',
      'The connected device is not the one you reviewed.',
    ],
    [
      'another set of slots',
      [dev(3, 1)],
      'S1',
      'a different set of slots would be replaced (now 3).',
    ],
    [
      'a sound that changed',
      [dev(3, 1), dev(4, 5)],
      'S1',
      'The sound in slot 4 changed since you reviewed it.',
    ],
  ];
  it.each(cases)('refuses %s before writing', (_n, device, serial, text) => {
    const run = () =>
      approvedOverwrites(input(device), review.withOverwrite.reviewed, serial, 'S1');
    expect(run).toThrow(text);
    try {
      run();
    } catch (e) {
      expect((e as Error).name).toBe('RestoreReviewRequiredError');
    }
  });

  it('answers the approved slots when nothing moved', () => {
    const slots = approvedOverwrites(
      input([dev(3, 1), dev(4, 2)]),
      review.withOverwrite.reviewed,
      'S1',
      'S1',
    );
    expect([...slots]).toEqual([3, 4]);
  });
});
