// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge, type FakeBridge } from '../../../test-support/fakeBridge';
import {
  INIT_FAILED,
  MIDI_MESSAGE_EVENT,
  STATE_CHANGE_EVENT,
  installWebMidi,
  type MidiHost,
} from './webMidi';

type Pair = [string, string];

// A shell over the fake bridge whose five midi commands answer null, as the plugin does.
function setup() {
  const bridge = createFakeBridge();
  for (const name of ['open_input', 'close_input', 'open_output', 'close_output', 'output_send']) {
    bridge.handle(`plugin:midi|${name}`, () => null);
  }
  const host = {
    navigator: {} as Navigator,
    setTimeout: (f: () => void, ms: number) => setTimeout(f, ms),
    clearTimeout: (id: unknown) => clearTimeout(id as ReturnType<typeof setTimeout>),
    performance: { timeOrigin: 1_700_000_000_000.75 },
  } as MidiHost & Record<string, unknown>;
  installWebMidi(host, bridge);
  const report = (inputs: Pair[], outputs: Pair[]) =>
    bridge.emit(STATE_CHANGE_EVENT, { inputs, outputs });
  const request = (options?: unknown) =>
    (
      host.navigator as unknown as {
        requestMIDIAccess(o?: unknown): Promise<MIDIAccess>;
      }
    ).requestMIDIAccess(options);
  return { bridge, host, report, request };
}

function commands(bridge: FakeBridge) {
  return bridge.calls.map((c) => [c.command, c.payload]);
}

// Lets pending promises and zero-delay timers run.
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('requestMIDIAccess', () => {
  it('waits for the first port report and always enables System Exclusive', async () => {
    const { report, request } = setup();
    let access: MIDIAccess | undefined;
    void request({ sysex: false }).then((a) => (access = a));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(access).toBeUndefined();

    report([['7', 'EP-133']], [['7', 'EP-133']]);
    await settle();
    expect(access).toBeDefined();
    expect(access!.sysexEnabled).toBe(true);
    const input = access!.inputs.get('7')!;
    expect([input.id, input.name, input.type, input.state, input.connection]).toEqual([
      '7',
      'EP-133',
      'input',
      'connected',
      'closed',
    ]);
    expect(access!.outputs.get('7')!.type).toBe('output');
  });

  it('rejects for the rest of the page when no report comes within ten seconds', async () => {
    const { report, request } = setup();
    const first = request();
    const failed = expect(first).rejects.toThrow(INIT_FAILED);
    await vi.advanceTimersByTimeAsync(10_000);
    await failed;
    report([['7', 'EP-133']], []);
    await expect(request()).rejects.toThrow(INIT_FAILED);
  });

  it('gives each call its own port objects over the same ids', async () => {
    const { report, request } = setup();
    report([['7', 'EP-133']], [['7', 'EP-133']]);
    const a = await request();
    const b = await request();
    expect(a).not.toBe(b);
    expect(a.inputs.get('7')).not.toBe(b.inputs.get('7'));
    expect([...b.inputs.keys()]).toEqual(['7']);
  });

  it('announces existing ports just after a new access object is made', async () => {
    const { report, request } = setup();
    report(
      [
        ['1', 'A'],
        ['2', 'B'],
      ],
      [['1', 'A']],
    );
    const access = await request();
    const seen: [string, string][] = [];
    access.onstatechange = (e) => {
      const port = (e as MIDIConnectionEvent).port!;
      seen.push([port.type, port.id]);
    };
    expect(seen).toEqual([]);
    await settle();
    expect(seen).toEqual([
      ['input', '1'],
      ['input', '2'],
      ['output', '1'],
    ]);
  });
});

describe('ports coming and going', () => {
  it('drops an unplugged port with one statechange and makes a new object on replug', async () => {
    const { report, request } = setup();
    report([['7', 'EP-133']], [['7', 'EP-133']]);
    const access = await request();
    await settle();
    const events: MIDIConnectionEvent[] = [];
    access.addEventListener('statechange', (e) => events.push(e as MIDIConnectionEvent));
    const old = access.inputs.get('7')!;

    report([], [['7', 'EP-133']]);
    await settle();
    expect(access.inputs.has('7')).toBe(false);
    expect(old.state).toBe('disconnected');
    expect(events.map((e) => e.port)).toEqual([old]);

    report([['7', 'EP-133 renamed']], [['7', 'EP-133']]);
    await settle();
    const replugged = access.inputs.get('7')!;
    expect(replugged).not.toBe(old);
    expect([replugged.state, replugged.connection, replugged.name]).toEqual([
      'connected',
      'closed',
      'EP-133 renamed',
    ]);
    expect(events).toHaveLength(2);
  });

  it('keeps a listed port as it is, name included', async () => {
    const { report, request } = setup();
    report([['7', 'EP-133']], []);
    const access = await request();
    const port = access.inputs.get('7')!;
    report([['7', 'Other name']], []);
    await settle();
    expect(access.inputs.get('7')).toBe(port);
    expect(port.name).toBe('EP-133');
  });

  it('sets a disconnected port pending on open without a command', async () => {
    const { bridge, report, request } = setup();
    report([], [['7', 'EP-133']]);
    const access = await request();
    const output = access.outputs.get('7')!;
    report([], []);
    await settle();
    const changes: string[] = [];
    output.onstatechange = () => changes.push(output.connection);
    await expect(output.open()).resolves.toBe(output);
    expect(output.connection).toBe('pending');
    expect(changes).toEqual(['pending']);
    expect(commands(bridge)).toEqual([]);
    expect(() => output.send([0xf8])).toThrow('MIDIOutput is disconnected');
  });
});

describe('MIDIOutput', () => {
  it('opens a closed output, then sends the bytes as numbers', async () => {
    const { bridge, report, request } = setup();
    report([], [['7', 'EP-133']]);
    const output = (await request()).outputs.get('7')!;
    output.send(new Uint8Array([0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7]));
    await settle();
    output.send([0x90, 60, 100], 250.5);
    output.send([0x80, 60, 0], 0);
    await settle();
    expect(output.connection).toBe('open');
    expect(commands(bridge)).toEqual([
      ['plugin:midi|open_output', { id: '7' }],
      [
        'plugin:midi|output_send',
        { id: '7', msg: [0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7], timestamp: null },
      ],
      // The page's clock moved onto the wall clock, fraction dropped.
      ['plugin:midi|output_send', { id: '7', msg: [0x90, 60, 100], timestamp: '1700000000251' }],
      ['plugin:midi|output_send', { id: '7', msg: [0x80, 60, 0], timestamp: null }],
    ]);
    expect(JSON.parse(JSON.stringify(bridge.calls[1].payload))).toEqual({
      id: '7',
      msg: [240, 126, 127, 6, 1, 247],
      timestamp: null,
    });
  });

  it('reports a failed open to open() and nothing to send()', async () => {
    const { bridge, report, request } = setup();
    bridge.handle('plugin:midi|open_output', () => {
      throw "Failed to find port by id '7'";
    });
    report([], [['7', 'EP-133']]);
    const output = (await request()).outputs.get('7')!;
    await expect(output.open()).rejects.toBe("Failed to find port by id '7'");
    expect(output.connection).toBe('closed');
    expect(() => output.send([0xf8])).not.toThrow();
    await settle();
    expect(commands(bridge).map(([c]) => c)).toEqual([
      'plugin:midi|open_output',
      'plugin:midi|open_output',
    ]);
  });
});

describe('MIDIInput', () => {
  it('opens when onmidimessage is set and delivers its own messages with wall-clock times', async () => {
    const { bridge, report, request } = setup();
    report(
      [
        ['7', 'EP-133'],
        ['8', 'Other'],
      ],
      [],
    );
    const input = (await request()).inputs.get('7')!;
    const got: MIDIMessageEvent[] = [];
    input.onmidimessage = (e) => got.push(e as MIDIMessageEvent);
    await settle();
    expect(input.connection).toBe('open');
    expect(commands(bridge)).toEqual([['plugin:midi|open_input', { id: '7' }]]);

    const sysex = [0xf0, 0x7e, 0x00, 0x06, 0x02, 0x00, 0x20, 0x76, 0xf7];
    bridge.emit(MIDI_MESSAGE_EVENT, ['7', '1700000000123', sysex]);
    bridge.emit(MIDI_MESSAGE_EVENT, ['8', '1700000000124', [0xf8]]);
    expect(got).toHaveLength(1);
    expect(got[0].data).toBeInstanceOf(Uint8Array);
    expect([...got[0].data!]).toEqual(sysex);
    expect(got[0].timeStamp).toBe(1_700_000_000_123);
    expect((got[0] as unknown as { receivedTime: number }).receivedTime).toBe(1_700_000_000_123);
  });

  it('opens even when null is set, and stops listening once closed', async () => {
    const { bridge, report, request } = setup();
    report([['7', 'EP-133']], []);
    const input = (await request()).inputs.get('7')!;
    const got: Event[] = [];
    input.addEventListener('midimessage', (e) => got.push(e));
    input.onmidimessage = null;
    await settle();
    expect(input.connection).toBe('open');
    bridge.emit(MIDI_MESSAGE_EVENT, ['7', '1', [0xfe]]);
    await input.close();
    await settle();
    bridge.emit(MIDI_MESSAGE_EVENT, ['7', '2', [0xfe]]);
    expect(got).toHaveLength(1);
    expect(input.connection).toBe('closed');
    expect(commands(bridge).map(([c]) => c)).toEqual([
      'plugin:midi|open_input',
      'plugin:midi|close_input',
    ]);
  });

  it('still delivers to an open input that left the lists', async () => {
    const { bridge, report, request } = setup();
    report([['7', 'EP-133']], []);
    const input = (await request()).inputs.get('7')!;
    await input.open();
    report([], []);
    await settle();
    const got: Event[] = [];
    input.onmidimessage = (e) => got.push(e);
    bridge.emit(MIDI_MESSAGE_EVENT, ['7', '5', [0xfe]]);
    expect(input.state).toBe('disconnected');
    expect(input.connection).toBe('open');
    expect(got).toHaveLength(1);
  });
});
