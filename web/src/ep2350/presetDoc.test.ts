// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  addRow,
  clearRouting,
  mergeDraft,
  moveRow,
  presetPositions,
  proposedConfigText,
  readPresets,
  removeRow,
  replaceSlot,
  setRouting,
  writePresets,
  type EditorDoc,
} from './presetDoc';
import { STARTERS } from './presetStarters';

const PRESET = {
  name: 'ODD',
  colour: 'teal',
  list: [{ effect: 'LOWPASS', cutoff: 0.5 }, 'SAMPLE', { effect: 'DIST', amount: 3 }],
  handle: { param: 'cutoff', row: 0, depth: 0.2, wobble: true },
  pos: 1,
  lfo: { param: 'speed', depth: 0.1 },
  trigger: { row: 1 },
};

const rowsOf = (doc: EditorDoc) => doc.presets[0].rows;
const first = (doc: EditorDoc) => writePresets(doc)[0] as Record<string, unknown>;

describe('the preset document', () => {
  it('writes back what it read, unknown keys in their places, a bare row as an effect', () => {
    const out = first(readPresets([PRESET]));
    expect(Object.keys(out)).toEqual(Object.keys(PRESET));
    expect(Object.keys(out.handle as object)).toEqual(['param', 'row', 'depth', 'wobble']);
    expect(out).toEqual({
      ...PRESET,
      list: [PRESET.list[0], { effect: 'SAMPLE' }, PRESET.list[2]],
    });
    // A non-object preset is kept as it was.
    expect(writePresets(readPresets([7]))).toEqual([7]);
  });

  it('keeps an unresolved row as read, and adds a created routing with row first', () => {
    const doc = readPresets([{ list: [{ effect: 'SAMPLE' }], handle: { row: 7, param: 'x' } }]);
    expect(doc.presets[0].routings.handle).toMatchObject({ rowId: null, unresolvedRow: 7 });
    const p = doc.presets[0];
    const next = setRouting(doc, p.id, 'shake', p.rows[0].id, { param: 'level', depth: 0.5 });
    expect(first(next)).toEqual({
      list: [{ effect: 'SAMPLE' }],
      handle: { row: 7, param: 'x' },
      shake: { row: 0, param: 'level', depth: 0.5 },
    });
  });

  it.each([
    ['move LOWPASS last', (d: EditorDoc) => moveRow(d, d.presets[0].id, rowsOf(d)[0].id, 9), 2, 0],
    ['move DIST first', (d: EditorDoc) => moveRow(d, d.presets[0].id, rowsOf(d)[2].id, -3), 1, 2],
    [
      'add a row at the front',
      (d: EditorDoc) => addRow(d, d.presets[0].id, { effect: 'RING' }, 0).doc,
      1,
      2,
    ],
  ])('re-indexes routings when rows %s', (_, change, handleRow, triggerRow) => {
    const out = first(change(readPresets([PRESET])));
    expect((out.handle as { row: number }).row).toBe(handleRow);
    expect((out.trigger as { row: number }).row).toBe(triggerRow);
  });

  it('removes the routings that pointed at a removed row, and names them', () => {
    const doc = readPresets([{ ...PRESET, shake: { row: 0, param: 'cutoff' } }]);
    const { doc: next, removed } = removeRow(doc, doc.presets[0].id, rowsOf(doc)[0].id);
    expect(removed).toEqual(['handle', 'shake']);
    const out = first(next);
    expect(out.handle).toBeUndefined();
    expect(out.shake).toBeUndefined();
    expect(out.trigger).toEqual({ row: 0 });
    expect(out.lfo).toEqual({ param: 'speed', depth: 0.1 });
  });

  it('clears a routing given as a plain value too', () => {
    const doc = readPresets([{ list: [], handle: 'nonsense' }]);
    expect(first(clearRouting(doc, doc.presets[0].id, 'handle'))).toEqual({ list: [] });
  });

  it.each([
    [
      [{ pos: 2 }, {}, {}, { pos: 0 }],
      [2, 1, 3, 0],
    ],
    [
      [{ pos: 5 }, {}],
      [null, 0],
    ],
    [
      [{}, { pos: 0 }],
      [1, 0],
    ],
  ])('gives presets %j the positions %j', (presets, positions) => {
    expect(presetPositions(presets)).toEqual(positions);
  });

  it('loads a starter into a slot, replacing the preset at that position', () => {
    const doc = readPresets([{ pos: 1, name: 'OLD', list: [] }]);
    const next = replaceSlot(doc, 1, STARTERS[0].preset);
    expect(writePresets(next)).toEqual([{ ...STARTERS[0].preset, pos: 1 }]);
    expect(Object.keys(writePresets(next)[0] as object)[0]).toBe('pos');
  });
});

describe('the proposed config text', () => {
  it('puts presets back in place with pos, upper-cased effects and numbers from plain text', () => {
    const mic = '{"name":"A","presets":[],"samples":[{"file":"1.wav","pos":" 0 "}],"z":1}';
    const text = proposedConfigText(mic, [
      {
        name: 'X',
        list: [
          { effect: 'lowpass', cutoff: '0.5', BUS: '2' },
          { effect: 'LOWPASS', cutoff: 'half' },
          { effect: 'SAMPLE', level: '-1e-1', note: '3' },
        ],
        handle: { row: '0', depth: ' 0.25 ', param: '1' },
      },
    ]);
    expect(text.endsWith('}\n')).toBe(true);
    expect(text).toContain('\n  "name": "A"');
    const c = JSON.parse(text);
    expect(Object.keys(c)).toEqual(['name', 'presets', 'samples', 'z']);
    expect(c.samples[0].pos).toBe(0);
    expect(Object.keys(c.presets[0])[0]).toBe('pos');
    expect(c.presets[0].list).toEqual([
      { effect: 'LOWPASS', cutoff: 0.5, BUS: 2 },
      { effect: 'LOWPASS', cutoff: 'half' },
      { effect: 'SAMPLE', level: -0.1, note: '3' },
    ]);
    expect(c.presets[0].handle).toEqual({ row: 0, depth: 0.25, param: '1' });
  });

  it.each([
    ['not JSON', 'nope', [], '{}\n'],
    [
      'an array',
      '[1]',
      [{ list: [] }],
      '{\n  "presets": [\n    {\n      "pos": 0,\n      "list": []\n    }\n  ]\n}\n',
    ],
    ['without presets', '{"a":1}', [], '{\n  "a": 1\n}\n'],
  ])('from a mic config %s', (_, mic, presets, text) => {
    expect(proposedConfigText(mic, presets)).toBe(text);
  });
});

describe('merging a draft onto a changed mic', () => {
  const p = (pos: number, name: string) => ({ pos, name, list: [] });
  const baseline = [p(0, 'A'), p(1, 'B'), p(2, 'C')];

  it('takes the mic where only it changed and the draft where only it changed', () => {
    const mic = [p(0, 'A'), p(1, 'B2'), p(2, 'C')];
    const draft = [p(0, 'A'), p(1, 'B'), p(2, 'C3'), p(3, 'NEW')];
    expect(mergeDraft(baseline, mic, draft)).toEqual({
      presets: [p(0, 'A'), p(1, 'B2'), p(2, 'C3'), p(3, 'NEW')],
      conflicts: [],
    });
  });

  it('reports the slots both changed differently, keeps a slot the mic dropped dropped', () => {
    const mic = [p(0, 'A1'), p(1, 'B1')];
    const draft = [p(0, 'A2'), p(1, 'B1'), p(2, 'C')];
    expect(mergeDraft(baseline, mic, draft)).toEqual({
      presets: [p(1, 'B1')],
      conflicts: [0],
    });
  });
});
