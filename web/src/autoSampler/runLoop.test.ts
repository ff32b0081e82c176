// @vitest-environment node
// The run loop over a fake media recorder, the simulated web MIDI access and fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bufferFromAsset, type AudioAsset } from '../audio/asset';
import { readTngeSettings } from '../audio/samplerWav';
import type { SessionPersistence, SessionRecord } from '../unsavedWork';
import { SimulatedMidiAccess } from '../../test-support/sampler';
import {
  NoteRecorder,
  type LevelGraph,
  type MediaDeps,
  type MediaRecorderLike,
  type MediaStreamLike,
} from './noteRecorder';
import { AutoSamplerRunner, WATCHDOG_MS, type Notice } from './runLoop';
import { AutoSamplerSession, type SettingsStore } from './sessionStore';
import { WebMidi } from './webMidi';

/** What happened, in order: the recorder's start and stop and the MIDI frames sent. */
let events: string[];

class FakeRecorder implements MediaRecorderLike {
  static hangOnStop = false;
  state = 'inactive';
  mimeType = 'audio/webm';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstart: ((e: unknown) => void) | null = null;
  onstop: ((e: unknown) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  static isTypeSupported = (t: string) => t === 'audio/webm';
  constructor(_stream: MediaStreamLike, _options?: unknown) {}
  start() {
    this.state = 'recording';
    events.push('rec-start');
    queueMicrotask(() => this.onstart?.({}));
  }
  stop() {
    if (this.state === 'inactive') return;
    this.state = 'inactive';
    events.push('rec-stop');
    if (FakeRecorder.hangOnStop) return;
    queueMicrotask(() => {
      this.ondataavailable?.({ data: new Blob([new Uint8Array([1, 2, 3])]) });
      this.onstop?.({});
    });
  }
}

// A recording: 0.1 s of silence, then a tone at half scale.
function recordedAudio(): AudioAsset {
  const rate = 44100;
  const c = new Float32Array(rate / 2);
  for (let i = rate / 10; i < c.length; i++) c[i] = 0.5 * Math.sin((2 * Math.PI * 440 * i) / rate);
  return { sampleRate: rate, frameCount: c.length, channels: [c] };
}

const graph: LevelGraph = {
  setGain() {},
  setMonitor() {},
  peak: () => 0.3,
  rms: () => 0.2,
  disconnect() {},
};
let tracksStopped: number;
let opened: number;

function mediaDeps(): MediaDeps {
  return {
    getUserMedia: async () => {
      opened++;
      return { getTracks: () => [{ stop: () => void tracksStopped++ }] };
    },
    MediaRecorder: FakeRecorder,
    buildGraph: async () => graph,
    labelOf: async () => 'USB Interface',
    system: 'linux',
    frame: () => 0,
    cancelFrame() {},
    now: () => Date.now(),
  };
}

class MemoryPersistence implements SessionPersistence {
  records: SessionRecord[] = [];
  async saveCurrentSession(state: Record<string, unknown>, itemCount: number, lastAction?: string) {
    const now = Date.now();
    this.records.push({
      metadata: {
        id: 'autosampler-1',
        type: 'autosampler',
        createdAt: now,
        updatedAt: now,
        itemCount,
        lastAction,
      },
      state: structuredClone(state),
    });
    return true;
  }
  async getMostRecent() {
    return this.records.at(-1) ?? null;
  }
  async removeSession() {}
  currentId = () => 'autosampler-1';
  setOnError() {}
}

const noSettings: SettingsStore = {
  readDevice: async () => ({}),
  readProcessing: async () => ({}),
  writeDevice: async () => {},
  writeProcessing: async () => {},
};

async function setup(beforeOpen?: () => Promise<void>) {
  const access = new SimulatedMidiAccess();
  const device = access.plug(null, { name: 'Synth', outputId: 'synth-out', inputId: 'synth-in' });
  const send = device.output.send.bind(device.output);
  device.output.send = (data: number[] | Uint8Array) => {
    const [status, note] = [...data];
    events.push(`${(status & 0xf0) === 0x90 ? 'on' : 'off'}:${note}`);
    send(data);
  };
  const persistence = new MemoryPersistence();
  const decode = vi.fn(async () => bufferFromAsset(recordedAudio()));
  const session = new AutoSamplerSession({ persistence, decode, settings: noSettings });
  await session.start();
  const midi = new WebMidi(access.requestMIDIAccess);
  await midi.initialize();
  const recorder = new NoteRecorder(mediaDeps());
  const notices: Notice[] = [];
  const offs = vi.spyOn(midi, 'sendNoteOff');
  const runner = new AutoSamplerRunner({
    session,
    recorder,
    midi,
    decode,
    notify: (n) => notices.push(n),
    naming: () => 'C4',
    busy: () => {},
    ...(beforeOpen ? { beforeOpen } : {}),
  });
  session.dispatch({
    type: 'SET_CONFIG',
    config: {
      noteRange: { lowest: 60, highest: 63 },
      interval: 3,
      preRollTime: 100,
      sustainTime: 500,
      postNoteTime: 200,
      audioInputDeviceId: 'mic',
      midiOutputDeviceId: 'synth-out',
    },
  });
  runner.attach();
  return { access, device, session, runner, notices, persistence, offs, decode, recorder };
}

const until = async (reached: () => boolean, stepMs = 50, limit = 2000) => {
  for (let i = 0; i < limit && !reached(); i++) await vi.advanceTimersByTimeAsync(stepMs);
  expect(reached()).toBe(true);
};

beforeEach(() => {
  vi.useFakeTimers();
  events = [];
  tracksStopped = 0;
  opened = 0;
  FakeRecorder.hangOnStop = false;
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('a session', () => {
  it('records every note with the recorder running before the note-on and the note switched off', async () => {
    const t = await setup();
    t.runner.startSession();
    await until(() => t.session.state.recordingStatus === 'complete');
    await t.runner.idle();

    expect(events).toEqual([
      'rec-start',
      'on:60',
      'off:60',
      'rec-stop',
      'rec-start',
      'on:63',
      'off:63',
      'rec-stop',
    ]);
    const samples = [...t.session.state.recordedSamples.values()];
    expect(samples.map((s) => s.status)).toEqual(['complete', 'complete']);
    const wav = samples[0].wavData!;
    expect(readTngeSettings(wav)).toMatchObject({ 'sound.rootnote': 60, 'sound.playmode': 'key' });
    expect(t.notices.at(-1)).toMatchObject({
      title: 'Recording Complete',
      message: 'Successfully recorded 2 samples',
    });
    expect(tracksStopped).toBe(1);
  });

  it('opens the input only once the level preview has let it go', async () => {
    let letGo!: () => void;
    const t = await setup(() => new Promise<void>((resolve) => (letGo = resolve)));
    t.runner.startSession();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(t.recorder.isInitialized()).toBe(false);
    expect(events).toEqual([]);
    letGo();
    await until(() => t.session.state.recordingStatus === 'complete');
    expect(events[0]).toBe('rec-start');
  });

  it('aborts when the MIDI output is unplugged before the note-on, and still sends the note-off', async () => {
    const t = await setup();
    t.runner.startSession();
    await until(() => events.includes('rec-start'), 10);
    t.access.unplug(t.device);
    await until(() => t.session.state.recordingStatus === 'error');

    const message = 'MIDI output disconnected during recording. Please reconnect and try again.';
    expect(t.session.state.error).toBe(message);
    expect(t.session.state.recordedSamples.get(60)).toMatchObject({
      status: 'error',
      error: message,
    });
    expect(t.notices.at(-1)).toMatchObject({ title: 'MIDI Output Disconnected', message });
    expect(t.offs).toHaveBeenCalledWith(60, 0, 1, 'synth-out');
    expect(events).toContain('rec-stop');
    // Nothing records after the abort.
    await vi.advanceTimersByTimeAsync(5000);
    expect(events.filter((e) => e === 'rec-start')).toHaveLength(1);
  });

  it('sends the note-off when stopped during the sustain, and drops the cancelled note', async () => {
    const t = await setup();
    t.runner.startSession();
    await until(() => events.includes('on:60'), 10);
    t.runner.stop();
    // Switched off at once; the recorder ends at the note's next step.
    expect(events.at(-1)).toBe('off:60');
    await vi.advanceTimersByTimeAsync(5000);
    expect(events.slice(-2)).toEqual(['off:60', 'rec-stop']);
    expect(t.session.state.recordingStatus).toBe('idle');
    expect(t.session.state.recordedSamples.get(60)?.status).toBe('recording');
    expect(events.filter((e) => e.startsWith('on:'))).toEqual(['on:60']);
  });

  it('gives up a note after 30 seconds, aborting the session with the note switched off', async () => {
    FakeRecorder.hangOnStop = true;
    const t = await setup();
    t.runner.startSession();
    await until(() => events.includes('rec-stop'), 10);
    await vi.advanceTimersByTimeAsync(WATCHDOG_MS - 1000);
    expect(t.session.state.recordingStatus).toBe('recording');
    await vi.advanceTimersByTimeAsync(1000);

    const sampleError = 'Recording timeout - took too long to complete';
    expect(t.notices.at(-1)).toMatchObject({
      title: 'Recording Timeout',
      message: 'Recording of note C4 exceeded 30 seconds',
    });
    expect(t.session.state.recordingStatus).toBe('error');
    expect(t.session.state.error).toBe(sampleError);
    expect(t.session.state.recordedSamples.get(60)).toMatchObject({
      status: 'error',
      error: sampleError,
    });
    expect(events).toContain('off:60');
    expect(tracksStopped).toBe(1);
  });

  it('stays on a note that failed until Resume records it again', async () => {
    const t = await setup();
    // The first note's recorder fails to start; the second attempt works.
    let failures = 1;
    const start = FakeRecorder.prototype.start;
    vi.spyOn(FakeRecorder.prototype, 'start').mockImplementation(function (this: FakeRecorder) {
      if (failures-- > 0) {
        this.state = 'recording';
        queueMicrotask(() => this.onerror?.({ error: new Error('encoder gone') }));
        return;
      }
      start.call(this);
    });
    t.runner.startSession();
    await until(() => t.session.state.recordedSamples.get(60)?.status === 'error');
    expect(t.notices.at(-1)).toMatchObject({
      title: 'Recording Error',
      message:
        'Failed to record C4: MediaRecorder failed. Your browser may not support the selected audio format.',
    });
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.session.state.currentNote).toBe(60);
    expect(events.filter((e) => e.startsWith('on:'))).toEqual([]);

    t.runner.pause();
    t.runner.resume();
    await until(() => t.session.state.recordingStatus === 'complete');
    expect(events.filter((e) => e.startsWith('on:'))).toEqual(['on:60', 'on:63']);
  });
});

describe('an input that fails', () => {
  it('is told in audio words, let go, and opened again on Resume', async () => {
    const t = await setup();
    let failures = 1;
    const start = FakeRecorder.prototype.start;
    vi.spyOn(FakeRecorder.prototype, 'start').mockImplementation(function (this: FakeRecorder) {
      if (failures-- > 0) {
        this.state = 'recording';
        const gone = 'audio device error: The requested device is no longer available.';
        queueMicrotask(() => this.onerror?.({ error: new Error(gone) }));
        return;
      }
      start.call(this);
    });
    t.runner.startSession();
    await until(() => t.session.state.recordedSamples.get(60)?.status === 'error');
    expect(t.notices.at(-1)).toMatchObject({
      title: 'Recording Error',
      message:
        'Failed to record C4: Audio input stream was interrupted. Please check your audio device connection.',
    });
    expect(t.recorder.isInitialized()).toBe(false);
    expect([opened, tracksStopped]).toEqual([1, 1]);

    t.runner.resume();
    await until(() => t.session.state.recordingStatus === 'complete');
    expect(opened).toBe(2);
    expect(events.filter((e) => e.startsWith('on:'))).toEqual(['on:60', 'on:63']);
  });
});

describe('saving and restoring', () => {
  it('saves the progress without audio and brings the finished notes back playable', async () => {
    const t = await setup();
    t.runner.startSession();
    await until(() => t.session.state.recordingStatus === 'complete');
    await t.runner.idle();
    await t.session.flushSaves();

    const record = t.persistence.records.at(-1)!;
    expect(record.metadata).toMatchObject({ itemCount: 2, lastAction: 'Recorded 2 of 2 samples' });
    const stored = record.state.samples as Record<string, unknown>[];
    expect(stored.map((s) => [s.midiNote, s.status, s.blob, s.audioBuffer])).toEqual([
      [60, 'complete', null, null],
      [63, 'complete', null, null],
    ]);
    expect(record.state.progress).toEqual({ completedSamples: 2, totalNotes: 2 });

    // A second run of the app: one byte form the store may hand back, and one it cannot read.
    const wav = stored[0].wavData as Uint8Array;
    const asObject = Object.fromEntries([...wav].map((b, i) => [i, b]));
    const restored = structuredClone(record);
    (restored.state.samples as Record<string, unknown>[])[0].wavData = {
      ...asObject,
      length: wav.length,
    };
    (restored.state.samples as Record<string, unknown>[])[1].wavData = 'not bytes';
    const decode = vi.fn(async () => bufferFromAsset(recordedAudio()));
    const again = new AutoSamplerSession({
      persistence: new MemoryPersistence(),
      decode,
      settings: noSettings,
    });
    expect(await again.recoverSession(restored)).toBe(true);

    const s = again.state;
    expect(s.recordingStatus).toBe('idle');
    expect(s.isRecording).toBe(false);
    expect(s.config.noteRange).toEqual({ lowest: 60, highest: 63 });
    expect(s.recordedSamples.get(60)?.audioBuffer?.frameCount).toBeGreaterThan(0);
    expect([...s.recordedSamples.get(60)!.wavData!]).toEqual([...wav]);
    expect(s.recordedSamples.get(63)?.audioBuffer ?? null).toBeNull();
    expect(decode).toHaveBeenCalledTimes(1);
  });
});
