// @vitest-environment node
// A note recorded through the native capture plugin's stand-in: the input opened by its id, the
// take started before the note-on and read back as the note's audio, then removed; the input
// closed on clean-up; its level, monitoring, failures and left-over takes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createFakeCapture,
  input,
  RECORDINGS_DIR,
  summaryOf,
} from '../../test-support/recorder/fakeCaptureClient';
import { classifyMediaError } from './mediaErrors';
import { nativeMediaDeps, NOTE_TAKES_FOLDER, type NativeMediaFiles } from './nativeMedia';
import { NoteRecorder, type MediaDeps } from './noteRecorder';
import { classifyRecordingError } from './runLoop';

const base: MediaDeps = {
  getUserMedia: () => Promise.reject(new Error('the web view records nothing here')),
  MediaRecorder: undefined,
  buildGraph: () => Promise.reject(new Error('no graph')),
  labelOf: async () => '',
  system: 'linux',
  frame: () => 0,
  cancelFrame() {},
  now: () => 0,
};

const NOTES = `${RECORDINGS_DIR}/${NOTE_TAKES_FOLDER}`;
const TIMES = { preRollTime: 100, sustainTime: 500, postNoteTime: 200 };

function setup() {
  const capture = createFakeCapture([
    input('mono', { name: 'Mic', maxInputChannels: 1 }),
    input('usb', { name: 'USB Interface', maxInputChannels: 4 }),
    input('zoom', { name: 'Zoom', busy: true }),
  ]);
  const take = Uint8Array.of(82, 73, 70, 70, 1, 2, 3);
  const files = {
    folders: [] as string[],
    present: new Set<string>(),
    removed: [] as string[],
    recordingsDir: async () => RECORDINGS_DIR,
    makeFolder: async (p: string) => void files.folders.push(p),
    list: async (p: string): Promise<string[]> =>
      [...files.present].filter((f) => f.startsWith(`${p}/`)).map((f) => f.slice(p.length + 1)),
    readFile: async (p: string) => {
      expect(p).toBe(`${NOTES}/take.wav`);
      return take;
    },
    remove: async (p: string) => {
      files.present.delete(p);
      files.removed.push(p);
    },
  } satisfies NativeMediaFiles & { folders: string[]; removed: string[]; present: Set<string> };
  capture.summary = summaryOf(`${NOTES}/take.wav`, 4800);
  const deps = nativeMediaDeps(capture, files, base);
  return { capture, files, take, deps, recorder: new NoteRecorder(deps) };
}

/** Records a note; its audio, or its failure's message. */
function note(recorder: NoteRecorder, on = () => true, off = () => true) {
  return recorder.recordNote(60, 100, 1, TIMES, on, off).then(
    (b) => b,
    (e: Error) => e.message,
  );
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('recording through the capture plugin', () => {
  it('lists the plugin inputs and opens the chosen one with at most two channels', async () => {
    const t = setup();
    expect((await t.deps.listInputs!()).slice(0, 2)).toEqual([
      { deviceId: 'mono', groupId: '', kind: 'audioinput', label: 'Mic' },
      { deviceId: 'usb', groupId: '', kind: 'audioinput', label: 'USB Interface' },
    ]);
    expect(await t.recorder.initialize('usb', 1)).toBe(true);
    expect(t.capture.openCalls).toEqual([{ deviceId: 'usb', channelMap: [0, 1] }]);
    expect(await t.recorder.initialize('mono', 1)).toBe(true);
    expect(t.capture.openCalls.at(-1)).toEqual({ deviceId: 'mono', channelMap: [0] });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.capture.calls.filter((c) => c === 'close')).toHaveLength(1);
  });

  it('records the take before the note-on and answers its WAV bytes, leaving no file behind', async () => {
    const t = setup();
    await t.recorder.initialize('usb', 1);
    const order: string[] = [];
    const recordCall = t.capture.record.bind(t.capture);
    t.capture.record = async (path, o) => {
      order.push(`record ${path.replace(/note-\d+-\d+/, 'note')}`);
      return recordCall(path, o);
    };
    const blob = note(
      t.recorder,
      () => (order.push('on'), true),
      () => (order.push('off'), true),
    );
    await vi.advanceTimersByTimeAsync(1000);
    const audio = (await blob) as Blob;
    expect(order).toEqual(['record auto-sampler/note.wav', 'on', 'off']);
    expect(audio.type).toBe('audio/wav');
    expect(new Uint8Array(await audio.arrayBuffer())).toEqual(t.take);
    expect(t.files.folders).toEqual([NOTES]);
    expect(t.files.removed).toEqual([`${NOTES}/take.wav`]);

    t.recorder.cleanup();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.capture.calls.at(-1)).toBe('close');
    expect(t.capture.calls).not.toContain('cancel');
  });

  it('fails the note with the plugin refusal before any note is played', async () => {
    const t = setup();
    await t.recorder.initialize('usb', 1);
    t.capture.recordError = 'the recordings folder is a link';
    const off = vi.fn(() => true);
    const result = note(t.recorder, () => true, off);
    await vi.advanceTimersByTimeAsync(6000);
    expect(await result).toContain('MediaRecorder error: the recordings folder is a link');
    expect(off).not.toHaveBeenCalled();
  });

  it("reports an input it cannot open in the media error's words", async () => {
    const t = setup();
    expect(await t.recorder.initialize('zoom', 1)).toBe(false);
    expect(t.recorder.state.get().errorName).toBe('NotReadableError');
    expect(classifyMediaError({ name: 'NotReadableError' }, 'linux').title).toBe(
      'Microphone In Use',
    );
    t.capture.inputs = t.capture.inputs.filter((i) => i.id !== 'usb');
    t.capture.inputs.push(input('usb', { name: 'USB Interface' }));
    t.capture.openError = 'audio device error: input "usb" isn\'t connected';
    expect(await t.recorder.initialize('usb', 1)).toBe(false);
    expect(t.recorder.state.get().errorName).toBe('NotFoundError');
  });

  it("shows the input's level (its latest frames after the gain), reading meters one at a time", async () => {
    const t = setup();
    const stream = await t.deps.getUserMedia({ audio: { deviceId: { exact: 'usb' } } });
    const graph = await t.deps.buildGraph(stream, 2, false);
    t.capture.meterRows = [
      { peak: 0.9, clipped: false, level: 0.2, rms: 0.1 },
      { peak: 0.9, clipped: false, level: 0.3, rms: 0.15 },
    ];
    let pending = 0;
    const meters = t.capture.meters.bind(t.capture);
    t.capture.meters = () => {
      pending++;
      return new Promise((resolve) =>
        setTimeout(() => void meters().then((m) => (pending--, resolve(m))), 120),
      );
    };
    for (let i = 0; i < 6; i++) {
      await vi.advanceTimersByTimeAsync(50);
      expect(pending).toBeLessThanOrEqual(1);
    }
    // Not the peak since the last read (0.9, which the gain would clip).
    expect(graph.peak()).toBeCloseTo(0.6);
    expect(graph.rms()).toBeCloseTo(0.3);
    graph.setGain(1);
    expect(graph.peak()).toBeCloseTo(0.3);
    graph.disconnect();
  });

  it('monitors the input through the plugin while the switch is on', async () => {
    const t = setup();
    await t.recorder.initialize('usb', 1, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.capture.monitoring).toBe(true);
    t.recorder.setMonitorEnabled(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.capture.monitoring).toBe(false);
  });

  it('sweeps old takes away before the first input opens, and removes a cancelled note', async () => {
    const t = setup();
    t.files.present.add(`${NOTES}/note-1-1.wav`).add(`${NOTES}/note-1-1-part02.wav`);
    await t.recorder.initialize('usb', 1);
    expect(t.files.removed.sort()).toEqual([
      `${NOTES}/note-1-1-part02.wav`,
      `${NOTES}/note-1-1.wav`,
    ]);

    const result = note(t.recorder);
    await vi.advanceTimersByTimeAsync(300);
    expect(t.capture.recordingNow).toBe(true);
    t.capture.seconds = 0.3;
    t.recorder.cleanup(); // the page is left mid-note
    await vi.advanceTimersByTimeAsync(1000);
    expect(await result).toBe('Recording cancelled');
    expect(t.capture.calls.filter((c) => c === 'cancel' || c === 'close')).toEqual([
      'cancel',
      'close',
    ]);
    expect(t.capture.calls.at(-1)).toBe('close');
    expect(t.files.removed.at(-1)).toMatch(
      /^\/data\/usb-recordings\/auto-sampler\/note-\d+-\d+\.wav$/,
    );
  });

  it('fails a note whose input stops mid-note as an audio failure and removes its take', async () => {
    const t = setup();
    await t.recorder.initialize('usb', 1);
    const off = vi.fn(() => true);
    const result = note(t.recorder, () => true, off);
    await vi.advanceTimersByTimeAsync(300);
    t.capture.seconds = 0.2;
    t.capture.deviceError =
      'The input stopped delivering audio. Check its connection, then open it again.';
    await vi.advanceTimersByTimeAsync(1000);
    const message = (await result) as string;
    expect(message).toBe(
      'MediaRecorder error: Audio input failed: The input stopped delivering audio. Check its connection, then open it again.',
    );
    expect(classifyRecordingError(message)).toEqual({
      message: 'Audio input stream was interrupted. Please check your audio device connection.',
      fatal: false,
      input: true,
    });
    expect(off).toHaveBeenCalled();
    expect(t.capture.calls).toContain('cancel');
    expect(t.capture.recordingNow).toBe(false);
    expect(t.files.removed.at(-1)).toMatch(/auto-sampler\/note-\d+-\d+\.wav$/);
  });
});

describe('classifying a failed note', () => {
  it.each([
    ['audio device error: The requested device is no longer available.', 'audio'],
    ['MediaRecorder error: no input is open', 'audio'],
    ['MediaRecorder error: Audio input failed: the input stopped', 'audio'],
    ['MIDI device error: port closed', 'midi'],
    ['MediaRecorder error: encoder gone', 'recorder'],
  ])('%s is a failure of the %s', (text, kind) => {
    const { message } = classifyRecordingError(text);
    const words = {
      audio: 'Audio input stream was interrupted. Please check your audio device connection.',
      midi: 'MIDI device disconnected. Please check your MIDI connection.',
      recorder: 'MediaRecorder failed. Your browser may not support the selected audio format.',
    } as const;
    expect(message).toBe(words[kind as keyof typeof words]);
  });
});
