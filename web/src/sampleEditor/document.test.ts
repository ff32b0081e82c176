// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { EditorAction } from './actions';
import { durationAccount } from './derived';
import { initialDocument, sortEntries, type EditorDocument, type SampleEntry } from './document';
import { editorReducer } from './reducer';
import { rootNoteFromFileName } from './rootNote';
import { loadAction } from './testEntries';

const run = (actions: EditorAction[], doc = initialDocument()) =>
  actions.reduce(editorReducer, doc);

describe('the file list order', () => {
  it('puts unknown roots after known ones and keeps their order', () => {
    const entry = (id: string, rootNote: number) => ({ id, rootNote }) as SampleEntry;
    const sorted = sortEntries([entry('u1', -1), entry('u2', -1), entry('k', 50), entry('u3', -1)]);
    expect(sorted.map((e) => e.id)).toEqual(['k', 'u1', 'u2', 'u3']);
  });
});

describe('root notes from file names', () => {
  it.each([
    ['Kick 120bpm C3.wav', 'C4', 48],
    ['Kick 120bpm C3.wav', 'C3', 60],
    ['Pad 12.wav', 'C4', undefined],
    ['Bass E1 take 2.wav', 'C4', undefined],
    ['Bass take 2 E1.wav', 'C4', 28],
    ['Lead_A#3-soft.wav', 'C4', 58],
    ['Strings-60.aif', 'C4', 60],
    ['Loop bpm=128 F2.wav', 'C4', 41],
    ['Keys 109.wav', 'C4', undefined],
    ['Vox.wav', 'C4', undefined],
  ] as const)('%s under %s naming gives %s', (name, naming, note) => {
    expect(rootNoteFromFileName(name, naming)).toBe(note);
  });

  it('sets the entry and the global root note on load', () => {
    const doc = run([loadAction('Kick 120bpm C3.wav')]);
    expect(doc.multisampleFiles[0]).toMatchObject({ rootNote: 48, note: 'C3' });
    expect(doc.globalParams.rootNote).toBe(48);
  });
});

describe('the limits', () => {
  const filled = (mode: EditorDocument['mode'], n: number) =>
    run(
      Array.from({ length: n }, (_, i) =>
        loadAction(`s${i}.wav`, 0.1, { rootNoteOverride: 40 + i }),
      ),
      { ...initialDocument(), mode },
    );

  it.each([
    ['multisample', 24],
    ['kit', 12],
  ] as const)('ignores a load beyond %s files (%i)', (mode, limit) => {
    const full = filled(mode, limit);
    expect(editorReducer(full, loadAction('extra.wav', 0.1, { rootNoteOverride: 100 }))).toBe(full);
  });

  it('assigns the first 8 files and brings the 9th in unassigned', () => {
    const doc = filled('multisample', 9);
    expect(doc.multisampleFiles.map((e) => e.assigned)).toEqual([...Array(8).fill(true), false]);
  });

  it('refuses a load without a numeric duration', () => {
    const doc = initialDocument();
    const bad = { ...loadAction('x.wav'), metadata: {} } as EditorAction;
    expect(editorReducer(doc, bad)).toBe(doc);
  });

  it('counts 40 s as fitting under Double Speed, plus 20 ms per zone after the first', () => {
    const doc = run([
      { type: 'SET_PITCH_SHIFT_OCTAVES', value: 1 },
      ...Array.from({ length: 8 }, (_, i) =>
        loadAction(`z${i}.wav`, 5, { rootNoteOverride: 40 + i }),
      ),
    ]);
    const account = durationAccount(doc);
    expect(account.totalDuration).toBe(40);
    expect(account.maxDuration).toBe(40);
    expect(account.effectiveDuration).toBeCloseTo(20.14, 10);
    expect(account.isOverDurationLimit).toBe(false);
    expect(doc.outputSettings).toMatchObject({ sampleRate: 22050, pitchShiftOctaves: 1 });
  });
});

describe('carrying a sample between modes', () => {
  it('moves a single file to the kit and back', () => {
    const single = run([{ type: 'SET_MODE', mode: 'single' }, loadAction('Snare.wav')]);
    const id = single.singleFile!.id;
    const kit = editorReducer(single, { type: 'SET_MODE', mode: 'kit', carrySample: true });
    expect(kit.singleFile).toBeNull();
    expect(kit.multisampleFiles.map((e) => [e.id, e.assigned])).toEqual([[id, true]]);
    expect(kit.selectedMultisampleIndex).toBe(0);
    const back = editorReducer(kit, { type: 'SET_MODE', mode: 'single', carrySample: true });
    expect(back.multisampleFiles).toEqual([]);
    expect(back.singleFile?.id).toBe(id);
    expect(back.singleFile?.assigned).toBeUndefined();
  });

  it('keeps the amplitude at the device level of 100 through mode changes', () => {
    const doc = run([
      { type: 'SET_MODE', mode: 'loop' },
      { type: 'SET_MODE', mode: 'kit', carrySample: true },
    ]);
    expect(doc.globalParams.amplitude).toBe(100);
    expect(initialDocument().globalParams.amplitude).toBe(100);
  });

  it('clears a device origin once none of its samples is exported', () => {
    const doc = run([loadAction('a.wav'), { type: 'SET_DEVICE_ORIGIN', origin: { slot: 3 } }]);
    expect(doc.deviceOrigin?.sampleIds).toEqual([doc.multisampleFiles[0].id]);
    expect(editorReducer(doc, { type: 'UNASSIGN_SAMPLE', index: 0 }).deviceOrigin).toBeUndefined();
  });
});
