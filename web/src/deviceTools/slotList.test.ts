// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatSlotList, projectList, type SlotListOptions } from './slotList';

describe('formatSlotList', () => {
  const cases: [string, number[], SlotListOptions, string][] = [
    ['one slot', [5], {}, 'slot 5'],
    ['two slots', [9, 3], {}, 'slots 3 and 9'],
    ['three apart', [3, 7, 9], {}, 'slots 3, 7 and 9'],
    ['a run of three', [4, 5, 6], {}, 'slots 4 to 6'],
    ['a pair is no run', [4, 5, 9], {}, 'slots 4, 5 and 9'],
    ['runs among singles', [1, 2, 3, 5, 10, 11, 12, 13], {}, 'slots 1 to 3, 5 and 10 to 13'],
    ['repeats and order ignored', [7, 3, 7, 3], {}, 'slots 3 and 7'],
    ['capitalised', [2, 8], { noun: 'capital' }, 'Slots 2 and 8'],
    ['capitalised one', [2], { noun: 'capital' }, 'Slot 2'],
    ['bare', [2, 3, 4, 8], { noun: 'none' }, '2 to 4 and 8'],
    ['runs off', [1, 2, 3], { runs: false }, 'slots 1, 2 and 3'],
    ['cut to the first few', [1, 3, 5, 7, 9], { limit: 3 }, 'slots 1, 3, 5 and 2 more'],
    ['a run counts its slots', [1, 3, 5, 6, 7, 9], { limit: 2 }, 'slots 1, 3 and 4 more'],
    ['limit not reached', [1, 3], { limit: 3 }, 'slots 1 and 3'],
    ['counted beyond six parts', [1, 3, 5, 7, 9, 11, 13], { countAbove: 6 }, '7 slots'],
    [
      'six parts listed',
      [1, 3, 5, 7, 9, 11],
      { countAbove: 6, noun: 'capital' },
      'Slots 1, 3, 5, 7, 9 and 11',
    ],
    ['nothing', [], {}, ''],
  ];
  it.each(cases)('%s', (_name, slots, options, text) => {
    expect(formatSlotList(slots, options)).toBe(text);
  });

  it('writes project ids with their own labels', () => {
    expect(projectList([1, 3, 4, 5])).toBe('P01, P03 to P05');
    expect(projectList([2])).toBe('P02');
  });
});
