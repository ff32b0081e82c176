// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { PageStore } from './pageStore';
import { createPresetEditor, draftKey } from './presetEditor';
import { setPresetField, type EditorDoc } from './presetDoc';
import { createUndoStore, HISTORY_LIMIT } from './undoStore';

function fakeClock() {
  let t = 0;
  return { now: () => t, advance: (ms: number) => (t += ms) };
}

function fakeTimers() {
  let t = 0;
  let due: { at: number; fn: () => void; id: number }[] = [];
  let ids = 0;
  return {
    setTimeout(fn: () => void, ms: number) {
      due.push({ at: t + ms, fn, id: ++ids });
      return ids;
    },
    clearTimeout(id: unknown) {
      due = due.filter((d) => d.id !== id);
    },
    advance(ms: number) {
      t += ms;
      const ready = due.filter((d) => d.at <= t);
      due = due.filter((d) => d.at > t);
      ready.forEach((d) => d.fn());
    },
  };
}

function memoryStore(initial: Record<string, unknown> = {}): PageStore & {
  values: Record<string, unknown>;
} {
  const values = { ...initial };
  return {
    values,
    failed: false,
    get: (k) => values[k],
    set: (k, v) => {
      if (v === null) delete values[k];
      else values[k] = v;
    },
    setWaiting: async (k, v) => {
      values[k] = v;
      return true;
    },
  };
}

describe('the undo store', () => {
  const type = (text: string) => (n: number) => n + text.length;

  it('makes a burst of typing in one field one step, and a pause or another field a new one', () => {
    const clock = fakeClock();
    const undo = createUndoStore(0, clock);
    for (let i = 0; i < 10; i++) {
      undo.apply(type('a'), 'p1.name');
      clock.advance(40);
    }
    expect(undo.getSnapshot()).toBe(10);
    clock.advance(600);
    undo.apply(type('b'), 'p1.name');
    undo.apply(type('c'), 'p1.comment');
    undo.undo();
    expect(undo.getSnapshot()).toBe(11);
    undo.undo();
    expect(undo.getSnapshot()).toBe(10);
    undo.undo();
    expect(undo.getSnapshot()).toBe(0);
    expect(undo.canUndo()).toBe(false);
    undo.redo();
    expect(undo.getSnapshot()).toBe(10);
    // A new change drops what could be redone.
    undo.apply(type('xy'));
    expect(undo.canRedo()).toBe(false);
  });

  it('ignores a change that changes nothing and keeps at most the last hundred steps', () => {
    const undo = createUndoStore(0, fakeClock());
    undo.apply((n) => n);
    expect(undo.canUndo()).toBe(false);
    for (let i = 0; i < HISTORY_LIMIT + 20; i++) undo.apply((n) => n + 1);
    let steps = 0;
    while (undo.canUndo()) {
      undo.undo();
      steps++;
    }
    expect(steps).toBe(HISTORY_LIMIT);
    expect(undo.getSnapshot()).toBe(20);
  });
});

const MIC = JSON.stringify({
  name: 'Pack',
  presets: [
    { pos: 0, name: 'A', list: [{ effect: 'SAMPLE' }] },
    { pos: 1, name: 'B', list: [{ effect: 'SAMPLE' }] },
  ],
});

const rename = (doc: EditorDoc, index: number, name: string) =>
  setPresetField(doc, doc.presets[index].id, 'name', name);

describe('the preset editor', () => {
  it('saves a draft a moment after an edit, and deletes it once the edit is undone', () => {
    const timers = fakeTimers();
    const store = memoryStore();
    const editor = createPresetEditor({
      micText: MIC,
      pairingId: 'usb-1',
      playsSample: false,
      store,
      timers,
      now: () => '2026-01-01T00:00:00.000Z',
    });
    expect(editor.state.get().dirty).toBe(false);
    editor.undo.apply((d) => rename(d, 0, 'A2'));
    expect(editor.state.get().dirty).toBe(true);
    expect(JSON.parse(editor.state.get().proposedText).presets[0].name).toBe('A2');
    timers.advance(299);
    expect(store.values[draftKey('usb-1')]).toBeUndefined();
    timers.advance(1);
    expect(store.values[draftKey('usb-1')]).toMatchObject({
      pairingId: 'usb-1',
      baselineText: MIC,
      updatedAt: '2026-01-01T00:00:00.000Z',
    });
    editor.undo.undo();
    timers.advance(300);
    expect(store.values[draftKey('usb-1')]).toBeUndefined();
  });

  it('checks the proposed text only after the edits pause', () => {
    const timers = fakeTimers();
    const editor = createPresetEditor({
      micText: MIC,
      pairingId: 'usb-1',
      playsSample: false,
      store: memoryStore(),
      timers,
    });
    editor.undo.apply((d) => setPresetField(d, d.presets[0].id, 'pos', 9));
    expect(editor.state.get().issues).toEqual([]);
    timers.advance(150);
    expect(editor.state.get().issues.map((i) => i.code)).toEqual(['preset-pos']);
  });

  it.each([
    ['the same baseline', MIC, true, 'A-draft', []],
    [
      'a mic that changed another slot',
      JSON.stringify({
        name: 'Pack',
        presets: [
          { pos: 0, name: 'A', list: [{ effect: 'SAMPLE' }] },
          { pos: 1, name: 'B-mic', list: [{ effect: 'SAMPLE' }] },
        ],
      }),
      true,
      'A-draft',
      [],
    ],
    [
      'a mic that changed the same slot',
      JSON.stringify({ presets: [{ pos: 0, name: 'A-mic', list: [] }] }),
      false,
      'A-mic',
      [0],
    ],
  ])('starts from a draft against %s', (_, micText, restored, firstName, conflicts) => {
    const draftPresets = [
      { pos: 0, name: 'A-draft', list: [{ effect: 'SAMPLE' }] },
      { pos: 1, name: 'B', list: [{ effect: 'SAMPLE' }] },
    ];
    const store = memoryStore({
      [draftKey('usb-1')]: { pairingId: 'usb-1', baselineText: MIC, presets: draftPresets },
    });
    const timers = fakeTimers();
    const editor = createPresetEditor({
      micText,
      pairingId: 'usb-1',
      playsSample: false,
      store,
      timers,
    });
    const s = editor.state.get();
    expect(s.restoredDraft).toBe(restored);
    expect(s.draftConflicts).toEqual(conflicts);
    expect((s.presets[0] as { name: string }).name).toBe(firstName);
    // Discarding goes back to the mic's presets in one undo step and drops the draft.
    editor.discard();
    expect(editor.state.get()).toMatchObject({
      dirty: false,
      restoredDraft: false,
      draftConflicts: [],
    });
    expect(store.values[draftKey('usb-1')]).toBeUndefined();
    editor.dispose();
  });

  it.each([
    ['my edits', 'mine', false, ['A-draft', 'B-mic', 'C-draft']],
    ["the mic's", 'mic', false, ['A-mic', 'B-mic', 'C-draft']],
    ['my edits after editing another slot', 'mine', true, ['A-draft', 'B-edit', 'C-draft']],
  ] as const)(
    'choosing %s for a conflicting slot keeps the draft’s other slots',
    (_, side, editFirst, names) => {
      const draftPresets = [
        { pos: 0, name: 'A-draft', list: [{ effect: 'SAMPLE' }] },
        { pos: 1, name: 'B', list: [{ effect: 'SAMPLE' }] },
        { pos: 2, name: 'C-draft', list: [{ effect: 'SAMPLE' }] },
      ];
      const micText = JSON.stringify({
        name: 'Pack',
        presets: [
          { pos: 0, name: 'A-mic', list: [{ effect: 'SAMPLE' }] },
          { pos: 1, name: 'B-mic', list: [{ effect: 'SAMPLE' }] },
        ],
      });
      const store = memoryStore({
        [draftKey('usb-1')]: { pairingId: 'usb-1', baselineText: MIC, presets: draftPresets },
      });
      const timers = fakeTimers();
      const editor = createPresetEditor({
        micText,
        pairingId: 'usb-1',
        playsSample: false,
        store,
        timers,
      });
      expect(editor.conflicts()).toEqual([
        { pos: 0, mine: draftPresets[0], mic: expect.objectContaining({ name: 'A-mic' }) },
      ]);
      if (editFirst) editor.undo.apply((d) => rename(d, 1, 'B-edit'));
      editor.resolveConflicts(new Map([[0, side]]));
      const s = editor.state.get();
      expect(s.draftConflicts).toEqual([]);
      expect(s.presets.map((p) => (p as { name: string }).name)).toEqual(names);
      expect(editor.conflicts()).toEqual([]);
      // The choice is one undo step, and the draft saves again once nothing is in conflict.
      timers.advance(300);
      expect((store.values[draftKey('usb-1')] as { baselineText: string }).baselineText).toBe(
        micText,
      );
      editor.undo.undo();
      expect(editor.state.get().presets.map((p) => (p as { name: string }).name)).toEqual(
        editFirst ? ['A-mic', 'B-edit'] : ['A-mic', 'B-mic'],
      );
      editor.dispose();
    },
  );
});
