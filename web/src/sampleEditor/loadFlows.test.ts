import { describe, expect, it, vi } from 'vitest';
import { fakeAudioBackend } from '../../test-support/audio/fakeAudioBackend';
import { buildTngeWav, encodeAiff, writeWav } from '../audio';
import * as wavModule from '../audio/wav';
import { op1UnitsPerFrame } from '../instruments';
import { activeFiles } from './derived';
import { FLAGS } from '../onboarding/checklist';
import { createEditorStore } from './editorStore';
import { loadFiles, replacePrompt, type ReplacePrompt } from './loadFlows';

const tone = (frames: number) => ({
  sampleRate: 44_100,
  frameCount: frames,
  channels: [Float32Array.from({ length: frames }, (_, i) => Math.sin(i / 5) / 2)],
});

function kitBytes(): Uint8Array {
  const u = op1UnitsPerFrame(1);
  const description = {
    type: 'drum',
    drum_version: 1,
    name: 'Beats',
    start: [0, Math.floor(400 * u), Math.floor(800 * u)],
    end: [Math.floor(400 * u), Math.floor(800 * u), Math.floor(1200 * u)],
  };
  return encodeAiff(tone(1200), {
    appl: [{ signature: 'op-1', bytes: new TextEncoder().encode(JSON.stringify(description)) }],
  });
}

function harness(answer: boolean) {
  const store = createEditorStore({
    persistence: { saveCurrentSession: async () => true },
    recoveryPending: () => false,
  });
  const prompts: ReplacePrompt[] = [];
  const ctx = {
    store,
    backend: fakeAudioBackend(),
    confirmReplace: async (p: ReplacePrompt) => (prompts.push(p), answer),
  };
  return { store, prompts, ctx };
}

const wavs = [
  { name: 'Piano C4.wav', bytes: writeWav(tone(441)) },
  { name: 'Piano C5.wav', bytes: writeWav(tone(441)) },
];

describe('loading files into the editor', () => {
  it('ticks "Edit a Sample" once a drop loads a file, and not for a drop that loads none', async () => {
    localStorage.removeItem(FLAGS.sampleImported);
    const { ctx } = harness(true);
    await loadFiles([{ name: 'notes.txt', bytes: new Uint8Array([1, 2, 3]) }], ctx);
    expect(localStorage.getItem(FLAGS.sampleImported)).toBeNull();
    await loadFiles(wavs.slice(0, 1), ctx);
    expect(localStorage.getItem(FLAGS.sampleImported)).toBe('true');
    localStorage.removeItem(FLAGS.sampleImported);
  });

  it('replaces two samples with an OP-1 kit after asking, in one undoable step', async () => {
    const { store, prompts, ctx } = harness(true);
    expect(await loadFiles(wavs, ctx)).toEqual({ loaded: ['Piano C4.wav', 'Piano C5.wav'] });
    expect(store.get().doc.multisampleFiles.map((e) => e.rootNote)).toEqual([60, 72]);
    await loadFiles([{ name: 'Beats.aif', bytes: kitBytes() }], ctx);
    expect(prompts).toEqual([
      {
        title: 'Replace Current Samples?',
        text: 'Loading the kit "Beats" replaces the 2 samples in the editor and renames the preset to match.',
        confirmLabel: 'Replace 2 Samples',
      },
    ]);
    const doc = store.get().doc;
    expect(doc.presetName).toBe('Beats');
    expect(doc.multisampleFiles.map((e) => [e.name, e.rootNote])).toEqual([
      ['Beats.aif sample 1', 60],
      ['Beats.aif sample 2', 61],
      ['Beats.aif sample 3', 62],
    ]);
    store.undo();
    expect(store.get().doc.multisampleFiles.map((e) => e.name)).toEqual([
      'Piano C4.wav',
      'Piano C5.wav',
    ]);
  });

  it('stops when the replacement is cancelled, and refuses two kits in one drop', async () => {
    const { store, ctx } = harness(false);
    await loadFiles(wavs, ctx);
    await loadFiles([{ name: 'Beats.aif', bytes: kitBytes() }], ctx);
    expect(store.get().doc.multisampleFiles).toHaveLength(2);
    const two = [
      { name: 'a.aif', bytes: kitBytes() },
      { name: 'b.aif', bytes: kitBytes() },
    ];
    expect(await loadFiles(two, ctx)).toEqual({
      loaded: [],
      error: 'This drop has 2 kits or multisamples. Import one at a time.',
    });
  });

  it('reports a file the decoder cannot read', async () => {
    const { ctx } = harness(true);
    expect(await loadFiles([{ name: 'odd.mp3', bytes: new Uint8Array(10) }], ctx)).toEqual({
      loaded: [],
      error:
        'Could not decode "odd.mp3". The format may not be supported. Try converting to 16-bit WAV first.',
    });
  });

  it.each([
    ['kit', 1, 'Replace Current Kit?', 'Replace 1 Kit Slot', 'the kit slot'],
    ['single', 1, 'Replace Current Sample?', 'Replace 1 Sample', 'the sample'],
    ['multisample', 3, 'Replace Current Samples?', 'Replace 3 Samples', 'the 3 samples'],
  ] as const)('words the question for a %s document of %i', (mode, n, title, label, what) => {
    const p = replacePrompt(mode, n, 'multisample', 'Strings.wav', 'Strings');
    expect(p).toEqual({
      title,
      confirmLabel: label,
      text: `Loading the multisample "Strings" replaces ${what} in the editor.`,
    });
  });
});

describe('what a loaded file keeps', () => {
  const smpl = (start: number, end: number) => {
    const body = new Uint8Array(60);
    body.set([60], 12);
    body.set([1], 28);
    new DataView(body.buffer).setUint32(44, start, true);
    new DataView(body.buffer).setUint32(48, end, true);
    return { id: 'smpl', bytes: body };
  };
  const loaded = (store: ReturnType<typeof harness>['store']) => activeFiles(store.get().doc)[0];

  it("keeps a WAV's own rate and its smpl loop at the right frames", async () => {
    const { store, ctx } = harness(true);
    const bytes = writeWav(
      { ...tone(48000), sampleRate: 48000 },
      { bitDepth: 24, extraChunks: [smpl(12000, 36000)] },
    );
    expect((await loadFiles([{ name: 'Pad.wav', bytes }], ctx)).loaded).toEqual(['Pad.wav']);
    const entry = loaded(store);
    expect(entry.audioBuffer!.sampleRate).toBe(48000);
    expect(entry.originalBitDepth).toBe(24);
    expect(entry.loopStart * 48000).toBeCloseTo(12000, 6);
    expect(entry.loopEnd * 48000).toBeCloseTo(36000, 6);
  });

  it("places a sampler file's loop by its own 46,875 Hz rate, not 44,100", async () => {
    const { store, ctx } = harness(true);
    const record = JSON.stringify({
      'sound.playmode': 'loop',
      'sound.rootnote': 60,
      'sound.loopstart': 4687,
      'sound.loopend': 42187,
    });
    const settings = new TextEncoder().encode(record + (record.length % 2 ? '\0' : '\0\0'));
    const bytes = buildTngeWav(new Uint8Array(46875 * 2), settings, 1, 46875, 16);
    await loadFiles([{ name: 'Drone.wav', bytes }], ctx);
    const doc = store.get().doc;
    expect(doc.mode).toBe('loop');
    const entry = doc.loopFile!;
    expect(entry.audioBuffer!.sampleRate).toBe(46875);
    expect(entry.loopStart * 46875).toBeCloseTo(4687, 6);
    expect(entry.loopEnd * 46875).toBeCloseTo(42187, 6);
  });

  it('reads no more multisample regions than the editor keeps', async () => {
    const regions = Array.from({ length: 2000 }, (_, i) => ({
      'sample.start': i,
      'sample.end': i + 1,
      'sound.rootnote': 36 + (i % 80),
    }));
    const record = JSON.stringify({ 'sample.mode': 'multi', 'sound.playmode': 'key', regions });
    const settings = new TextEncoder().encode(record + (record.length % 2 ? '\0' : '\0\0'));
    const bytes = buildTngeWav(new Uint8Array(2000 * 2), settings, 1, 46875, 16);
    const read = vi.spyOn(wavModule, 'readWav');
    const { store, ctx } = harness(true);
    await loadFiles([{ name: 'Many.wav', bytes }], ctx);
    expect(store.get().doc.multisampleFiles).toHaveLength(8);
    // Each kept region is read once; the other 1,992 never are.
    expect(read.mock.calls.length).toBeGreaterThan(0);
    expect(read.mock.calls.length).toBeLessThanOrEqual(8);
    read.mockRestore();
  });
});

describe('a large drop into a multisample', () => {
  it('chooses the exported samples again 100 ms after the drop settles', async () => {
    vi.useFakeTimers();
    try {
      const { store, ctx } = harness(true);
      const notes = ['C2', 'D2', 'E2', 'F2', 'G2', 'A2', 'B2', 'C3', 'D3', 'E3'];
      const files = notes.map((n) => ({ name: `Pad ${n}.wav`, bytes: writeWav(tone(3 * 44_100)) }));
      await loadFiles(files, ctx);
      const assigned = () =>
        store
          .get()
          .doc.multisampleFiles.filter((e) => e.assigned)
          .map((e) => e.name);
      expect(assigned()).toHaveLength(8);
      vi.advanceTimersByTime(99);
      expect(assigned()).toHaveLength(8);
      vi.advanceTimersByTime(1);
      expect(assigned()).toHaveLength(6);
      expect(assigned()).toContain('Pad C2.wav');
      expect(assigned()).toContain('Pad E3.wav');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('drops into a kit and onto keys', () => {
  const roots = (store: ReturnType<typeof harness>['store']) =>
    store.get().doc.multisampleFiles.map((e) => `${e.name}:${e.rootNote}`);

  it('spreads plain files over the kit scale from pad 1, 100 ms after the drop', async () => {
    vi.useFakeTimers();
    try {
      const { store, ctx } = harness(true);
      store.dispatch({ type: 'SET_MODE', mode: 'kit' });
      store.dispatch({ type: 'SET_KIT_SCALE_TYPE', value: 'major' });
      store.dispatch({ type: 'SET_KIT_SCALE_ROOT', value: 62 });
      const files = ['a', 'b', 'c'].map((n) => ({ name: `${n}.wav`, bytes: writeWav(tone(441)) }));
      await loadFiles(files, ctx);
      vi.advanceTimersByTime(100);
      // D major from D4 (pad 1 plays the root): D, E, F#.
      expect(roots(store)).toEqual(['a.wav:62', 'b.wav:64', 'c.wav:66']);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['multisample', false, ['x.wav:65']],
    ['kit', true, ['x.wav:65']],
  ] as const)(
    'a file dropped on a key or pad in %s takes its note and keeps it',
    async (mode, pad, expected) => {
      vi.useFakeTimers();
      try {
        const { store, ctx } = harness(true);
        store.dispatch({ type: 'SET_MODE', mode });
        const file = [{ name: 'x.wav', bytes: writeWav(tone(441)) }];
        await loadFiles(file, { ...ctx, target: { note: 65, pad } });
        vi.advanceTimersByTime(100);
        expect(roots(store)).toEqual(expected);
      } finally {
        vi.useRealTimers();
      }
    },
  );

  it('puts a file dropped on an occupied pad in its place, keeping its assignment', async () => {
    const { store, ctx } = harness(true);
    store.dispatch({ type: 'SET_MODE', mode: 'kit' });
    const one = (name: string) => [{ name, bytes: writeWav(tone(441)) }];
    await loadFiles(one('first.wav'), { ...ctx, target: { note: 60, pad: true } });
    store.dispatch({ type: 'UNASSIGN_SAMPLE', index: 0 });
    const result = await loadFiles(one('second.wav'), { ...ctx, target: { note: 60, pad: true } });
    expect(roots(store)).toEqual(['second.wav:60']);
    expect(store.get().doc.multisampleFiles[0].assigned).toBe(false);
    expect(result.padReplaced?.previous.name).toBe('first.wav');
    store.dispatch({ type: 'UNDO_KIT_PAD_REPLACE', ...result.padReplaced! });
    expect(roots(store)).toEqual(['first.wav:60']);
  });
});
