// @vitest-environment node
// A stem handed over by the Stem Splitter: taken once, loaded alone into One Shot.
import { describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../test-support/audio/fakeAudioBackend';
import { writeWav } from '../audio';
import { createEditorStore } from './editorStore';
import { handStemToEditor, openStemInEditor, takeEditorStem } from './editorHandOver';

const stemBytes = () =>
  writeWav({ sampleRate: 8000, frameCount: 800, channels: [new Float32Array(800).fill(0.1)] });

const editor = () =>
  createEditorStore({
    persistence: { saveCurrentSession: async () => true },
    recoveryPending: () => false,
  });

describe('the stem hand-over', () => {
  it('is taken once', () => {
    handStemToEditor({ name: 'Vocals.wav', bytes: stemBytes() });
    expect(takeEditorStem()?.name).toBe('Vocals.wav');
    expect(takeEditorStem()).toBeNull();
  });

  it('empties a multisample document and loads the stem alone into One Shot', async () => {
    const store = editor();
    for (const name of ['A C3.wav', 'B C4.wav'])
      store.dispatch({
        type: 'LOAD_FILE',
        file: { name },
        audioBuffer: null,
        metadata: { duration: 1 },
      });
    const ok = await openStemInEditor(
      { name: 'Drums.wav', bytes: stemBytes() },
      store,
      fakeAudioBackend(),
    );
    expect(ok).toBe(true);
    const doc = store.get().doc;
    expect([doc.mode, doc.singleFile?.name, doc.multisampleFiles.length]).toEqual([
      'single',
      'Drums.wav',
      0,
    ]);
    store.undo();
    expect(store.get().doc.multisampleFiles.map((e) => e.name)).toEqual(['A C3.wav', 'B C4.wav']);
  });

  it('leaves the document alone when the stem does not decode', async () => {
    const store = editor();
    const before = store.get().doc;
    const ok = await openStemInEditor(
      { name: 'x.wav', bytes: new Uint8Array(4) },
      store,
      fakeAudioBackend(),
    );
    expect(ok).toBe(false);
    expect(store.get().doc).toBe(before);
  });
});
