// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { EditorAction } from './actions';
import { initialDocument } from './document';
import {
  applyAction,
  emptyHistory,
  redo,
  redoText,
  undo,
  undoText,
  type EditorState,
} from './history';
import { loadAction } from './testEntries';

const start = (): EditorState => ({ doc: initialDocument(), history: emptyHistory() });
const run = (actions: EditorAction[], s = start()) =>
  actions.reduce((acc, a, i) => applyAction(acc, a, i), s);

describe('the history', () => {
  it('undoes one undo group in one step', () => {
    const loaded = run([loadAction('a.wav', 2)]);
    const dragged = run(
      [1, 2, 3].map((v) => ({
        type: 'UPDATE_FILE',
        index: 0,
        updates: { inPoint: v / 10 },
        undoGroup: 'marker-1',
      })),
      loaded,
    );
    expect(dragged.history.past).toHaveLength(2);
    expect(dragged.doc.multisampleFiles[0].inPoint).toBeCloseTo(0.3);
    const back = undo(dragged, 9);
    expect(back.doc.multisampleFiles[0].inPoint).toBe(0);
    expect(undoText(back.history)).toBe('Undo Load Sample');
    expect(redoText(back.history)).toBe('Redo Update Sample');
  });

  it('keeps 20 entries, dropping the oldest', () => {
    const s = run(
      Array.from({ length: 21 }, (_, i) => ({ type: 'SET_PRESET_NAME', name: `n${i}` })),
    );
    expect(s.history.past).toHaveLength(20);
    expect(s.history.past[0].state.presetName).toBe('n0');
  });

  it('leaves out actions that change nothing or are never recorded', () => {
    const s = run([
      { type: 'CLEAR_FILE', index: 4 },
      { type: 'SET_PAN', value: 0.5 },
      { type: 'TOGGLE_KEYBOARD_PIN' },
    ]);
    expect(s.history.past).toHaveLength(0);
    expect(s.doc.globalParams.pan).toBe(0.5);
  });

  it('keeps the redo list when a pad drop is refused', () => {
    const kit = run([
      { type: 'SET_MODE', mode: 'kit' },
      loadAction('a.wav', 1, { rootNoteOverride: 36 }),
      { type: 'SET_PRESET_NAME', name: 'Kit' },
    ]);
    const undone = undo(kit, 10);
    const refused = applyAction(
      undone,
      loadAction('b.wav', 1, { rootNoteOverride: 36, onlyIfPadEmpty: true }),
      11,
    );
    expect(refused.history.future).toEqual(undone.history.future);
    expect(refused.doc.refusedPadDrops.map((f) => f.name)).toEqual(['b.wav']);
    expect(redo(refused, 12).doc.presetName).toBe('Kit');
    const accepted = applyAction(
      undone,
      loadAction('c.wav', 1, { rootNoteOverride: 38, onlyIfPadEmpty: true }),
      13,
    );
    expect(accepted.history.future).toEqual([]);
  });
});

describe('a chop', () => {
  const slice = (name: string, root: number) => {
    const { type: _type, ...load } = loadAction(name, 0.5, { rootNoteOverride: root }) as Extract<
      EditorAction,
      { type: 'LOAD_FILE' }
    >;
    return load;
  };

  it.each([
    // A switch of mode takes that mode's own name, as any switch does.
    ['into a kit', 'kit' as const, 'kit', 'New Sample'],
    ['in place', undefined, 'multisample', 'Break'],
  ])('replaces the files %s as one step and counts itself', (_, switchTo, mode, name) => {
    const before = run([
      { type: 'SET_PRESET_NAME', name: 'Break' },
      loadAction('Break.wav', 2),
      loadAction('Other C5.wav', 1),
    ]);
    const chopped = run(
      [{ type: 'APPLY_CHOP', switchTo, loads: [slice('S2', 62), slice('S1', 60)] }],
      before,
    );
    const doc = chopped.doc;
    expect([doc.mode, doc.chopCount, doc.presetName]).toEqual([mode, 1, name]);
    expect(doc.multisampleFiles.map((e) => [e.name, e.rootNote])).toEqual([
      ['S1', 60],
      ['S2', 62],
    ]);
    expect(undoText(chopped.history)).toBe('Undo Chop Sample');
    const undone = undo(chopped, 10);
    expect(undone.doc.chopCount).toBe(0);
    expect(undone.doc.mode).toBe('multisample');
    expect(undone.doc.multisampleFiles.map((e) => e.name)).toEqual(['Other C5.wav', 'Break.wav']);
  });
});
