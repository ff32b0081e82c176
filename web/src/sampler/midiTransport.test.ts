// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { plugSimulatedSampler, type SimulatedSetup } from '../../test-support/sampler';
import { COUNTER_LIMIT, CounterTable, OWED_EXPIRY_MS } from './counters';
import { DeviceDisconnectedError, NoFreeCounterError, isDeviceDisconnectedError } from './errors';
import { buildFileListMessage, buildProjectSwitchMessage } from './fileProtocol';
import { parseGreetingResponse } from './greeting';
import { setSessionLogSink } from './log';
import { MidiTransport, mapSendError } from './midiTransport';
import { CMD_GREETING, commandPayload } from './sysex';
import { REQUEST_TIMEOUT_MS } from './transport';

const greeting = () => commandPayload(CMD_GREETING);

describe('the counter table', () => {
  it('wraps after 127 and skips counters still owed', () => {
    let now = 0;
    const table = new CounterTable(() => now);
    table.next = 126;
    table.owed.set(127, now);
    table.owed.set(0, now);
    expect(table.allocate()).toBe(126);
    expect(table.allocate()).toBe(1);
    table.free(127);
    table.next = 127;
    expect(table.allocate()).toBe(127);
    expect(table.next).toBe(0);
    now += 1;
  });

  it('refuses the 129th owed counter until the oldest has been owed for 120,000 ms', () => {
    let now = 1_000;
    const table = new CounterTable(() => now);
    const first = table.allocate();
    now += 10;
    for (let i = 1; i < COUNTER_LIMIT; i++) table.allocate();
    expect(() => table.allocate()).toThrow(NoFreeCounterError);
    now = 1_000 + OWED_EXPIRY_MS - 1;
    expect(() => table.allocate()).toThrow(NoFreeCounterError);
    now = 1_000 + OWED_EXPIRY_MS;
    expect(table.allocate()).toBe(first);
  });
});

describe('MidiTransport against a simulated sampler', () => {
  let setup: SimulatedSetup;
  let counters: CounterTable;
  let transport: MidiTransport;
  let lines: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    lines = [];
    setSessionLogSink((level, message) => lines.push(`${level} ${message}`));
    counters = new CounterTable(() => Date.now());
  });

  afterEach(() => {
    setSessionLogSink(null);
    vi.useRealTimers();
  });

  async function connect(options: Parameters<typeof plugSimulatedSampler>[0] = {}) {
    setup = plugSimulatedSampler({ deviceId: 0x21, ...options });
    transport = new MidiTransport({ counters });
    transport.setAccessResolver(() => setup.access);
    const connecting = transport.connect(setup.entry);
    await vi.advanceTimersByTimeAsync(1_000);
    await connecting;
  }

  it('learns the device id from the identity reply and exchanges a greeting', async () => {
    await connect({ model: 'EP-40', serial: 'ABC1' });
    expect(transport.deviceId).toBe(0x21);
    const reply = await transport.sendRequest(greeting());
    expect(parseGreetingResponse(reply)).toMatchObject({ product: 'EP-40', serial: 'ABC1' });
    expect(counters.owed.size).toBe(0);
  });

  it('keeps device id 0 when nothing answers the identity inquiry', async () => {
    await connect({ identityReply: false });
    expect(transport.deviceId).toBe(0);
  });

  it.each(['echo', 'own'] as const)(
    'accepts replies of a device that never identified itself (reply device id: %s)',
    async (replyDeviceId) => {
      await connect({ identityReply: false, replyDeviceId, deviceId: 0x42 });
      const reply = await transport.sendRequest(greeting());
      expect(reply[1]).toBe(0);
    },
  );

  it('times out after 60 s, logs it and keeps the counter owed', async () => {
    await connect();
    setup.sampler.injectFault({ op: 'greeting' }, { kind: 'drop' });
    const request = transport.sendRequest(greeting());
    const failure = expect(request).rejects.toThrow('Request timed out after 60 seconds');
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    expect(counters.owed.size).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await failure;
    expect(counters.owed.size).toBe(1);
    expect(lines).toContain('error [Transport] SYSEX timeout: cmd=0x1, timeout=60000ms');
  });

  it('frees a timed-out counter when its late reply arrives during the next request', async () => {
    await connect();
    setup.sampler.injectFault(
      { op: 'greeting' },
      { kind: 'delay', ms: REQUEST_TIMEOUT_MS + 5_000 },
    );
    const first = transport.sendRequest(greeting()).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect(await first).toMatch(/^Request timed out/);
    const [late] = counters.owed.keys();
    setup.sampler.injectFault({ op: 'list' }, { kind: 'delay', ms: 10_000 });
    const second = transport.sendRequest(buildFileListMessage(0, 0));
    await vi.advanceTimersByTimeAsync(5_000);
    // The late greeting reply came in while the list waits: its counter is free again.
    expect(counters.owed.has(late)).toBe(false);
    expect(counters.owed.size).toBe(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect((await second)[1]).toBe(0);
    expect(counters.owed.size).toBe(0);
  });

  it('takes a late duplicate of an old reply for nothing', async () => {
    await connect();
    setup.sampler.injectFault({ op: 'greeting' }, { kind: 'late-duplicate', ms: 100 });
    await transport.sendRequest(greeting());
    setup.sampler.injectFault({ op: 'list' }, { kind: 'delay', ms: 200 });
    const list = transport.sendRequest(buildFileListMessage(0, 0));
    await vi.advanceTimersByTimeAsync(200);
    const reply = await list;
    expect(reply[0]).toBe(5); // the list's own reply, not the greeting's duplicate
  });

  it.each([
    { fault: 'wrong-session' as const, why: 'a session2 that is not 121 ^ 64' },
    { fault: 'wrong-device-id' as const, why: 'another device id' },
  ])('ignores a reply with $why', async ({ fault }) => {
    await connect();
    setup.sampler.injectFault({ op: 'greeting' }, { kind: fault });
    const request = transport.sendRequest(greeting());
    const failure = expect(request).rejects.toThrow(/^Request timed out/);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    await failure;
  });

  it('ignores a reply shorter than 8 bytes and foreign frames', async () => {
    await connect();
    setup.sampler.injectFault({ op: 'greeting' }, { kind: 'delay', ms: 50 });
    const request = transport.sendRequest(greeting());
    setup.plugged.input.deliver(Uint8Array.of(0xf0, 0x00, 0x20, 0x76, 0x21, 0x40, 0x39));
    setup.plugged.input.deliver(Uint8Array.of(0xf0, 0x7e, 0x21, 0x06, 0x02, 0xf7));
    setup.plugged.input.deliver(Uint8Array.of(0x90, 60, 100));
    await vi.advanceTimersByTimeAsync(50);
    expect((await request)[1]).toBe(0);
  });

  it('accepts only session2 60 for a request sent with the override 124', async () => {
    await connect();
    const options = { session2Override: 124 };
    const switched = await transport.sendRequest(buildProjectSwitchMessage(4), options);
    expect(switched[1]).toBe(0);
    expect(setup.sampler.activeProject).toBe(4);
    setup.sampler.injectFault({}, { kind: 'wrong-session' });
    const refused = transport.sendRequest(buildProjectSwitchMessage(5), options);
    const failure = expect(refused).rejects.toThrow(/^Request timed out/);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    await failure;
  });

  it('sends one request at a time, first come first served', async () => {
    await connect();
    setup.sampler.injectFault({ op: 'greeting' }, { kind: 'delay', ms: 500 });
    const sentBefore = setup.plugged.output.sent.length;
    const first = transport.sendRequest(greeting());
    const second = transport.sendRequest(buildFileListMessage(0, 0));
    await vi.advanceTimersByTimeAsync(100);
    expect(setup.plugged.output.sent.length).toBe(sentBefore + 1);
    await vi.advanceTimersByTimeAsync(400);
    expect((await first)[0]).toBe(1);
    expect((await second)[0]).toBe(5);
    expect(setup.plugged.output.sent.length).toBe(sentBefore + 2);
  });

  it('refuses with NoFreeCounterError and sends nothing while 128 counters are owed', async () => {
    await connect();
    for (let i = 0; i < COUNTER_LIMIT; i++) counters.owed.set(i, Date.now());
    const sent = setup.plugged.output.sent.length;
    await expect(transport.sendRequest(greeting())).rejects.toThrow(NoFreeCounterError);
    expect(setup.plugged.output.sent.length).toBe(sent);
    await vi.advanceTimersByTimeAsync(OWED_EXPIRY_MS);
    expect((await transport.sendRequest(greeting()))[1]).toBe(0);
  });

  it('keeps owed counters across a reconnect', async () => {
    await connect();
    counters.owed.set(77, Date.now());
    transport.disconnect();
    const again = transport.connect(setup.entry);
    await vi.advanceTimersByTimeAsync(1_000);
    await again;
    expect(counters.owed.has(77)).toBe(true);
  });

  it('rejects a pending request at once when the transport disconnects', async () => {
    await connect();
    setup.sampler.injectFault({ op: 'greeting' }, { kind: 'drop' });
    const request = transport.sendRequest(greeting());
    await vi.advanceTimersByTimeAsync(10);
    transport.disconnect();
    await expect(request).rejects.toThrow(
      new DeviceDisconnectedError('Transport disconnected mid-request'),
    );
  });

  it('fails before taking a counter when not connected', async () => {
    transport = new MidiTransport({ counters });
    await expect(transport.sendRequest(greeting())).rejects.toThrow('Not connected to a device');
    expect(counters.next).toBe(0);
  });

  it('reports a port that vanished as a disconnect', async () => {
    await connect();
    setup.access.unplug(setup.plugged);
    const error = await transport.sendRequest(greeting()).catch((e: unknown) => e);
    expect(isDeviceDisconnectedError(error)).toBe(true);
    expect((error as Error).message).toBe(
      `MIDI input ${setup.entry.input.id} no longer present in midiAccess`,
    );
  });
});

describe('send failures', () => {
  it.each([
    {
      text: "Failed to execute 'send' on 'MIDIOutput': The port is disconnected.",
      disconnected: true,
    },
    { text: 'port not   open', disconnected: true },
    { text: 'Invalid state: port closed', disconnected: true },
    { text: 'InvalidStateError', disconnected: true },
    { text: 'Message is incomplete', disconnected: false },
  ])('"$text" is a disconnect: $disconnected', ({ text, disconnected }) => {
    const original = new Error(text);
    const mapped = mapSendError(original);
    if (disconnected) {
      expect(isDeviceDisconnectedError(mapped)).toBe(true);
      expect((mapped as Error).message).toBe(`MIDI send failed: ${text}`);
    } else expect(mapped).toBe(original);
  });
});
