// The chop window's analysis of a five-minute stereo file, as the page runs it: the audio handed
// to the analysis worker a piece at a time, onsets and tempo worked out there. What counts is
// the page's own thread: the longest stretch it was kept from answering (target: at most 50 ms),
// measured by a 1 ms ticker on the main thread, beside the time the whole analysis took and the
// longest stall the same ticker sees with nothing to do for as long (what the machine itself
// adds: on a loaded machine both grow alike).
// The worker is the page's own module, bundled by Vite and run on a Node worker thread.
// Run: make bench (or, in web/, npm run bench).
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Worker } from 'node:worker_threads';
import { build } from 'vite';
import { bench, describe } from 'vitest';
import { bufferFromAsset, type AudioAsset } from '../src/audio';
import { ChopAnalyser, type AnalysisWorker } from '../src/sampleEditor/chop/analysisClient';
import { drumLoop, sine } from '../test-support/audio/signals';

const RATE = 44100;
const SECONDS = 300;
const TARGET_MS = 50;

function fiveMinutes(): AudioAsset {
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

/** The worker module bundled as the page gets it, behind a Node worker thread's message port. */
async function bundledWorker(): Promise<() => AnalysisWorker> {
  const dir = mkdtempSync(join(tmpdir(), 'kestrin-chop-worker-'));
  await build({
    configFile: false,
    logLevel: 'warn',
    build: {
      outDir: dir,
      emptyOutDir: false,
      minify: false,
      lib: {
        entry: join(import.meta.dirname, '../src/sampleEditor/chop/analysis.worker.ts'),
        formats: ['es'],
        fileName: () => 'analysis.worker.mjs',
      },
    },
  });
  const host = join(dir, 'host.mjs');
  writeFileSync(
    host,
    `import { parentPort } from 'node:worker_threads';
globalThis.self = globalThis;
globalThis.postMessage = (message) => parentPort.postMessage(message);
parentPort.on('message', (data) => globalThis.onmessage?.({ data }));
await import('./analysis.worker.mjs');
`,
  );
  return () => {
    const thread = new Worker(host);
    const worker: AnalysisWorker = {
      onmessage: null,
      onerror: null,
      postMessage: (message, transfer) =>
        thread.postMessage(message, (transfer ?? []) as ArrayBuffer[]),
      terminate: () => void thread.terminate(),
    };
    thread.on('message', (data) => worker.onmessage?.({ data }));
    thread.on('error', (e) => worker.onerror?.(e));
    return worker;
  };
}

/** Runs `work` while a 1 ms ticker notes the longest gap between its ticks. */
async function longestTask<T>(work: () => Promise<T>): Promise<{ value: T; longest: number }> {
  let last = performance.now();
  let longest = 0;
  const ticker = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 1);
  try {
    const value = await work();
    return { value, longest: Math.max(longest, performance.now() - last) };
  } finally {
    clearInterval(ticker);
  }
}

const audio = bufferFromAsset(fiveMinutes());
const createWorker = await bundledWorker();
const once = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 };

describe('Chop analysis', () => {
  bench(
    `onsets and tempo of ${SECONDS} s of stereo at 44.1 kHz in the worker`,
    async () => {
      const started = performance.now();
      const { value, longest } = await longestTask(async () => {
        const analyser = new ChopAnalyser(audio, createWorker);
        try {
          return await analyser.analyse();
        } finally {
          analyser.close();
        }
      });
      const took = performance.now() - started;
      const idle = await longestTask(() => new Promise((resolve) => setTimeout(resolve, took)));
      console.log(
        `chop analysis: ${value.analysis.candidates.length} onsets, ${value.bpm} BPM in ${(took / 1000).toFixed(1)} s; ` +
          `longest main-thread task ${longest.toFixed(1)} ms (target at most ${TARGET_MS} ms; ` +
          `the idle ticker's longest stall meanwhile ${idle.longest.toFixed(1)} ms)`,
      );
    },
    once,
  );
});
