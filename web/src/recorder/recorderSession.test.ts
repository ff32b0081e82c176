import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryDisk, type MemoryDisk } from '../../test-support/folderStore';
import { createFakeCapture, summaryOf } from '../../test-support/recorder/fakeCaptureClient';
import { writePcmWav } from '../audio';
import { readLocal } from '../platform/localStore';
import { INPUT_KEY, RecorderSession, rememberPick, type Notice } from './recorderSession';
import { parseIndex, serialiseIndex, type TakeRecord } from './takesIndex';

const DIR = 'usb-recordings';
const AT = new Date(2024, 2, 5, 14, 7, 9);

function setup(disk: MemoryDisk = createMemoryDisk()) {
  disk.folders.add(DIR);
  const fake = createFakeCapture();
  const notices: Notice[] = [];
  const session = new RecorderSession({
    client: fake,
    folderAt: () => disk.store(DIR),
    notify: (n) => notices.push(n),
    now: () => AT,
    clock: () => Date.now(),
  });
  const index = () => parseIndex(new TextDecoder().decode(disk.files.get(`${DIR}/takes.json`)));
  return { disk, fake, notices, session, index };
}

const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('recording a take', () => {
  it('writes the take as "recording" before record, then "done" with the summary', async () => {
    const t = setup();
    await t.session.open();
    await settle();
    let atRecord: TakeRecord[] | null = null;
    const record = t.fake.record.bind(t.fake);
    t.fake.record = async (path, o) => {
      atRecord = t.index();
      return record(path, o);
    };
    expect(await t.session.record()).toBe(true);
    expect(atRecord).toEqual([
      expect.objectContaining({
        id: 'take-20240305-140709',
        name: 'Take 1',
        state: 'recording',
        sampleRate: 48000,
        channels: 2,
      }),
    ]);
    t.fake.summary = summaryOf('x', 4800, { droppedFrames: 3 });
    await t.session.stop();
    await settle();
    expect(t.index()).toEqual([
      expect.objectContaining({ state: 'done', frames: 4800, parts: 1, droppedFrames: 3 }),
    ]);
  });

  it('renames a take to printable text only', async () => {
    const t = setup();
    await t.session.open();
    await settle();
    await t.session.record();
    t.fake.summary = summaryOf('x', 4800);
    await t.session.stop();
    await settle();
    const id = t.index()![0].id;
    expect(await t.session.rename(id, 'Take\nrm -rf')).toBe(false);
    expect(await t.session.rename(id, '\u202eevaw.exe')).toBe(false);
    expect(t.index()![0].name).toBe('Take 1');
    expect(await t.session.rename(id, '  Bass line  ')).toBe(true);
    expect(t.index()![0].name).toBe('Bass line');
  });

  it('takes the record out again when record fails', async () => {
    const t = setup();
    await t.session.open();
    await settle();
    t.fake.recordError = 'take path refused: exists';
    expect(await t.session.record()).toBe(false);
    expect(t.index()).toEqual([]);
    expect(t.session.takes.get()).toEqual([]);
  });

  it('deletes a take whose summary has no frames, files and all', async () => {
    const t = setup();
    await t.session.open();
    await settle();
    await t.session.record();
    t.disk.files.set(`${DIR}/take-20240305-140709.wav`, new Uint8Array(44));
    t.fake.summary = summaryOf('x', 0);
    await t.session.stop();
    await settle();
    expect(t.index()).toEqual([]);
    expect(t.disk.files.has(`${DIR}/take-20240305-140709.wav`)).toBe(false);
  });

  it('leaves a take that ended without a summary for the repair, and records again', async () => {
    const t = setup();
    await t.session.open();
    await settle();
    await t.session.record();
    t.fake.stopError = 'audio device error: stalled';
    await t.session.stop();
    expect(t.index()).toEqual([expect.objectContaining({ state: 'recording' })]);
    t.fake.stopError = null;
    await t.session.controller.refreshInputs();
    await settle();
    expect(t.session.controller.state.get().phase).toBe('ready');
    expect(await t.session.record()).toBe(true);
  });

  it('keeps a take cut off by a lost input, marks it and says so', async () => {
    const t = setup();
    await t.session.open();
    await settle();
    await t.session.record();
    t.fake.seconds = 1;
    t.fake.deviceError = 'audio device error: gone';
    await settle(300);
    expect(t.index()).toEqual([expect.objectContaining({ state: 'done', interrupted: true })]);
    expect(t.notices).toContainEqual({
      tone: 'yellow',
      title: 'Recording Stopped',
      message: 'The input went away, so Take 1 ended early. What was recorded is saved.',
    });
  });
});

describe('opening the page', () => {
  it('repairs a take cut short and says so', async () => {
    const disk = createMemoryDisk();
    const wav = writePcmWav(
      { sampleRate: 8000, frameCount: 2, channels: [new Float32Array(2)] },
      24,
    );
    disk.files.set(`${DIR}/take-20240305-140700.wav`, wav);
    const t = setup(disk);
    t.fake.recoverFrames.set('take-20240305-140700.wav', 2);
    await t.session.open();
    expect(t.notices).toEqual([
      {
        tone: 'green',
        title: 'Take Recovered',
        message: 'The app closed during a take. I saved what was recorded.',
      },
    ]);
    expect(t.index()).toEqual([expect.objectContaining({ recovered: true, name: 'Take 1' })]);
  });

  it('saves a trim as a new edit file and removes the old parts', async () => {
    const disk = createMemoryDisk();
    const part = writePcmWav(
      { sampleRate: 1000, frameCount: 100, channels: [new Float32Array(100).fill(0.5)] },
      24,
    );
    const take: TakeRecord = {
      id: 'take-20240301-090000',
      name: 'Take 1',
      fileName: 'take-20240301-090000.wav',
      parts: 2,
      frames: 200,
      sampleRate: 1000,
      channels: 1,
      createdAt: 1,
      state: 'done',
    };
    disk.files.set(`${DIR}/takes.json`, serialiseIndex([take]));
    disk.files.set(`${DIR}/take-20240301-090000.wav`, part);
    disk.files.set(`${DIR}/take-20240301-090000-part02.wav`, part);
    const t = setup(disk);
    await t.session.open();
    const audio = await t.session.decode(take);
    expect(audio.frameCount).toBe(200);
    await t.session.saveTrim(take, audio, { start: 50, end: 150, fadeIn: 0, fadeOut: 0 });
    await settle();
    expect(t.index()).toEqual([
      expect.objectContaining({
        id: 'take-20240301-090000',
        fileName: 'take-20240305-140709-edit.wav',
        parts: 1,
        frames: 100,
      }),
    ]);
    expect(t.index()?.[0].staleFiles).toBeUndefined();
    expect([...disk.files.keys()].filter((k) => k.endsWith('.wav'))).toEqual([
      `${DIR}/take-20240305-140709-edit.wav`,
    ]);
  });
});

describe('remembering the input', () => {
  it.each([
    [{ id: 'a', key: 'usb:1', name: 'EP-133' }, 'usb:1'],
    [{ id: 'a', name: 'Mic' }, 'Mic'],
    [{ id: 'a', key: 'Mic#2', name: 'Mic' }, null],
    [{ id: 'a', key: 'Mic#2', name: 'Mic#2' }, 'Mic#2'],
  ])('%j is remembered as %s', (row, stored) => {
    localStorage.removeItem(INPUT_KEY);
    if (stored === null) localStorage.setItem(INPUT_KEY, 'old');
    rememberPick({
      isDefault: false,
      busy: false,
      maxInputChannels: 2,
      sampleRates: [],
      profile: null,
      ...row,
    });
    expect(readLocal(INPUT_KEY)).toBe(stored);
  });
});
