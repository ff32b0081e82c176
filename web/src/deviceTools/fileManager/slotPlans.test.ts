// @vitest-environment node
// The plans of the slot operations: which moves a batch makes and in what order, new names, and
// where a duplicate goes.
import { describe, expect, it } from 'vitest';
import type { SlotEntry } from './entry';
import { bulkDeleteQuestion, planBulkDelete } from './bulkDelete';
import {
  dragData,
  dragScrollStep,
  droppedSlots,
  duplicateSlot,
  firstSlotProblem,
  orderMoves,
  planBatchMove,
  planBatchRename,
  renamedName,
} from './slotPlans';
import { UndoStack, type UndoEntry } from './undoStack';

const entry = (slot: number, name = `s${slot}`): SlotEntry => ({
  nodeId: slot,
  name: `${slot}.pcm`,
  size: 100,
  isDirectory: false,
  flags: 0,
  slot,
  sampleName: name,
});
const slotsOf = (...slots: number[]) => new Map(slots.map((s) => [s, entry(s)]));

describe('moving several samples', () => {
  const cases: [string, number[], number, number[], ReturnType<typeof planBatchMove>][] = [
    [
      'a selection moved up by one runs from the top down',
      [5, 6, 7],
      6,
      [5, 6, 7],
      {
        kind: 'plan',
        moves: [
          { from: 5, to: 6 },
          { from: 6, to: 7 },
          { from: 7, to: 8 },
        ],
        skipped: [],
        first: 6,
        last: 8,
      },
    ],
    [
      'a target held by an unselected sample is skipped, and so is the move into its source',
      [5, 6],
      10,
      [5, 6, 11],
      {
        kind: 'plan',
        moves: [{ from: 5, to: 10 }],
        skipped: [{ from: 6, to: 11 }],
        first: 10,
        last: 11,
      },
    ],
    [
      'a skipped move keeps its sample, which blocks the move into its slot in turn',
      [3, 5],
      5,
      [3, 5, 6],
      {
        kind: 'plan',
        moves: [],
        skipped: [
          { from: 3, to: 5 },
          { from: 5, to: 6 },
        ],
        first: 5,
        last: 6,
      },
    ],
    [
      'a slot already in place is no move',
      [4, 9],
      4,
      [4, 9],
      { kind: 'plan', moves: [{ from: 9, to: 5 }], skipped: [], first: 4, last: 5 },
    ],
    [
      'past slot 999 nothing moves',
      [1, 2, 3],
      998,
      [1, 2, 3],
      {
        kind: 'out-of-range',
        title: 'Out of Range',
        message: 'Target range (998-1000) exceeds slot 999.',
      },
    ],
  ];
  it.each(cases)('%s', (_name, selected, first, occupied, expected) => {
    expect(planBatchMove(selected, first, slotsOf(...occupied))).toEqual(expected);
  });

  it('orders each move after the one that empties its target, cycles last', () => {
    expect(
      orderMoves([
        { from: 5, to: 6 },
        { from: 6, to: 7 },
        { from: 7, to: 8 },
      ]),
    ).toEqual([
      { from: 7, to: 8 },
      { from: 6, to: 7 },
      { from: 5, to: 6 },
    ]);
    expect(
      orderMoves([
        { from: 1, to: 2 },
        { from: 2, to: 1 },
        { from: 8, to: 9 },
      ]),
    ).toEqual([
      { from: 8, to: 9 },
      { from: 1, to: 2 },
      { from: 2, to: 1 },
    ]);
  });

  it.each([
    ['', 3, 'Enter a slot number.'],
    ['0', 3, 'Choose a slot from 1 to 999.'],
    ['2.5', 3, 'Choose a slot from 1 to 999.'],
    ['998', 3, 'Choose a slot from 1 to 997, so all 3 fit by slot 999.'],
    ['997', 3, null],
  ])('the first slot %j for %i samples: %s', (text, n, expected) => {
    expect(firstSlotProblem(text, n)).toBe(expected);
  });
});

describe('names', () => {
  it.each([
    ['Twenty characters!!!', 'Twenty character'],
    ['  padded  ', 'padded'],
    ['   ', null],
    ['日本語', 'sample_7'],
  ])('a typed %j becomes %j', (text, expected) => {
    expect(renamedName(text, 7)).toBe(expected);
  });

  const samples = [
    { slot: 12, name: 'Snare' },
    { slot: 3, name: 'Kick' },
  ];
  it.each([
    [
      'Sample {nn}',
      1,
      {
        ok: true,
        names: [
          { slot: 3, name: 'Sample 01', oldName: 'Kick' },
          { slot: 12, name: 'Sample 02', oldName: 'Snare' },
        ],
      },
    ],
    [
      '{name} at {slot} no {n}',
      9,
      {
        ok: true,
        names: [
          { slot: 3, name: 'Kick at 3 no 9', oldName: 'Kick' },
          { slot: 12, name: 'Snare at 12 no 1', oldName: 'Snare' },
        ],
      },
    ],
    ['  ', 1, { ok: false, message: 'Enter a name pattern to rename.' }],
    [
      '日本{slot}',
      1,
      {
        ok: true,
        names: [
          { slot: 3, name: '3', oldName: 'Kick' },
          { slot: 12, name: '12', oldName: 'Snare' },
        ],
      },
    ],
    ['日本', 1, { ok: false, message: 'Every new name needs at least one character.' }],
    [
      'Drum',
      1,
      {
        ok: false,
        title: 'Some new names are the same',
        message: 'Each new name must be different.',
      },
    ],
  ])('the pattern %j from %i', (pattern, start, expected) => {
    expect(planBatchRename(pattern, start, samples)).toEqual(expected);
  });
});

describe('the slot of a duplicate', () => {
  it.each([
    ['the next empty slot in the bank', 5, [5, 6], 'EP-133', 7],
    ['the first empty one before it when the bank is full above', 98, [1, 98, 99], 'EP-133', 2],
    ['the user range for a factory bank', 10, [10], 'EP-1320', 221],
  ])('%s', (_name, source, occupied, product, expected) => {
    expect(duplicateSlot(source, slotsOf(...occupied), product)).toBe(expected);
  });

  it('none when the bank is full', () => {
    const full = slotsOf(...Array.from({ length: 99 }, (_, i) => i + 1));
    expect(duplicateSlot(5, full, 'EP-133')).toBeNull();
  });
});

describe('the undo history', () => {
  it('keeps the newest ten of each EP', () => {
    const stack = new UndoStack();
    const rename = (serial: string, slot: number): UndoEntry => ({
      type: 'rename',
      slot,
      oldName: 'x',
      nodeId: slot,
      serial,
    });
    stack.push(rename('B', 100));
    for (let i = 1; i <= 12; i++) stack.push(rename('A', i));
    expect(stack.size).toBe(11);
    expect(stack.peek()).toMatchObject({ slot: 12 });
    stack.settle();
    expect(stack.peek()).toMatchObject({ slot: 11 });
  });
});

describe('dragging slots', () => {
  it.each([
    [500, 0, 1000, 0],
    [0, 0, 1000, -15],
    [40, 0, 1000, -8],
    [79, 0, 1000, -1],
    [1000, 0, 1000, 15],
    [960, 0, 1000, 8],
  ])('a pointer at %i over %i to %i scrolls by %i', (y, top, bottom, expected) => {
    expect(dragScrollStep(y, top, bottom)).toBe(expected);
  });

  it('carries the selection when the row is one of several, and reads drops as hostile', () => {
    expect(dragData(5, new Set([9, 5, 7]), 'Kick')).toEqual({
      types: [
        ['application/x-ep-slot', '5'],
        ['application/x-ep-slots', '[5,7,9]'],
      ],
      label: 'Move 3 samples',
    });
    expect(dragData(5, new Set([9]), 'Kick')).toEqual({
      types: [['application/x-ep-slot', '5']],
      label: '5: Kick',
    });
    const drop = (data: Record<string, string>) => droppedSlots((t) => data[t] ?? '');
    expect(drop({ 'application/x-ep-slots': '[7,5]', 'application/x-ep-slot': '5' })).toEqual({
      kind: 'many',
      slots: [5, 7],
    });
    expect(drop({ 'application/x-ep-slots': '[5,"x"]', 'application/x-ep-slot': '5' })).toEqual({
      kind: 'one',
      slot: 5,
    });
    expect(drop({ 'application/x-ep-slot': '1e3' })).toBeNull();
    expect(drop({ 'application/x-ep-slot': '0' })).toBeNull();
    expect(drop({})).toBeNull();
  });
});

describe('deleting the selection', () => {
  const slots = new Map([
    [3, entry(3, 'Factory')],
    [230, entry(230, 'Used')],
    [231, entry(231, 'Free')],
  ]);
  const usage = new Map([[230, [1, 2]]]);
  it('takes out factory and protected samples with a notice each', () => {
    const plan = planBulkDelete([231, 3, 230], slots, 'EP-1320', { protect: true, usage });
    expect(plan.items.map((i) => i.slot)).toEqual([231]);
    expect(plan.notices.map((n) => n.title)).toEqual([
      'Factory ROM Samples Skipped',
      'Protected Samples Skipped',
    ]);
  });

  it('asks with the first names and the projects that use them', () => {
    const plan = planBulkDelete([230, 231], slots, 'EP-1320', { protect: false, usage });
    expect(bulkDeleteQuestion(plan.items, 'EP-1320', { protect: false, usage })).toEqual({
      title: 'Delete Samples',
      lead: 'Delete 2 samples from your Medieval? Each one is copied to the Recycle Bin first, so you can bring it back.',
      list: ['230: Used', '231: Free'],
      inUse: {
        title: 'Samples In Use',
        text: '1 of these samples is used in projects P01, P02. Deleting it will affect these projects.',
      },
      note: undefined,
      confirmLabel: 'Delete 2',
    });
  });
});
