// @vitest-environment node
// Duplicate samples: which cached sounds group together, what Select Duplicates ticks, and the
// checked delete that never takes the last copy of a group.
import { describe, expect, it } from 'vitest';
import { crc32 } from '../../platform/hash';
import { DeleteRun } from '../erase/deleteRun';
import {
  duplicateDeleter,
  duplicateDeleteSummary,
  duplicatesFoundText,
  findDuplicateGroups,
  planDuplicateDelete,
  selectDuplicates,
  type DuplicateGroup,
} from './duplicates';
import type { SlotEntry } from './entry';

const audio = (seed: number, length = 8) => Uint8Array.from({ length }, (_, i) => (i * seed) & 255);
const A = audio(3);
const B = audio(5);
const C = audio(7, 10);

const entry = (slot: number, data: Uint8Array, over: Partial<SlotEntry> = {}): SlotEntry => ({
  nodeId: 100 + slot,
  name: `${slot}.pcm`,
  size: data.length,
  isDirectory: false,
  flags: 0,
  slot,
  sampleName: `s${slot}`,
  metadata: { crc: crc32(data), name: `s${slot}` },
  ...over,
});

describe('finding duplicates', () => {
  it('groups cached sounds with the same audio and checks only what the cache still matches', async () => {
    const device = new Map<number, Uint8Array>([
      [1, A],
      [2, B],
      [3, A],
      [4, B],
      [5, A], // not cached
      [6, A], // cached bytes differ from the listed crc
      [7, C], // a size no other sample has
      [8, B],
    ]);
    const slots = new Map([...device].map(([s, d]) => [s, entry(s, d)]));
    slots.set(9, entry(9, A, { metadata: { name: 'no crc' } }));
    const cache = new Map(device);
    cache.delete(5);
    cache.set(6, audio(11));
    cache.set(9, A);
    const read: number[] = [];
    const groups = await findDuplicateGroups(slots, async (slot) => {
      read.push(slot);
      return cache.get(slot) ?? null;
    });
    expect(groups.map((g) => g.slots)).toEqual([
      [1, 3],
      [2, 4, 8],
    ]);
    expect(read).not.toContain(7);
    expect(read).not.toContain(9);
    expect(duplicatesFoundText(groups)).toBe('Found 2 samples with 3 duplicates.');
    expect(duplicatesFoundText(groups.slice(0, 1))).toBe('Found 1 samples with 1 duplicate.');
    expect(duplicatesFoundText([])).toBe('No duplicates in the samples checked');
  });
});

const groups: DuplicateGroup[] = [
  { digest: 'a', slots: [1, 3, 5] },
  { digest: 'b', slots: [2, 4] },
];

describe('Select Duplicates', () => {
  it.each([
    ['no project uses any: all but the first', [], [3, 4, 5]],
    ['keeps the used ones and ticks the rest', [[3, [1]]], [1, 4, 5]],
    [
      'ticks nothing of a group whose every copy is used',
      [
        [2, [1]],
        [4, [2]],
      ],
      [3, 5],
    ],
  ] as [string, [number, number[]][], number[]][])('%s', (_, usage, ticked) => {
    expect([...selectDuplicates(groups, new Map(usage))].sort((a, b) => a - b)).toEqual(ticked);
  });
});

describe('the checked delete', () => {
  const data = new Map<number, Uint8Array>([
    [1, A],
    [3, A],
    [5, A],
    [2, B],
    [4, B],
    [7, C],
  ]);
  const run = async (
    ticked: number[],
    over: { refuse?: number[]; noCopy?: number[]; changed?: number[] } = {},
  ) => {
    const slots = new Map([...data].map(([s, d]) => [s, entry(s, d)]));
    const plan = planDuplicateDelete(groups, new Set(ticked));
    const unconfirmed: number[] = [];
    const deleted: number[] = [];
    const kept: number[] = [];
    const deleteOne = duplicateDeleter(
      plan,
      {
        entry: (slot) => slots.get(slot),
        getFileMetadata: async (node) => {
          const slot = node - 100;
          if (over.changed?.includes(slot)) return { crc: 1 };
          return slots.get(slot)?.metadata ?? null;
        },
        keep: async (e) => {
          if (over.noCopy?.includes(e.slot!)) return false;
          kept.push(e.slot!);
          return true;
        },
        deleteFile: async (node) => {
          if (over.refuse?.includes(node - 100)) throw new Error('failed to delete');
          deleted.push(node - 100);
        },
        removed: (slot) => slots.delete(slot),
      },
      unconfirmed,
    );
    const outcome = await new DeleteRun().start(
      plan.remove.map((slot) => ({ slot, nodeId: 100 + slot, size: 8, name: `s${slot}` })),
      { mode: 'bin', subtitle: '', ticket: 0, deleteOne },
    );
    return {
      deleted,
      kept,
      left: [...slots.keys()].sort((a, b) => a - b),
      summary: duplicateDeleteSummary(outcome, plan.keptOneStays, unconfirmed),
    };
  };

  it('never deletes the last copy of a group, and keeps a ticked slot in no group', async () => {
    const r = await run([1, 3, 5, 4, 7]);
    expect(r.deleted).toEqual([3, 4, 5]);
    expect(r.kept).toEqual([3, 4, 5]);
    expect(r.left).toEqual([1, 2, 7]);
    expect(r.summary).toEqual({
      title: 'Some Samples Not Deleted',
      lines: [
        "Deleted 3 samples. They're in the Recycle Bin if you need them back.",
        'Slots 1 and 7 were kept so one copy stays on the device.',
      ],
    });
  });

  it.each([
    [
      'a copy no longer confirmed on the device keeps the slot',
      [4],
      { changed: [2] },
      'Samples Not Deleted',
      [
        'No samples were deleted.',
        "Slot 4 was kept because I couldn't confirm another copy is still on the device.",
      ],
    ],
    [
      'no recovery copy, or a refusal, keeps the slot',
      [3, 4, 5],
      { noCopy: [3], refuse: [4] },
      'Some Samples Not Deleted',
      [
        "Deleted 1 sample. They're in the Recycle Bin if you need them back.",
        "Slot 3 wasn't deleted because I couldn't save a recovery copy.",
        "Slot 4 wasn't deleted because the device refused. Its copy is in the Recycle Bin.",
      ],
    ],
    [
      'every ticked copy gone',
      [3, 4],
      {},
      'Samples Deleted',
      ["Deleted 2 samples. They're in the Recycle Bin if you need them back."],
    ],
  ] as const)('%s', async (_, ticked, over, title, lines) => {
    const r = await run([...ticked], over as Parameters<typeof run>[1]);
    expect(r.summary).toEqual({ title, lines });
  });

  it('words a delete that stopped with an error', () => {
    const stopped = (error?: string) =>
      duplicateDeleteSummary(
        { outcome: 'failed', deleted: [3], noCopy: [], refused: [], error },
        [],
        [],
      ).lines[0];
    expect(stopped('Timed out')).toBe(
      "Timed out. Any copies already deleted are in the Recycle Bin. Rescan to see what's left on the device.",
    );
    expect(stopped()).toMatch(/^The delete stopped with an error\. Any copies/);
  });
});
