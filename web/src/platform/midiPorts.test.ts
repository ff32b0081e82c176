// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SimulatedMidiAccess } from '../../test-support/sampler';
import {
  MidiPortWatcher,
  parseNoteMessage,
  type MidiNoteEvent,
  type RequestAccess,
} from './midiPorts';

type SimInputPort = ReturnType<SimulatedMidiAccess['addPort']> & { deliver(d: Uint8Array): void };

function setup(request?: RequestAccess) {
  const access = new SimulatedMidiAccess();
  const watcher = new MidiPortWatcher({
    request: request ?? (access.requestMIDIAccess as unknown as RequestAccess),
    wait: async () => {},
  });
  return { access, watcher };
}

const on = (note: number, velocity = 100, channel = 1) =>
  Uint8Array.from([0x90 | (channel - 1), note, velocity]);

describe('MIDI port watcher', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('lists ports with defaults for missing names and leaves out disconnected ones', async () => {
    const { access, watcher } = setup();
    access.addPort('input', '', 'in-1', '');
    access.addPort('output', 'Keys', 'out-1');
    expect(await watcher.initialize()).toBe(true);
    expect(watcher.state.devices).toEqual([
      {
        id: 'in-1',
        name: 'Unknown Input',
        manufacturer: 'Unknown',
        type: 'input',
        state: 'connected',
      },
      {
        id: 'out-1',
        name: 'Keys',
        manufacturer: 'teenage engineering',
        type: 'output',
        state: 'connected',
      },
    ]);
  });

  it('hears inputs connected later, filters by channel, and re-attaches after access goes off and on', async () => {
    const { access, watcher } = setup();
    await watcher.initialize();
    const heard: MidiNoteEvent[] = [];
    const onChannel2: MidiNoteEvent[] = [];
    watcher.onMidiEvent((e) => heard.push(e));
    watcher.onMidiEvent((e) => onChannel2.push(e), 2);
    const input = access.addPort('input', 'Keys', 'in-1') as SimInputPort;
    input.deliver(on(60));
    input.deliver(on(61, 90, 2));
    input.deliver(on(60, 0));
    expect(heard.map((e) => [e.type, e.note, e.velocity, e.channel])).toEqual([
      ['noteon', 60, 100, 1],
      ['noteon', 61, 90, 2],
      ['noteoff', 60, 0, 1],
    ]);
    expect(onChannel2.map((e) => e.note)).toEqual([61]);
    watcher.disable();
    input.deliver(on(62));
    expect(heard).toHaveLength(3);
    await watcher.initialize();
    input.deliver(on(63));
    expect(heard.map((e) => e.note).slice(3)).toEqual([63]);
    await watcher.refreshDevices(true);
    input.deliver(on(64));
    expect(heard.map((e) => e.note).slice(4)).toEqual([64]);
  });

  it('notices ports that changed without an event on its 2-second poll', async () => {
    const { access, watcher } = setup();
    await watcher.initialize();
    // A port slipped in without a statechange reaching the watcher.
    const quiet = new SimulatedMidiAccess();
    const port = quiet.addPort('input', 'Late', 'in-late');
    access.inputs.set('in-late', port as never);
    expect(watcher.state.devices).toHaveLength(0);
    vi.advanceTimersByTime(2000);
    expect(watcher.state.devices.map((d) => d.id)).toEqual(['in-late']);
  });

  it('sends to one output or all, and refuses an output that is gone', async () => {
    const { access, watcher } = setup();
    const a = access.addPort('output', 'A', 'out-a') as unknown as { sent: Uint8Array[] };
    const b = access.addPort('output', 'B', 'out-b') as unknown as { sent: Uint8Array[] };
    await watcher.initialize();
    expect(watcher.sendNoteOn(60)).toBe(true);
    expect(watcher.sendNoteOff(60, 0, 3, 'out-b')).toBe(true);
    expect(watcher.sendControlChange(7, 100, 1, 'gone')).toBe(false);
    expect(a.sent.map((d) => [...d])).toEqual([[0x90, 60, 127]]);
    expect(b.sent.map((d) => [...d])).toEqual([
      [0x90, 60, 127],
      [0x82, 60, 0],
    ]);
  });

  it('fails with the error when access cannot be had, and reports no support without MIDI', async () => {
    const refused = setup(async () => {
      throw new Error('SecurityError: denied');
    });
    expect(await refused.watcher.initialize()).toBe(false);
    expect(refused.watcher.state.error).toBe('SecurityError: denied');
    const none = new MidiPortWatcher({ request: null });
    expect(none.state.isSupported).toBe(false);
    expect(await none.initialize()).toBe(false);
  });

  it.each([
    [[0x80, 60, 64], { type: 'noteoff', note: 60, velocity: 64, channel: 1 }],
    [[0x9f, 1, 0], { type: 'noteoff', note: 1, velocity: 0, channel: 16 }],
    [[0xb0, 7, 1], null],
    [[0x90, 60], null],
  ])('parses %j', (bytes, expected) => {
    const parsed = parseNoteMessage(Uint8Array.from(bytes));
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject(expected);
  });
});
