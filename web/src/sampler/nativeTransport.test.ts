// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge, type FakeBridge } from '../../test-support/fakeBridge';
import {
  SimulatedSampler,
  installSimulatedKsMidi,
  type SimulatedKsMidi,
} from '../../test-support/sampler';
import { EPDeviceConnection } from './connection';
import { CounterTable } from './counters';
import { TransportConnectCancelledError } from './errors';
import { setSessionLogSink } from './log';
import { NativeDeviceConnectionManager } from './nativeDeviceManager';
import { NativeMidiTransport } from './nativeTransport';
import type { DeviceEntry } from './transport';

let bridge: FakeBridge;
let ksMidi: SimulatedKsMidi;
let lines: string[];

beforeEach(() => {
  vi.useFakeTimers();
  bridge = createFakeBridge();
  ksMidi = installSimulatedKsMidi(bridge);
  lines = [];
  setSessionLogSink((level, message) => lines.push(`${level} ${message}`));
});

afterEach(() => {
  setSessionLogSink(null);
  vi.useRealTimers();
});

const transport = () =>
  new NativeMidiTransport({ bridge, counters: new CounterTable(() => Date.now()) });
const entry = (id: string): DeviceEntry => ({
  id: `${id}-in`,
  name: 'EP-133',
  manufacturer: 'Unknown',
  inputId: `${id}-in`,
  outputId: `${id}-out`,
});
const calls = (command: string) =>
  bridge.calls.filter((c) => c.command === `plugin:ks-midi|${command}`).map((c) => c.payload);

describe('NativeMidiTransport', () => {
  it('connects through the ks-midi plugin and lists the device', async () => {
    ksMidi.plug('a', 'EP-133', new SimulatedSampler({ deviceId: 9 }));
    const connection = new EPDeviceConnection({ transport: transport() });
    const device = await connection.connect(entry('a'));
    expect(device.product).toBe('EP-133');
    expect(connection.transport.deviceId).toBe(9);
    expect((await connection.listAllFiles(0)).map((e) => e.name)).toEqual(['sounds', 'projects']);
    expect(calls('open_midi_input')).toEqual([{ deviceId: 'a-in' }]);
    connection.disconnect();
    await vi.advanceTimersByTimeAsync(0);
    expect(ksMidi.openInputs.has('a-in')).toBe(false);
  });

  it('closes the input a cancelled connect opened', async () => {
    ksMidi.plug('a', 'EP-133', new SimulatedSampler());
    let openDone!: () => void;
    bridge.handle(
      'plugin:ks-midi|open_midi_input',
      () => new Promise<null>((r) => (openDone = () => r(null))),
    );
    const t = transport();
    const connecting = t.connect(entry('a'));
    await vi.advanceTimersByTimeAsync(0);
    t.disconnect();
    openDone();
    await expect(connecting).rejects.toThrow(TransportConnectCancelledError);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls('close_midi_input')).toEqual([{ deviceId: 'a-in' }]);
    expect(lines).toContain(
      'info [NativeTransport] Closing input a-in opened by a cancelled connect',
    );
  });

  it('leaves an input open that another transport has claimed since', async () => {
    ksMidi.plug('a', 'EP-133', new SimulatedSampler());
    const first = transport();
    await first.connect(entry('a'));
    const second = transport();
    await second.connect(entry('a'));
    first.disconnect();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls('close_midi_input')).toEqual([]);
    second.disconnect();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls('close_midi_input')).toEqual([{ deviceId: 'a-in' }]);
  });

  it('counts an inquiry that could not be sent in time as no reply', async () => {
    ksMidi.plug('a', 'EP-133', new SimulatedSampler());
    bridge.handle('plugin:ks-midi|send_sysex', () => new Promise(() => {}));
    const t = transport();
    const inquiry = t.inquire(1_000);
    const failure = expect(inquiry).rejects.toThrow('Device inquiry not sent within 1000ms');
    await vi.advanceTimersByTimeAsync(1_000);
    await failure;
    const connecting = t.connect(entry('a'));
    await vi.advanceTimersByTimeAsync(1_000);
    await connecting;
    expect(t.deviceId).toBe(0);
  });

  it('words a failed send', async () => {
    ksMidi.plug('a', 'EP-133', null);
    const t = transport();
    const connecting = t.connect(entry('a'));
    await vi.advanceTimersByTimeAsync(2_000);
    await connecting.catch(() => {});
    await expect(t.sendRequest(Uint8Array.of(1))).rejects.toThrow(
      'Failed to send SysEx: unknown output a-out',
    );
  });
});

describe('NativeDeviceConnectionManager', () => {
  it('lists samplers, follows device changes and reports ports that are no sampler', async () => {
    const reports: unknown[] = [];
    const unsupported: string[][] = [];
    const manager = new NativeDeviceConnectionManager({
      bridge,
      report: (reason, details) => reports.push([reason, details]),
      onUnsupported: (ports) => unsupported.push(ports.map((p) => p.name)),
    });
    const events: string[] = [];
    manager.addEventListener('deviceConnected', (d) => events.push(`+${d.name}`));
    manager.addEventListener('deviceDisconnected', (d) => events.push(`-${d.name}`));
    ksMidi.plug('a', 'EP-40', new SimulatedSampler({ model: 'EP-40' }));
    await manager.initialize();
    expect(manager.getDevices()).toEqual([
      { id: 'a-in', name: 'EP-40', manufacturer: 'Unknown', inputId: 'a-in', outputId: 'a-out' },
    ]);
    ksMidi.unplug('a');
    ksMidi.plug('b', 'Keystep', null);
    ksMidi.plug('c', 'EP-136 K.O. Sidekick', null);
    expect(events).toEqual(['+EP-40', '-EP-40']);
    // More inputs and none of them a sampler or a known unsupported device.
    expect(reports).toEqual([['no_ep_device', { ports_seen: 1 }]]);
    expect(unsupported.at(-1)).toEqual(['EP-136 K.O. Sidekick']);
    expect(manager.getMidiAccess()).toBeNull();
  });

  it('reports a port list that cannot be read', async () => {
    bridge.handle('plugin:ks-midi|list_midi_devices', () => {
      throw 'plugin missing';
    });
    const reports: unknown[] = [];
    await new NativeDeviceConnectionManager({
      bridge,
      report: (r) => reports.push(r),
    }).initialize();
    expect(reports).toEqual(['device_list_failed']);
    expect(await NativeMidiTransport.initialize(bridge)).toBe(false);
    expect(lines).toContain('error [NativeTransport] Plugin init failed: plugin missing');
  });
});
