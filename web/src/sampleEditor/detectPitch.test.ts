// @vitest-environment node
// Detect Pitch in Key mode sets the document's root note and the Key sample's with it.
import { describe, expect, it } from 'vitest';
import { bufferFromAsset } from '../audio';
import { detectDocumentPitch } from './detectPitch';
import { createEditorStore } from './editorStore';

const tone = (hz: number, seconds = 1, rate = 44_100) => {
  const n = Math.round(seconds * rate);
  return bufferFromAsset({
    sampleRate: rate,
    frameCount: n,
    channels: [
      Float32Array.from({ length: n }, (_, i) => 0.5 * Math.sin((2 * Math.PI * hz * i) / rate)),
    ],
  });
};

function keyEditor(buffer: ReturnType<typeof tone>) {
  const store = createEditorStore({
    persistence: { saveCurrentSession: async () => true },
    recoveryPending: () => false,
  });
  store.dispatch({ type: 'SET_MODE', mode: 'pitched' });
  store.dispatch({
    type: 'LOAD_FILE',
    file: { name: 'Tone.wav' },
    audioBuffer: buffer,
    metadata: { duration: buffer.duration },
  });
  return store;
}

describe('Detect Pitch', () => {
  it.each([
    [220, 57],
    [440, 69],
  ])('sets %d Hz as note %d, in one undo step', async (hz, note) => {
    const store = keyEditor(tone(hz));
    const { action, notice } = await detectDocumentPitch(store.get().doc);
    expect(notice.title).toBe('Pitch detected');
    store.dispatch(action!);
    const doc = store.get().doc;
    expect([doc.globalParams.rootNote, doc.pitchedFile?.rootNote]).toEqual([note, note]);
    expect(store.get().history.past.at(-1)?.label).toBe('Set Root Note');
  });

  it('changes nothing for noise and says why', async () => {
    let seed = 7;
    const noise = bufferFromAsset({
      sampleRate: 44_100,
      frameCount: 44_100,
      channels: [
        Float32Array.from(
          { length: 44_100 },
          () => (seed = (seed * 16807) % 2147483647) / 2147483647 - 0.5,
        ),
      ],
    });
    const r = await detectDocumentPitch(keyEditor(noise).get().doc);
    expect(r.action).toBeUndefined();
    expect(r.notice.message).toBe('Could not detect a clear pitch. Try with a more tonal sample.');
  });
});
