// Time of the processing and analysis operations on ten minutes of generated stereo audio at
// 48 kHz, beside the audio's own duration: a drum pattern with a tone and a little noise, so
// the detectors and the stretch's search have real work to do.
// Run: make bench (or, in web/, npm run bench).
import { bench, describe } from 'vitest';
import {
  analyseOnsets,
  compress,
  detectLoopPoints,
  estimateBPM,
  limit,
  normalize,
  timeStretch,
  type AudioAsset,
} from '../src/audio';
import { drumLoop, noise, sine } from '../test-support/audio/signals';

export const AUDIO_SECONDS = Number(process.env.KESTRIN_BENCH_AUDIO_SECONDS ?? 600);
const RATE = 48000;

function tenMinutes(): AudioAsset {
  const frames = Math.round(AUDIO_SECONDS * RATE);
  const bar = drumLoop(RATE).audio.channels[0];
  const tone = sine(220, RATE, RATE, 0.2);
  const hiss = noise(RATE, 9, 0.01);
  const channels = [0, 1].map((c) => {
    const x = new Float32Array(frames);
    for (let i = 0; i < frames; i++)
      x[i] = bar[i % bar.length] * (c ? 0.8 : 1) + tone[i % RATE] + hiss[(i + c * 977) % RATE];
    return x;
  });
  return { sampleRate: RATE, frameCount: frames, channels };
}

const audio = tenMinutes();
// One run each: a single pass over ten minutes is what a person waits for.
const once = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 };

describe(`${AUDIO_SECONDS} s of stereo at 48 kHz`, () => {
  bench('normalize', async () => void (await normalize(audio)), once);
  bench('compress', async () => void (await compress(audio)), once);
  bench('limit', async () => void (await limit(audio)), once);
  bench('timeStretch balanced x1.25', async () => void (await timeStretch(audio, 1.25)), once);
  bench('analyseOnsets', () => void analyseOnsets(audio), once);
  bench('estimateBPM', () => void estimateBPM(audio), once);
  bench('detectLoopPoints', () => void detectLoopPoints(audio), once);
});
