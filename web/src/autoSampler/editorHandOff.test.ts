// @vitest-environment node
// The hand-off of a session's samples to the Sample Editor.
import { describe, expect, it } from 'vitest';
import { createEditorStore } from '../sampleEditor/editorStore';
import { handOffNotice, handOffSamples, handOffToEditor } from './editorHandOff';
import type { SampleRecord } from './session';

const editor = () =>
  createEditorStore({
    persistence: { saveCurrentSession: async () => true },
    recoveryPending: () => false,
  });

const done = (midiNote: number, frames = 441): SampleRecord => ({
  midiNote,
  status: 'complete',
  audioBuffer: { sampleRate: 44_100, frameCount: frames, channels: [new Float32Array(frames)] },
  wavData: new Uint8Array(44 + frames * 2),
  duration: frames / 44_100,
});

describe('opening the session in the Sample Editor', () => {
  it('replaces what the editor held with one entry per note, undone in one step', () => {
    const store = editor();
    store.dispatch({ type: 'SET_MODE', mode: 'single' });
    store.dispatch({
      type: 'LOAD_FILE',
      file: { name: 'Old.wav' },
      audioBuffer: null,
      metadata: { duration: 1 },
    });
    const samples = [done(60), done(48), { midiNote: 72, status: 'error' as const }, done(51, 0)];
    const r = handOffToEditor(handOffSamples(samples), store, 'C4');
    expect(r).toEqual({ loaded: 2, failed: 0 });
    const doc = store.get().doc;
    expect(doc.mode).toBe('multisample');
    expect(
      doc.multisampleFiles.map((e) => [
        e.name,
        e.rootNote,
        e.loopStart,
        e.assigned,
        e.originalBitDepth,
      ]),
    ).toEqual([
      ['C3.wav', 48, -1, true, 16],
      ['C4.wav', 60, -1, true, 16],
    ]);
    store.undo();
    expect(store.get().doc.singleFile?.name).toBe('Old.wav');
  });

  it('names the notes under the editor’s naming', () => {
    const store = editor();
    handOffToEditor([done(60)], store, 'C3');
    expect(store.get().doc.multisampleFiles[0].name).toBe('C3.wav');
  });

  it('counts the samples the editor could not take', () => {
    const store = editor();
    const many = Array.from({ length: 26 }, (_, i) => done(30 + i));
    const r = handOffToEditor(many, store, 'C4');
    expect(r).toEqual({
      loaded: 24,
      failed: 2,
      firstError: 'Cannot add more than 24 samples in multisample mode',
    });
  });

  it.each([
    [
      { loaded: 3, failed: 0 },
      'Samples Loaded',
      'Successfully loaded 3 samples into the Sample Editor.',
      'green',
    ],
    [
      { loaded: 3, failed: 1, firstError: 'x' },
      'Samples Loaded',
      'Successfully loaded 3 samples into the Sample Editor. 1 sample failed to load.',
      'yellow',
    ],
    [
      { loaded: 0, failed: 2, firstError: 'Broken' },
      'Load Failed',
      'Failed to load any samples. Broken',
      'red',
    ],
  ])('words %o', (r, title, message, color) => {
    expect(handOffNotice(r)).toEqual({ title, message, color });
  });
});
