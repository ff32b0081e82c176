import { describe, expect, it } from 'vitest';
import { FLAGS } from '../onboarding/checklist';
import { listZip } from '../platform/zip';
import {
  BatchController,
  NOTHING_TO_PROCESS,
  type BatchDeps,
  type SaveOutcome,
} from './controller';
import type { FileOutcome } from './processFile';
import type { QueueItem } from './queue';
import { DEFAULT_BATCH_SETTINGS, type BatchSettings } from './settings';
import { handToBatch, takeDeviceHandOff } from './deviceHandOff';
import type { Notice } from './outputs';
import type { PitchQuestion } from '../sampleEditor/send/pitchCheck';

const file = { name: 'f.wav', size: 1, arrayBuffer: async () => new ArrayBuffer(1) };
const item = (id: string): QueueItem => ({
  id,
  file,
  filename: `${id}.wav`,
  duration: 1,
  sampleRate: 100,
  channels: 1,
  bitDepth: 16,
  status: 'ready',
  progress: 0,
  useGlobalSettings: true,
  editedSlotSettings: [],
});
const complete = (): FileOutcome => ({
  kind: 'complete',
  result: {
    processedBuffer: { sampleRate: 100, frameCount: 10, channels: [new Float32Array(10)] },
    outputWav: new Uint8Array([1, 2, 3]),
    overDeviceLimit: false,
  },
});

interface Deferred {
  id: string;
  resolve(o: FileOutcome): void;
  settings: BatchSettings;
}

function harness(saveAnswers: SaveOutcome[] = [{ result: 'saved' }]) {
  const calls: Deferred[] = [];
  const notices: Notice[] = [];
  const saved: { bytes: Uint8Array; name: string }[] = [];
  const asked: string[] = [];
  let askAnswer: 'save' | 'discard' | 'close' = 'discard';
  const pitchAsked: PitchQuestion[] = [];
  let pitchAnswer: 'anyway' | 'turn-off' | null = 'anyway';
  const deps: BatchDeps = {
    process: (it, settings) =>
      new Promise<FileOutcome>((resolve) => calls.push({ id: it.id, resolve, settings })),
    saveZip: async (bytes, name) => {
      saved.push({ bytes, name });
      return saveAnswers.shift() ?? { result: 'saved' };
    },
    handOff: () => {},
    notify: (n) => notices.push(n),
    askSaveFirst: async (m) => {
      asked.push(m);
      return askAnswer;
    },
    askPitch: async (q) => {
      pitchAsked.push(q);
      return pitchAnswer;
    },
    persistSettings: () => {},
  };
  const c = new BatchController({ ...DEFAULT_BATCH_SETTINGS }, deps);
  const flush = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  return {
    c,
    deps,
    calls,
    notices,
    saved,
    asked,
    flush,
    answerSaveFirst: (a: typeof askAnswer) => (askAnswer = a),
    pitchAsked,
    answerPitch: (a: typeof pitchAnswer) => (pitchAnswer = a),
    status: () => c.state.queue.map((i) => i.status),
  };
}

describe('running a batch', () => {
  it('goes on after a failing file and saves the ZIP of the rest', async () => {
    const h = harness();
    h.c.dispatch({ type: 'ADD_FILES', items: [item('a'), item('b'), item('c')] });
    const run = h.c.start();
    await h.flush();
    h.calls[0].resolve(complete());
    await h.flush();
    h.calls[1].resolve({ kind: 'error', message: 'broken file' });
    await h.flush();
    h.calls[2].resolve(complete());
    await run;
    expect(h.calls.map((c) => c.id)).toEqual(['a', 'b', 'c']);
    expect(h.c.state).toMatchObject({ isProcessing: false, completedCount: 2, errorCount: 1 });
    expect(h.status()).toEqual(['complete', 'error', 'complete']);
    expect(listZip(h.saved[0].bytes).map((e) => e.name)).toEqual(['a.wav', 'c.wav']);
    expect(h.saved[0].name).toBe('Batch Processed.zip');
    expect(h.notices.at(-1)).toMatchObject({
      title: 'Export Complete',
      message: 'Saved 2 files as Batch Processed.zip.',
    });
    expect(h.c.state.queue[0].processedBuffer).toBeUndefined();
  });

  it('ticks "Tidy a Batch of Samples" once a file is processed, not when every file fails', async () => {
    localStorage.removeItem(FLAGS.batchProcessed);
    const h = harness();
    h.c.dispatch({ type: 'ADD_FILES', items: [item('a')] });
    let run = h.c.start();
    await h.flush();
    h.calls[0].resolve({ kind: 'error', message: 'broken file' });
    await run;
    expect(localStorage.getItem(FLAGS.batchProcessed)).toBeNull();
    h.c.dispatch({ type: 'ADD_FILES', items: [item('b')] });
    run = h.c.start();
    await h.flush();
    h.calls[1].resolve(complete());
    await run;
    expect(localStorage.getItem(FLAGS.batchProcessed)).toBe('true');
    localStorage.removeItem(FLAGS.batchProcessed);
  });

  it('ignores a file that finishes after Stop and does not start the next', async () => {
    const h = harness();
    h.c.dispatch({ type: 'ADD_FILES', items: [item('a'), item('b')] });
    const run = h.c.start();
    await h.flush();
    h.c.stop();
    h.calls[0].resolve(complete());
    await run;
    expect(h.calls).toHaveLength(1);
    expect(h.c.state.queue[0]).toMatchObject({ status: 'ready', progress: 0 });
    expect(h.c.state.completedCount).toBe(0);
    expect(h.saved).toEqual([]);
  });

  it('pauses after the current file and resumes with the rest', async () => {
    const h = harness();
    h.c.dispatch({ type: 'ADD_FILES', items: [item('a'), item('b')] });
    const run = h.c.start();
    await h.flush();
    h.c.pause();
    h.calls[0].resolve(complete());
    await run;
    expect(h.calls).toHaveLength(1);
    expect(h.status()).toEqual(['complete', 'ready']);
    const resumed = h.c.resume();
    await h.flush();
    h.calls[1].resolve(complete());
    await resumed;
    expect(h.status()).toEqual(['complete', 'complete']);
    expect(listZip(h.saved[0].bytes)).toHaveLength(2);
  });

  it('waits for the long-sample choice, then resumes with that file first', async () => {
    const h = harness();
    h.c.dispatch({ type: 'ADD_FILES', items: [item('a'), item('b')] });
    const run = h.c.start();
    await h.flush();
    h.calls[0].resolve({ kind: 'long_sample' });
    await run;
    expect(h.c.state).toMatchObject({
      showLongSampleModal: true,
      isPaused: true,
      longSampleDecisionItem: 'a',
    });
    expect(h.status()).toEqual(['long_sample', 'ready']);
    const resumed = h.c.decideLongSample('a', 'trim', true);
    await h.flush();
    expect(h.calls.map((c) => c.id)).toEqual(['a', 'a']);
    expect(h.c.state.longSampleHandling).toEqual({ mode: 'trim', rememberChoice: true });
    expect(h.c.state.queue[0].longSampleDecision).toBe('trim');
    h.calls[1].resolve(complete());
    await h.flush();
    h.calls[2].resolve(complete());
    await resumed;
    expect(h.status()).toEqual(['complete', 'complete']);
  });

  it('keeps a ZIP whose save was cancelled and asks before the next batch discards it', async () => {
    const h = harness([{ result: 'cancelled' }]);
    h.c.dispatch({ type: 'ADD_FILES', items: [item('a')] });
    let run = h.c.start();
    await h.flush();
    h.calls[0].resolve(complete());
    await run;
    expect(h.notices.at(-1)).toMatchObject({
      title: 'ZIP Not Saved',
      color: 'yellow',
      message: '1 processed file is kept. Choose Save ZIP to save them.',
    });
    expect(h.c.unsaved.get()?.count).toBe(1);
    h.answerSaveFirst('close');
    await h.c.start();
    expect(h.asked).toEqual([
      "The last batch's ZIP isn't saved yet. Starting a new batch discards its 1 processed file.",
    ]);
    expect(h.c.state.isProcessing).toBe(false);
    expect(h.c.unsaved.get()).not.toBeNull();
    h.answerSaveFirst('save');
    run = h.c.start();
    await h.flush();
    expect(h.saved).toHaveLength(2);
    expect(h.c.unsaved.get()).toBeNull();
    expect(h.c.state.isProcessing).toBe(true);
    h.calls[1].resolve(complete());
    await run;
  });

  it('keeps a ZIP whose save failed, says why in red, and saves it on the second try', async () => {
    const h = harness([{ result: 'failed', error: 'No space left on device (os error 28)' }]);
    h.c.dispatch({ type: 'ADD_FILES', items: [item('a'), item('b')] });
    const run = h.c.start();
    await h.flush();
    h.calls[0].resolve(complete());
    await h.flush();
    h.calls[1].resolve(complete());
    await run;
    expect(h.notices.at(-1)).toMatchObject({
      title: 'ZIP Not Saved',
      color: 'red',
      lasting: true,
      message:
        "2 processed files are kept. There's no space left in that folder. Check the folder has space and you can save to it, then choose Save ZIP.",
    });
    expect(await h.c.saveUnsaved()).toBe(true);
    expect(h.saved.map((s) => s.bytes)).toEqual([h.saved[0].bytes, h.saved[0].bytes]);
    expect(h.c.unsaved.get()).toBeNull();
  });

  it('renders at the rate a connected sampler stores, and at the pick once it is gone', async () => {
    const h = harness();
    h.c.dispatch({ type: 'UPDATE_GLOBAL_SETTINGS', settings: { sampleRate: 22_050 } });
    for (const [format, rate] of [
      [{ nativeRate: 46_875 }, 46_875],
      [{ nativeRate: 46_875, rateRange: [8_000, 48_000] as [number, number] }, 22_050],
      [null, 22_050],
    ] as const) {
      h.c.dispatch({ type: 'CLEAR_QUEUE' });
      h.c.dispatch({ type: 'ADD_FILES', items: [item('a')] });
      h.c.setDeviceFormat(format);
      const run = h.c.start();
      await h.flush();
      expect(h.calls.at(-1)!.settings.sampleRate).toBe(rate);
      h.calls.at(-1)!.resolve(complete());
      await run;
      h.c.unsaved.set(null);
    }
    expect(h.c.state.globalSettings.sampleRate).toBe(22_050);
  });

  it('says when nothing can be processed', async () => {
    const h = harness();
    await h.c.start();
    expect(h.c.state.error).toBe(NOTHING_TO_PROCESS);
  });
});

describe('the Double Speed question before a run', () => {
  const tooLow = (id: string, own: boolean): QueueItem => ({
    ...item(id),
    useGlobalSettings: !own,
    customSettings: own
      ? { ...DEFAULT_BATCH_SETTINGS, octaveUp: true, pitchOffset: -3 }
      : undefined,
  });

  it.each([
    ['turn-off', false, 'Double Speed Off'],
    [null, false, undefined],
    ['anyway', true, undefined],
  ] as const)('answered %s: runs %s', async (answer, runs, notice) => {
    const h = harness();
    h.c.dispatch({
      type: 'UPDATE_GLOBAL_SETTINGS',
      settings: { octaveUp: true, pitchOffset: -12 },
    });
    h.c.dispatch({ type: 'ADD_FILES', items: [tooLow('a', false), item('b'), tooLow('c', true)] });
    h.answerPitch(answer);
    const run = h.c.start();
    await h.flush();
    expect(h.pitchAsked).toHaveLength(1);
    expect(h.pitchAsked[0].paragraphs[0]).toMatch(/^"a" will play an octave higher/);
    expect(h.pitchAsked[0].paragraphs.at(-1)).toBe(
      '2 more samples in this batch will play too high as well.',
    );
    expect(h.c.state.isProcessing).toBe(runs);
    expect(h.calls.length > 0).toBe(runs);
    const doubleSpeed = h.c.state.queue.map(
      (i) => (i.customSettings ?? h.c.state.globalSettings).octaveUp,
    );
    expect(doubleSpeed).toEqual(answer === 'turn-off' ? [false, false, false] : [true, true, true]);
    if (notice)
      expect(h.notices.at(-1)).toMatchObject({
        title: notice,
        message: 'Check the samples, then start again.',
      });
    else expect(h.notices.some((n) => n.title === 'Double Speed Off')).toBe(false);
    if (runs) {
      for (const call of h.calls.splice(0)) call.resolve(complete());
      await h.flush();
      for (const call of h.calls.splice(0)) call.resolve(complete());
      await h.flush();
      for (const call of h.calls.splice(0)) call.resolve(complete());
    }
    await run;
  });
});

describe('adding samples from a sampler', () => {
  it('keeps each slot of origin, and leaves out one that cannot be read', async () => {
    const h = harness();
    const c = new BatchController(DEFAULT_BATCH_SETTINGS, {
      ...h.deps,
      itemFor: async (f, origin) =>
        f.name === 'bad.wav' ? undefined : { ...item(f.name), deviceOrigin: origin },
    });
    const at = (slot: number) => ({ slot, nodeId: slot, serial: 'K0001' });
    const added = await c.addDeviceSamples([
      { file: { ...file, name: '005 kick.wav' }, origin: at(5) },
      { file: { ...file, name: 'bad.wav' }, origin: at(6) },
      { file: { ...file, name: '907 snare.wav' }, origin: at(907) },
    ]);
    expect(added).toBe(2);
    expect(c.state.queue.map((i) => [i.id, i.deviceOrigin?.slot])).toEqual([
      ['005 kick.wav', 5],
      ['907 snare.wav', 907],
    ]);
  });
});

describe('samples handed over from the File Manager', () => {
  it('join the queue with the slots they came from, and are taken once', async () => {
    const wav = new Uint8Array([1, 2, 3]);
    handToBatch([
      { name: 'Kick.wav', wav, origin: { slot: 5, nodeId: 5, serial: 'S' } },
      { name: 'slot_7.wav', wav, origin: { slot: 7, nodeId: 7, serial: 'S', looped: true } },
    ]);
    const c = new BatchController(
      { ...DEFAULT_BATCH_SETTINGS },
      {
        process: async () => complete(),
        saveZip: async () => ({ result: 'saved' }),
        handOff: () => {},
        notify: () => {},
        askSaveFirst: async () => 'discard',
        askPitch: async () => 'anyway',
        persistSettings: () => {},
        itemFor: async (f, origin) => ({
          ...item(f.name),
          filename: f.name,
          deviceOrigin: origin,
        }),
      },
    );
    expect(await c.addDeviceFiles(takeDeviceHandOff() ?? [])).toBe(2);
    expect(c.state.queue.map((i) => [i.filename, i.deviceOrigin?.slot])).toEqual([
      ['Kick.wav', 5],
      ['slot_7.wav', 7],
    ]);
    expect(takeDeviceHandOff()).toBeNull();
  });
});
