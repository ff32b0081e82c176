// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createFakeCapture,
  input,
  summaryOf,
  type FakeCapture,
} from '../../test-support/recorder/fakeCaptureClient';
import type { TakeSummary } from './captureClient';
import { CaptureController, type ControllerOptions, type TakeReason } from './captureController';
import { MeterBallistics, peakToDb } from './meterBallistics';

const visible = { hidden: () => false, subscribe: () => () => {} };

function controller(fake: FakeCapture, over: Partial<ControllerOptions> = {}) {
  const finished: [TakeSummary, TakeReason][] = [];
  const failed: [string, TakeReason, string][] = [];
  const c = new CaptureController({
    client: fake,
    meterPollMs: 50,
    inputPollMs: 3000,
    clock: () => Date.now(),
    visibility: visible,
    onTakeFinished: (s, r) => finished.push([s, r]),
    onTakeFailed: (p, r, m) => failed.push([p, r, m]),
    ...over,
  });
  return { c, finished, failed };
}

const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('choosing an input', () => {
  const list = [
    input('builtin', { name: 'Built-in Microphone', isDefault: true }),
    input('usb-ep', { name: 'EP-133 K.O. II', key: 'ep-key' }),
    input('other', { name: 'Other Interface' }),
  ];
  it.each([
    ['the remembered input by key', { rememberedInputKey: 'other' }, 'other', true],
    ['the remembered input by name', { rememberedInputKey: 'Other Interface' }, 'other', true],
    ['a preferred pattern', { preferredPatterns: ['ep-133'] }, 'usb-ep', true],
    ['a preferred regular expression', { preferredPatterns: [/K\.O\. II$/] }, 'usb-ep', true],
    ['the default input', { preferredPatterns: ['nothing'] }, 'builtin', false],
  ])('prefers %s', async (_name, options, expected, ...rest) => {
    void rest;
    const fake = createFakeCapture(list);
    const { c } = controller(fake, { preferredPatterns: ['EP-133'], ...options });
    c.enable();
    await settle();
    expect(c.state.get().selectedInputId).toBe(expected);
    expect(c.state.get().phase).toBe('ready');
    expect(fake.openCalls.at(-1)).toEqual({ deviceId: expected, channelMap: [0, 1] });
  });

  it('reports whether a preferred pattern matched', async () => {
    const fake = createFakeCapture(list);
    const { c } = controller(fake, { preferredPatterns: ['ep-1320'] });
    c.enable();
    await settle();
    expect(c.state.get()).toMatchObject({ selectedInputId: 'builtin', preferredFound: false });
  });

  it('keeps an input that comes back with a new id but the same key', async () => {
    const fake = createFakeCapture([input('a'), input('usb#1', { key: 'stable', name: 'Mic' })]);
    const { c } = controller(fake);
    c.enable();
    await settle();
    c.selectInput('usb#1');
    await settle();
    fake.inputs = [input('a'), input('usb#7', { key: 'stable', name: 'Mic' })];
    await settle(3000);
    expect(c.state.get().selectedInputId).toBe('usb#7');
    expect(fake.openCalls.at(-1)?.deviceId).toBe('usb#7');
    expect(c.state.get().phase).toBe('ready');
  });

  it('never chooses an input another program holds, and keeps the one it holds itself', async () => {
    const fake = createFakeCapture([
      input('zoom', { name: 'Zoom', isDefault: true, busy: true }),
      input('ep', { name: 'EP-133' }),
    ]);
    const { c } = controller(fake, { inputPollMs: 3000 });
    c.enable();
    await settle();
    expect(c.state.get()).toMatchObject({ phase: 'ready', selectedInputId: 'ep' });
    expect(fake.openCalls.map((o) => o.deviceId)).toEqual(['ep']);
    // Listed while this session holds it, the input stays chosen and open, poll after poll.
    await settle(9100);
    expect(fake.openCalls.map((o) => o.deviceId)).toEqual(['ep']);
  });

  it('a session on "default" is ready when the list names no other device to choose', async () => {
    const fake = createFakeCapture([
      input('default', { name: 'Default', isDefault: true }),
      input('hw:1', { name: 'Card' }),
    ]);
    const { c } = controller(fake);
    c.enable();
    await settle();
    expect(c.state.get()).toMatchObject({ phase: 'ready', selectedInputId: 'default' });
    expect(fake.calls.filter((x) => x === 'list_inputs')).toHaveLength(2);
  });

  it('goes idle with no input, and opens when one is plugged in', async () => {
    const fake = createFakeCapture([]);
    const { c } = controller(fake);
    c.enable();
    await settle();
    expect(c.state.get()).toMatchObject({ phase: 'idle', inputsListed: true });
    fake.inputs = [input('usb')];
    await settle(3000);
    expect(c.state.get()).toMatchObject({ phase: 'ready', selectedInputId: 'usb' });
  });

  it.each([
    ["input capture isn't supported on this platform", 'unsupported', null],
    ['audio device error: busy', 'error', 'audio device error: busy'],
  ])('a failed first listing (%s) sets the phase', async (message, phase, error) => {
    const fake = createFakeCapture();
    fake.listErrors = [message];
    const { c } = controller(fake);
    c.enable();
    await settle();
    expect(c.state.get()).toMatchObject({ phase, error });
  });

  it('ignores a hand pick while a take runs', async () => {
    const fake = createFakeCapture([input('a'), input('b')]);
    const { c } = controller(fake);
    c.enable();
    await settle();
    await c.start('take.wav');
    c.selectInput('b');
    expect(c.state.get().selectedInputId).toBe('a');
  });
});

describe('tracks and fewer channels', () => {
  const profile = {
    id: 'ep-133',
    label: 'EP-133',
    namePatterns: ['EP-133'],
    tracks: [
      { label: 'Main', channels: [0, 1] },
      { label: 'Channel 1', channels: [2, 3] },
      { label: 'Aux', channels: [6, 7] },
    ],
  };

  it('retries with the tracks that fit when the input has fewer channels than listed', async () => {
    const fake = createFakeCapture([input('ep', { maxInputChannels: 8, profile })]);
    fake.realChannels.set('ep', 2);
    const { c } = controller(fake);
    c.enable();
    await settle();
    expect(fake.openCalls).toEqual([
      { deviceId: 'ep', channelMap: [0, 1, 2, 3, 6, 7] },
      { deviceId: 'ep', channelMap: [0, 1] },
    ]);
    expect(c.state.get()).toMatchObject({ phase: 'ready', error: null, selectedTracks: [0] });
    expect(c.state.get().tracks.map((t) => t.label)).toEqual(['Main']);
  });

  it('shows the error when no track fits the reported channels', async () => {
    const fake = createFakeCapture([
      input('ep', { maxInputChannels: 8, profile: { ...profile, tracks: [profile.tracks[2]] } }),
    ]);
    fake.realChannels.set('ep', 2);
    const { c } = controller(fake);
    c.enable();
    await settle();
    expect(fake.openCalls).toHaveLength(1);
    expect(c.state.get().phase).toBe('error');
    expect(c.state.get().error).toContain("doesn't exist on a 2-channel input");
  });

  it('pairs channels without a profile and records the selected tracks', async () => {
    const fake = createFakeCapture([input('x', { maxInputChannels: 5 })]);
    const { c } = controller(fake);
    c.enable();
    await settle();
    expect(c.state.get().tracks.map((t) => t.label)).toEqual([
      'Inputs 1/2',
      'Inputs 3/4',
      'Input 5',
    ]);
    c.selectTracks([2, 0]);
    await settle();
    expect(fake.openCalls.at(-1)?.channelMap).toEqual([0, 1, 4]);
    expect(fake.calls.filter((x) => x === 'close').length).toBeGreaterThanOrEqual(1);
  });
});

describe('takes', () => {
  async function ready(fake = createFakeCapture()) {
    const t = controller(fake);
    t.c.enable();
    await settle();
    expect(t.c.state.get().phase).toBe('ready');
    return { ...t, fake };
  }

  it('finishes a take cut off by a lost device with "device-lost" and shows the error', async () => {
    const { c, fake, finished } = await ready();
    fake.summary = summaryOf('take-1.wav', 48000);
    expect(await c.start('take-1.wav')).toBe(true);
    expect(c.state.get().phase).toBe('recording');
    fake.deviceError = 'audio device error: the device was unplugged';
    await settle(300);
    expect(fake.calls).toContain('stop');
    expect(finished).toEqual([[fake.summary, 'device-lost']]);
    expect(c.state.get()).toMatchObject({
      phase: 'error',
      error: 'audio device error: the device was unplugged',
    });
  });

  it.each([
    ['a summary with parts', summaryOf('t.wav', 480), 'stopped'],
    ['a summary with no parts', summaryOf('t.wav', 0), 'disarmed'],
  ])('a stop with %s is reported as %s', async (_n, summary, reason) => {
    const fake = createFakeCapture();
    fake.summary = summary;
    const { c, finished } = await ready(fake);
    await c.start('t.wav');
    expect(await c.stop()).toEqual(summary);
    expect(finished).toEqual([[summary, reason]]);
    expect(c.state.get().phase).toBe('ready');
  });

  it('reopens when the recorder is not ready after a stop', async () => {
    const { c, fake } = await ready();
    await c.start('t.wav');
    fake.recorderReady = false;
    await c.stop();
    await settle();
    expect(fake.calls.slice(-3)).toEqual(['status', 'close', 'open']);
    expect(c.state.get().phase).toBe('ready');
  });

  it('returns to ready with the error when record fails', async () => {
    const fake = createFakeCapture();
    fake.recordError = 'a take is already recording';
    const { c, finished, failed } = await ready(fake);
    expect(await c.start('t.wav')).toBe(false);
    expect(c.state.get()).toMatchObject({ phase: 'ready', error: 'a take is already recording' });
    expect([finished, failed]).toEqual([[], []]);
  });

  it('a stop while record is pending and then fails only returns to ready', async () => {
    const fake = createFakeCapture();
    const { c, finished } = await ready(fake);
    fake.holdRecord = true;
    fake.recordError = 'take path refused: taken';
    const started = c.start('t.wav');
    const stopped = c.stop();
    fake.releaseRecord();
    expect(await started).toBe(false);
    expect(await stopped).toBeNull();
    expect(fake.calls).not.toContain('stop');
    expect(finished).toEqual([]);
    expect(c.state.get().phase).toBe('ready');
  });

  it('stops on auto-stop and reports a failed stop of a faulted take', async () => {
    const { c, fake, finished } = await ready();
    fake.summary = summaryOf('t.wav', 48000);
    await c.start('t.wav');
    fake.autoStopped = true;
    await settle(300);
    expect(finished).toEqual([[fake.summary, 'auto-stopped']]);

    fake.autoStopped = false;
    await c.start('u.wav');
    fake.fault = 'the writer stopped after a file error; stop the take to see it';
    fake.stopError = 'audio device error: disk full';
    const failed: unknown[] = [];
    c.configure({ onTakeFailed: (...a) => failed.push(a) });
    await settle(300);
    expect(failed).toEqual([['u.wav', 'fault', 'audio device error: disk full']]);
    expect(c.state.get().phase).toBe('error');
  });

  it('closing during a take finishes it with the summary of close', async () => {
    const { c, fake, finished } = await ready();
    await c.start('t.wav');
    fake.closeSummary = summaryOf('t.wav', 960);
    const summary = fake.closeSummary;
    await c.dispose();
    expect(finished).toEqual([[summary, 'closed']]);
    expect(c.state.get().phase).toBe('idle');
  });

  it('a meter poll that finds no input open while ready goes idle', async () => {
    const { c, fake } = await ready();
    fake.metersError = 'no input is open';
    await settle(60);
    expect(c.state.get().phase).toBe('idle');
  });

  it('publishes the meters and the take seconds while recording', async () => {
    const { c, fake } = await ready();
    fake.meterRows = [
      { peak: 0.5, clipped: false, level: 0.5, rms: 0.3 },
      { peak: null, clipped: true, level: null, rms: null },
    ];
    await c.start('t.wav');
    fake.seconds = 1.5;
    await settle(300);
    const levels = c.levels.get();
    expect(levels.readings.map((r) => [r.db.toFixed(2), r.clipped])).toEqual([
      ['-6.02', false],
      ['-60.00', true],
    ]);
    expect(levels.seconds).toBe(1.5);
  });
});

describe('meter ballistics', () => {
  it.each([
    [null, -60],
    [0, -60],
    [-0.3, -60],
    [1e-9, -60],
    [0.001, -60],
    [0.01, -40],
    [0.1, -20],
    [1, 0],
    [4, 0],
  ])('a peak of %s reads %s dB', (peak, db) => {
    expect(peakToDb(peak)).toBeCloseTo(db, 6);
  });

  it('falls 24 dB a second, holds the peak 1.5 s and latches clips', () => {
    const b = new MeterBallistics();
    const silent = [{ peak: 0, clipped: false }];
    const steps: [number, { peak: number | null; clipped: boolean }[], number, number, boolean][] =
      [
        // time, meters, level, hold, clipped
        [0, [{ peak: 1, clipped: true }], 0, 0, true],
        [500, silent, -12, 0, true],
        [1000, silent, -24, 0, true],
        [1500, silent, -36, 0, true],
        [1550, silent, -37.2, -37.2, true],
        [1600, [{ peak: 0.1, clipped: false }], -20, -20, true],
        [3000, silent, -53.6, -20, true],
        [3200, silent, -58.4, -58.4, true],
        [3500, silent, -60, -58.4, true],
      ];
    for (const [t, meters, db, hold, clipped] of steps) {
      const [r] = b.update(meters, t);
      expect([r.db, r.holdDb, r.clipped]).toEqual([
        expect.closeTo(db, 6),
        expect.closeTo(hold, 6),
        clipped,
      ]);
    }
  });

  it('starts afresh when the channel count changes', () => {
    const b = new MeterBallistics();
    b.update([{ peak: 1, clipped: true }], 0);
    const rows = b.update(
      [
        { peak: 0, clipped: false },
        { peak: 0, clipped: false },
      ],
      100,
    );
    expect(rows.map((r) => [r.db, r.clipped])).toEqual([
      [-60, false],
      [-60, false],
    ]);
  });
});
