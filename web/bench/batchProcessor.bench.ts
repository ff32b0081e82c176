// One 60-second stereo file at 48 kHz through the Batch Processor's whole chain with the shared
// defaults: decode, convert to 22.05 kHz, fold to mono, DC removal, silence trim, normalising,
// root-note detection and the sampler WAV. Rendering runs on the test stand-in for Web Audio
// (the exact sinc resampler), so this is the slower bound of what the webview does.
// Run: make bench (or, in web/, npm run bench).
import { bench, describe } from 'vitest';
import { writeWav, type AudioAsset } from '../src/audio';
import { processBatchFile } from '../src/batch/processFile';
import { DEFAULT_BATCH_SETTINGS } from '../src/batch/settings';
import { fakeAudioBackend } from '../test-support/audio/fakeAudioBackend';
import { drumLoop, sine } from '../test-support/audio/signals';

const RATE = 48000;
const SECONDS = 60;

function minute(): AudioAsset {
  const frames = RATE * SECONDS;
  const bar = drumLoop(RATE).audio.channels[0];
  const tone = sine(110, RATE, RATE, 0.2);
  const channels = [0, 1].map((c) => {
    const x = new Float32Array(frames);
    for (let i = 0; i < frames; i++) x[i] = bar[i % bar.length] * (c ? 0.7 : 1) + tone[i % RATE];
    return x;
  });
  return { sampleRate: RATE, frameCount: frames, channels };
}

const bytes = writeWav(minute());
const file = {
  name: 'minute.wav',
  size: bytes.length,
  type: 'audio/wav',
  arrayBuffer: async () => bytes.slice().buffer,
};
const once = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 };

describe('Batch Processor', () => {
  bench(
    `one ${SECONDS} s stereo 48 kHz file through the batch chain`,
    async () => {
      const out = await processBatchFile(
        { file, filename: file.name },
        { ...DEFAULT_BATCH_SETTINGS },
        { longSampleMode: 'auto_split', outputType: 'export_zip', backend: fakeAudioBackend() },
      );
      if (out.kind !== 'complete') throw new Error(`batch chain failed: ${JSON.stringify(out)}`);
    },
    once,
  );
});
