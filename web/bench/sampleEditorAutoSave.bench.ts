// The Sample Editor's auto-save snapshot of a full list: 24 files of 20 s stereo at 48 kHz,
// serialised and handed to a session store that only counts what it is given. The bytes
// written are printed once beside the time.
// Run: make bench (or, in web/, npm run bench).
import { bench, describe } from 'vitest';
import { bufferFromAsset } from '../src/audio';
import { createEditorStore } from '../src/sampleEditor/editorStore';

const RATE = 48_000;
const SECONDS = 20;
const FILES = 24;

// The audio is made once; each round wraps it in fresh buffers, so every round serialises anew.
const AUDIO = Array.from({ length: FILES }, (_, i) =>
  [0, 1].map(() =>
    Float32Array.from({ length: RATE * SECONDS }, (_, k) => Math.sin((k * (i + 1)) / 50) / 2),
  ),
);

function loadedStore() {
  let bytes = 0;
  const store = createEditorStore({
    persistence: {
      async saveCurrentSession(state) {
        for (const f of state.files as {
          serialisedAudioBuffer?: { channelData: Float32Array[] };
        }[])
          for (const c of f.serialisedAudioBuffer?.channelData ?? []) bytes += c.byteLength;
        return true;
      },
    },
    recoveryPending: () => false,
  });
  store.dispatch({ type: 'SET_MODE', mode: 'multisample' });
  for (let i = 0; i < FILES; i++) {
    const frames = RATE * SECONDS;
    const channels = AUDIO[i];
    store.dispatch({
      type: 'LOAD_FILE',
      file: { name: `zone ${i}.wav` },
      audioBuffer: bufferFromAsset({ sampleRate: RATE, frameCount: frames, channels }),
      metadata: { duration: SECONDS, sampleRate: RATE, channels: 2 },
      rootNoteOverride: 36 + i,
    });
  }
  return { store, written: () => bytes };
}

describe('auto-save snapshot', () => {
  let reported = false;
  bench(
    `${FILES} files of ${SECONDS} s stereo at ${RATE} Hz`,
    async () => {
      // A fresh store each round: a buffer is serialised once per store, so this is the first save.
      const { store, written } = loadedStore();
      store.dispatch({ type: 'SET_PRESET_NAME', name: 'Bench' });
      await store.flushAutoSave();
      if (!reported) {
        reported = true;
        console.log(`auto-save wrote ${(written() / 1e6).toFixed(1)} MB of audio`);
      }
      store.dispose();
    },
    { iterations: 3, warmupIterations: 0 },
  );
});
