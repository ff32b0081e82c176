// A note recorded through the native capture plugin's stand-in: the input opened by its id, the
// take started before the note-on and read back as the note's audio, then removed; the input
// closed on clean-up.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeCapture, input, summaryOf } from '../../test-support/recorder/fakeCaptureClient';
import { nativeMediaDeps, type NativeMediaFiles } from './nativeMedia';
import { NoteRecorder, type MediaDeps } from './noteRecorder';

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

function setup() {
  const capture = createFakeCapture([
    input('mono', { name: 'Mic', maxInputChannels: 1 }),
    input('usb', { name: 'USB Interface', maxInputChannels: 4 }),
  ]);
  const take = Uint8Array.of(82, 73, 70, 70, 1, 2, 3);
  const files = {
    folders: [] as string[],
    removed: [] as string[],
    recordingsDir: async () => '/data/usb-recordings',
    makeFolder: async (p: string) => void files.folders.push(p),
    readFile: async (p: string) => {
      expect(p).toBe('/data/usb-recordings/auto-sampler/take.wav');
      return take;
    },
    remove: async (p: string) => void files.removed.push(p),
  } satisfies NativeMediaFiles & { folders: string[]; removed: string[] };
  capture.summary = summaryOf('/data/usb-recordings/auto-sampler/take.wav', 4800);
  const deps = nativeMediaDeps(capture, files, base);
  return { capture, files, take, deps, recorder: new NoteRecorder(deps) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('recording through the capture plugin', () => {
  it('lists the plugin inputs and opens the chosen one with at most two channels', async () => {
    const t = setup();
    expect(await t.deps.listInputs!()).toEqual([
      { deviceId: 'mono', groupId: '', kind: 'audioinput', label: 'Mic' },
      { deviceId: 'usb', groupId: '', kind: 'audioinput', label: 'USB Interface' },
    ]);
    expect(await t.recorder.initialize('usb', 1)).toBe(true);
    expect(t.capture.openCalls).toEqual([{ deviceId: 'usb', channelMap: [0, 1] }]);
    expect(await t.recorder.initialize('mono', 1)).toBe(true);
    expect(t.capture.openCalls.at(-1)).toEqual({ deviceId: 'mono', channelMap: [0] });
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
    const on = () => (order.push('on'), true);
    const off = () => (order.push('off'), true);
    const blob = t.recorder.recordNote(
      60,
      100,
      1,
      { preRollTime: 100, sustainTime: 500, postNoteTime: 200 },
      on,
      off,
    );
    await vi.advanceTimersByTimeAsync(1000);
    const audio = await blob;
    expect(order).toEqual(['record auto-sampler/note.wav', 'on', 'off']);
    expect(audio.type).toBe('audio/wav');
    expect(new Uint8Array(await audio.arrayBuffer())).toEqual(t.take);
    expect(t.files.folders).toEqual(['/data/usb-recordings/auto-sampler']);
    expect(t.files.removed).toEqual(['/data/usb-recordings/auto-sampler/take.wav']);

    t.recorder.cleanup();
    expect(t.capture.calls.at(-1)).toBe('close');
  });

  it('fails the note with the plugin refusal before any note is played', async () => {
    const t = setup();
    await t.recorder.initialize('usb', 1);
    t.capture.recordError = 'the recordings folder is a link';
    const off = vi.fn(() => true);
    const result = t.recorder
      .recordNote(
        60,
        100,
        1,
        { preRollTime: 100, sustainTime: 500, postNoteTime: 200 },
        () => true,
        off,
      )
      .catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(6000);
    expect(await result).toContain('MediaRecorder error: the recordings folder is a link');
    expect(off).not.toHaveBeenCalled();
  });
});
