// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { slotLimitsFor, type SlotPlacement } from './plan';
import { writeTargetFor, type WriteTargetInput } from './writeTarget';

const limits = slotLimitsFor('EP-133');
const set = (...n: number[]) => new Set(n);
const at = (kind: SlotPlacement['kind'], target: number): SlotPlacement => ({
  kind,
  backupSlot: target,
  targetSlot: target,
});
const base = (p: Partial<WriteTargetInput>): WriteTargetInput => ({
  placement: at('upload', 5),
  live: set(),
  before: set(),
  landed: set(),
  approved: set(),
  reserved: set(),
  planned: set(),
  limits,
  ...p,
});

describe('writeTargetFor', () => {
  const cases: [string, Partial<WriteTargetInput>, string][] = [
    ['a free target is written', {}, 'write 5'],
    [
      'an earlier upload that landed on this target moves this one on',
      { live: set(5, 900), landed: set(5) },
      'write 901',
    ],
    [
      'the next free slot skips sounds from before, reserved and planned slots',
      { live: set(5), before: set(900), reserved: set(901), planned: set(902) },
      'write 903',
    ],
    [
      'a sound that appeared since the plan is not written over',
      { placement: at('relocate', 910), live: set(910) },
      'write 900',
    ],
    [
      'an approved overwrite replaces the sound from before',
      { placement: at('overwrite', 5), live: set(5), before: set(5), approved: set(5) },
      'write 5',
    ],
    [
      'an overwrite whose target holds this run’s sample stops the run',
      {
        placement: at('overwrite', 5),
        live: set(5),
        before: set(5),
        approved: set(5),
        landed: set(5),
      },
      'stop overwrite-taken',
    ],
    [
      'an overwrite never replaces what nobody approved',
      { placement: at('overwrite', 5), live: set(5), before: set(5) },
      'stop overwrite-taken',
    ],
    [
      'no free slot left stops the run',
      { live: new Set(Array.from({ length: 999 }, (_, i) => i + 1)) },
      'stop no-free-slot',
    ],
  ];
  it.each(cases)('%s', (_name, p, expected) => {
    const r = writeTargetFor(base(p));
    expect(r.kind === 'write' ? `write ${r.slot}` : `stop ${r.reason}`).toBe(expected);
  });
});
