// @vitest-environment node
// Selecting slots: clicks with Shift and Command/Control, select mode, Select All on Device,
// pruning, and each device's selection kept apart.
import { afterEach, describe, expect, it } from 'vitest';
import type { SlotEntry } from './entry';
import {
  allSamples,
  clickSelection,
  forgetSelectionsForTests,
  NO_SELECTION,
  prunedSelection,
  recallSelection,
  rememberSelection,
  selectionDemo,
  selectionSummary,
  type ClickKeys,
  type Selection,
} from './selection';

const sample = (slot: number, size = 1024): SlotEntry => ({
  nodeId: slot,
  name: `${slot}.pcm`,
  size,
  isDirectory: false,
  flags: 0,
  slot,
  metadata: { name: `s${slot}` },
  sampleName: `s${slot}`,
});
// Slots 1, 2, 4 and 5 hold samples, 3 is empty, 6 is queued for a send.
const slots = new Map<number, SlotEntry>(
  [1, 2, 4, 5].map((s) => [s, sample(s)] as [number, SlotEntry]),
);
slots.set(6, { ...sample(6), queued: true });
const view = [1, 2, 3, 4, 5, 6];
const sel = (selected: number[], anchor: number | null, selectMode = false): Selection => ({
  selected: new Set(selected),
  anchor,
  selectMode,
});

afterEach(() => forgetSelectionsForTests());

describe('clicks', () => {
  const cases: [string, Selection, number, ClickKeys, number[]][] = [
    ['a plain click selects one slot', sel([1, 2], 1), 4, {}, [4]],
    ['a plain click on an empty slot selects it alone', sel([1], 1), 3, {}, [3]],
    [
      'Shift selects the samples from the anchor, either way',
      sel([5], 5),
      1,
      { shift: true },
      [1, 2, 4, 5],
    ],
    ['Shift without an anchor is a plain click', sel([], null), 4, { shift: true }, [4]],
    ['Command/Control adds a sample', sel([1], 1), 4, { toggle: true }, [1, 4]],
    ['Command/Control removes a ticked one', sel([1, 4], 4), 1, { toggle: true }, [4]],
    ['a toggle passes over an empty slot', sel([1], 1), 3, { toggle: true }, [1]],
    ['in select mode a plain click ticks', sel([2], 2, true), 5, {}, [2, 5]],
    ['a queued slot cannot be ticked', sel([], null, true), 6, {}, []],
  ];
  it.each(cases)('%s', (_name, current, slot, keys, expected) => {
    expect([...clickSelection(current, slot, keys, view, slots).selected].sort()).toEqual(expected);
  });

  it('ranges from where the last click landed', () => {
    let s = clickSelection(NO_SELECTION, 2, {}, view, slots);
    s = clickSelection(s, 5, { shift: true }, view, slots);
    expect([...s.selected]).toEqual([2, 4, 5]);
    s = clickSelection(s, 1, { shift: true }, view, slots);
    expect([...s.selected]).toEqual([1, 2]);
  });
});

describe('the selection', () => {
  it('selects every sample on the device, and is cut to slots that still hold one', () => {
    expect([...allSamples(slots)]).toEqual([1, 2, 4, 5]);
    const gone = new Map(slots);
    gone.delete(2);
    expect([...prunedSelection(new Set([1, 2, 4]), gone)]).toEqual([1, 4]);
    expect(selectionSummary(new Set([1, 2, 3]), slots)).toBe('2 selected, 2.0 KB');
  });

  it('is kept per device while the interface runs', () => {
    rememberSelection('A', sel([1, 2], 2, true));
    rememberSelection(null, sel([9], 9));
    expect(recallSelection('A')).toMatchObject({ anchor: 2, selectMode: true });
    expect(recallSelection('B')).toBe(NO_SELECTION);
  });
});

describe("the tour's selection demonstration", () => {
  const mine = { selected: new Set([40]), anchor: 40 };
  it("selects the first two samples shown, then puts the user's selection back", () => {
    const start = selectionDemo('file-manager.demo-selection', mine, [3, 5, 9], null);
    expect(start).toEqual({ set: { selected: new Set([3, 5]), anchor: 3 }, saved: mine });
    expect(
      selectionDemo('file-manager.demo-selection', start!.set, [3, 5], start!.saved),
    ).toBeNull();
    expect(selectionDemo('file-manager.end-demo-selection', start!.set, [3], start!.saved)).toEqual(
      {
        set: mine,
        saved: null,
      },
    );
  });

  it.each([
    ['an end without a start', 'file-manager.end-demo-selection', [3]],
    ['a start with nothing shown', 'file-manager.demo-selection', []],
    ["another page's action", 'sample-editor.demo-kit', [3]],
  ])('changes nothing on %s', (_name, action, shown) => {
    expect(selectionDemo(action, mine, shown, null)).toBeNull();
  });
});
