// @vitest-environment node
// The send plan of a pack: where each entry goes, every skip reason, and the words around it.
import { describe, expect, it } from 'vitest';
import {
  isSkipped,
  planPackSend,
  planSummary,
  resultWords,
  skippedLine,
  skipWords,
  startSlotProblem,
  stepState,
  type PlanEntry,
  type PlanOptions,
} from './sendPlan';

const e = (name: string, extra: Partial<PlanEntry> = {}): PlanEntry => ({
  id: name,
  name,
  readable: true,
  ...extra,
});
const opts = (o: Partial<PlanOptions> = {}): PlanOptions => ({
  startSlot: 900,
  overwrite: false,
  model: 'EP-133',
  occupied: new Map(),
  ...o,
});

describe('planning a pack send', () => {
  it.each([
    [
      'a second entry for one slot',
      [e('a', { slot: 300 }), e('b', { slot: 300 })],
      opts(),
      'duplicate-slot',
      'Another sample goes to this slot',
    ],
    [
      'slot 150 on an EP-1320',
      [e('a', { slot: 150 })],
      opts({ model: 'EP-1320', startSlot: 300 }),
      'rom',
      'Factory slot',
    ],
    [
      'an occupied slot',
      [e('a', { slot: 901 })],
      opts({ occupied: new Map([[901, 'tom']]) }),
      'occupied',
      'Slot already holds tom',
    ],
    [
      'an occupied slot of no known name',
      [e('a', { slot: 901 })],
      opts({ occupied: new Map([[901, undefined]]) }),
      'occupied',
      'Slot already holds a sound',
    ],
    [
      'past slot 999',
      [e('a'), e('b')],
      opts({ startSlot: 999 }),
      'past-last-slot',
      'Past slot 999',
    ],
    [
      'a file that is not a WAV',
      [e('a', { readable: false })],
      opts(),
      'invalid-wav',
      "Can't read this file",
    ],
    [
      'a multisample the model cannot take',
      [e('a', { multisampleBlocked: true })],
      opts(),
      'multisample-blocked',
      "Multisample this EP can't take",
    ],
  ])('skips %s', (_, entries, o, reason, words) => {
    const plan = planPackSend(entries, o);
    const skipped = plan.filter(isSkipped);
    expect(skipped.map((s) => s.skip)).toEqual([reason]);
    expect(skipWords(skipped[0])).toBe(words);
  });

  it('fills from the start slot past claimed, occupied and factory slots', () => {
    const plan = planPackSend(
      [e('a'), e('b', { slot: 221 }), e('c'), e('d')],
      opts({ model: 'EP-1320', startSlot: 220, occupied: new Map([[222, 'x']]) }),
    );
    expect(plan.map((s) => s.slot)).toEqual([223, 221, 224, 225]);
  });

  it('replaces occupied slots when overwriting and says so', () => {
    const plan = planPackSend(
      [e('a'), e('b')],
      opts({ overwrite: true, occupied: new Map([[900, 'old']]) }),
    );
    expect(plan).toEqual([
      { entryId: 'a', name: 'a', slot: 900, replaces: { name: 'old' } },
      { entryId: 'b', name: 'b', slot: 901 },
    ]);
    expect(planSummary(plan, 'EP-133')).toEqual([
      '1 go to empty slots, 1 replace a sound and 0 are skipped. Replaced sounds go to the Recycle Bin.',
      '2 samples to EP-133, slots 900 to 901',
    ]);
  });

  it('sums up the skips', () => {
    const plan = planPackSend(
      [
        e('a', { readable: false }),
        e('b', { slot: 5 }),
        e('c', { slot: 5 }),
        e('d', { readable: false }),
      ],
      opts(),
    );
    expect(skippedLine(plan)).toBe(
      "Skipped 3: 2 can't read the file, 1 another sample goes to the same slot.",
    );
  });

  it.each([
    [0, 'Start slot must be between 1 and 999'],
    [1000, 'Start slot must be between 1 and 999'],
    [1.5, 'Start slot must be between 1 and 999'],
    [
      220,
      "Slots 1 to 220 hold factory sounds on this device and can't be written to. Pick a start slot of 221 or higher.",
    ],
    [221, null],
  ])('judges start slot %s on an EP-1320', (slot, problem) => {
    expect(startSlotProblem(slot, 'EP-1320')).toBe(problem);
  });
});

describe('the words after a send', () => {
  const plan = planPackSend(
    [e('a'), e('b'), e('c'), e('x', { readable: false })],
    opts({ overwrite: true, occupied: new Map([[901, 'o']]) }),
  );
  it.each([
    [
      { sent: ['a', 'b', 'c'], stopped: false },
      'All 3 Samples Sent',
      'Samples they replaced are in the Recycle Bin.',
      undefined,
    ],
    [
      { sent: ['a'], stopped: true, stoppedAt: 'b' },
      'Sending Stopped',
      'Nothing on it was replaced.',
      'Send Remaining (2)',
    ],
    [
      { sent: ['a'], stopped: false, stoppedAt: 'b', failed: { name: 'b', slot: 901 } },
      "b Didn't Reach Slot 901",
      'Nothing on it was replaced.',
      'Send Remaining (2)',
    ],
    [{ sent: [], stopped: false }, 'Nothing Sent', '', undefined],
    [
      { sent: ['a', 'c'], stopped: false },
      '2 of 3 Samples Sent',
      'Nothing on it was replaced.',
      undefined,
    ],
  ])('%j', (outcome, title, body, remaining) => {
    const words = resultWords(plan, outcome, 'EP-133');
    expect(words.title).toBe(title);
    expect(words.body).toBe(body ? `They're on EP-133 now. ${body}` : '');
    expect(words.sendRemaining?.label).toBe(remaining);
  });

  it('marks each step of the map', () => {
    const outcome = { sent: ['a'], stopped: true, stoppedAt: 'b' };
    expect(plan.map((s) => stepState(s, outcome))).toEqual([
      'Sent',
      'Stopped Here',
      'Not Sent',
      'Skipped',
    ]);
    expect(
      resultWords(planPackSend([e('a')], opts()), { sent: ['a'], stopped: false }, 'EP').title,
    ).toBe('1 Sample Sent');
  });
});
