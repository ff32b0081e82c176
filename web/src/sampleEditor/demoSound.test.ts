// @vitest-environment node
// The demo sound: what it loads, when it is offered and when it stands back.
import { describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../test-support/audio/fakeAudioBackend';
import { writeWav } from '../audio';
import { createEditorStore } from './editorStore';
import { initialDocument } from './document';
import { loadDemoSound, offersDemoSound } from './demoSound';

// Two seconds of a tone stand in for the shipped sample (the page build checks it ships).
const shipped = () =>
  writeWav({
    sampleRate: 44_100,
    frameCount: 88_200,
    channels: [Float32Array.from({ length: 88_200 }, (_, i) => Math.sin(i / 20) / 2)],
  }).slice().buffer;

const editor = () =>
  createEditorStore({
    persistence: { saveCurrentSession: async () => true },
    recoveryPending: () => false,
  });

describe('the demo sound', () => {
  it('loads the keys sample at C3 and names the preset after it', async () => {
    const store = editor();
    store.dispatch({ type: 'SET_MODE', mode: 'pitched' });
    const outcome = await loadDemoSound(store, {
      fetchBytes: async () => shipped(),
      backend: fakeAudioBackend(),
    });
    expect(outcome).toBe('loaded');
    const doc = store.get().doc;
    expect([doc.pitchedFile?.name, doc.pitchedFile?.rootNote, doc.presetName]).toEqual([
      'Demo Keys.wav',
      48,
      'Demo Keys',
    ]);
    expect(doc.pitchedFile!.duration).toBeGreaterThan(1);
    store.undo();
    expect([store.get().doc.pitchedFile ?? null, store.get().doc.presetName]).toEqual([
      null,
      'New Sample',
    ]);
  });

  it.each([
    [
      'the mode changed',
      (s: ReturnType<typeof editor>) => s.dispatch({ type: 'SET_MODE', mode: 'loop' }),
    ],
    [
      'a file arrived',
      (s: ReturnType<typeof editor>) =>
        s.dispatch({
          type: 'LOAD_FILE',
          file: { name: 'Mine.wav' },
          audioBuffer: null,
          metadata: { duration: 1 },
        }),
    ],
  ])('loads nothing when %s while it was read', async (_, change) => {
    const store = editor();
    store.dispatch({ type: 'SET_MODE', mode: 'single' });
    const outcome = await loadDemoSound(store, {
      fetchBytes: async () => (change(store), shipped()),
      backend: fakeAudioBackend(),
    });
    expect(outcome).toBe('skipped');
    expect(store.get().doc.presetName).toBe('New Sample');
  });

  it.each([
    ['a failed read', async () => Promise.reject(new Error('Read failed (404)'))],
    ['bytes that do not decode', async () => new Uint8Array([1, 2, 3]).buffer],
  ])('fails on %s and leaves the editor as it was', async (_, fetchBytes) => {
    const store = editor();
    const before = store.get().doc;
    expect(await loadDemoSound(store, { fetchBytes, backend: fakeAudioBackend() })).toBe('failed');
    expect(store.get().doc).toBe(before);
  });

  it.each([
    ['single', false, false, true],
    ['multisample', false, false, true],
    ['kit', false, false, false],
    ['single', true, false, false],
    ['single', false, true, false],
  ] as const)(
    'in %s (loading %s, holding a file %s) is offered: %s',
    (mode, loading, held, offered) => {
      const doc = { ...initialDocument(), mode };
      if (held) doc.singleFile = { ...({} as NonNullable<typeof doc.singleFile>), name: 'x.wav' };
      expect(offersDemoSound(doc, loading)).toBe(offered);
    },
  );
});
