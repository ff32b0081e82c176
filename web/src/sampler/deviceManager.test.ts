// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SimulatedMidiAccess, SimulatedSampler } from '../../test-support/sampler';
import { DeviceConnectionManager, SCAN_INTERVAL_MS, type UnsupportedPort } from './deviceManager';
import { setSessionLogSink } from './log';
import type { DeviceEntry } from './transport';

describe('DeviceConnectionManager', () => {
  let access: SimulatedMidiAccess;
  let manager: DeviceConnectionManager;
  let events: string[];
  let unsupported: UnsupportedPort[][];
  let lines: string[];

  beforeEach(async () => {
    vi.useFakeTimers();
    lines = [];
    setSessionLogSink((_level, message) => lines.push(message));
    access = new SimulatedMidiAccess();
    events = [];
    unsupported = [];
    manager = new DeviceConnectionManager({
      requestMidiAccess: access.requestMIDIAccess,
      onUnsupported: (ports) => unsupported.push(ports),
    });
    for (const event of ['deviceConnected', 'deviceReconnected', 'deviceDisconnected'] as const)
      manager.addEventListener(event, (d: DeviceEntry) => events.push(`${event} ${d.name}`));
    await manager.initialize();
  });

  afterEach(() => {
    manager.cleanup();
    setSessionLogSink(null);
    vi.useRealTimers();
  });

  const settle = () => vi.advanceTimersByTimeAsync(0);

  it('lists a plugged sampler whose input and output pair, and forgets it when unplugged', async () => {
    const plugged = access.plug(new SimulatedSampler({ model: 'EP-133' }), {
      inputName: 'EP-133 MIDI In',
      outputName: 'EP-133 MIDI Out',
    });
    await settle();
    expect(events).toEqual(['deviceConnected EP-133 MIDI In']);
    expect(manager.getDevice(plugged.input.id)?.output).toBe(plugged.output);
    access.unplug(plugged);
    await settle();
    expect(events).toEqual(['deviceConnected EP-133 MIDI In', 'deviceDisconnected EP-133 MIDI In']);
    expect(manager.getDevices()).toEqual([]);
  });

  it('reports the same port ids with new port objects as a reconnect', async () => {
    const plugged = access.plug(new SimulatedSampler({ model: 'EP-40' }));
    await settle();
    const before = manager.getDevice(plugged.input.id);
    access.renewPorts(plugged);
    await manager.scanDevices();
    expect(events).toEqual(['deviceConnected EP-40', 'deviceReconnected EP-40']);
    expect(manager.getDevice(plugged.input.id)).not.toBe(before);
  });

  it('lists an input only once its output has appeared', async () => {
    access.addPort('input', 'EP-1320 Medieval', 'in-1');
    await settle();
    expect(manager.getDevices()).toEqual([]);
    access.addPort('output', 'EP-1320 Medieval', 'out-1');
    await settle();
    expect(events).toEqual(['deviceConnected EP-1320 Medieval']);
  });

  it('sends a Sidekick to the unsupported list, never to the samplers', async () => {
    access.plug(null, { name: 'EP-136 K.O. Sidekick' });
    access.plug(null, { name: 'Riddim' });
    await settle();
    expect(manager.getDevices()).toEqual([]);
    expect(unsupported.at(-1)?.map((p) => p.name)).toEqual(['EP-136 K.O. Sidekick']);
  });

  it('writes the port summary only when it changes', async () => {
    access.plug(new SimulatedSampler(), { name: 'EP-133', manufacturer: '' });
    await settle();
    await vi.advanceTimersByTimeAsync(SCAN_INTERVAL_MS * 3);
    const summaries = lines.filter((l) => l.startsWith('[DeviceConnectionManager] MIDI ports'));
    expect(summaries.at(-1)).toBe(
      '[DeviceConnectionManager] MIDI ports: inputs "EP-133" (no manufacturer, connected, EP) | outputs "EP-133" (no manufacturer, connected)',
    );
    expect(new Set(summaries).size).toBe(summaries.length);
  });

  it('stops reporting after disconnect', async () => {
    manager.disconnect();
    access.plug(new SimulatedSampler());
    await vi.advanceTimersByTimeAsync(SCAN_INTERVAL_MS * 2);
    expect(events).toEqual([]);
  });
});

describe('DeviceConnectionManager start-up failures', () => {
  it('needs web MIDI', async () => {
    await expect(
      new DeviceConnectionManager({ requestMidiAccess: null }).initialize(),
    ).rejects.toThrow('WebMIDI not supported in this browser');
  });

  it('turns a refusal into "MIDI access denied by user" and passes other failures on', async () => {
    const refused = Object.assign(new Error('nope'), { name: 'SecurityError' });
    await expect(
      new DeviceConnectionManager({
        requestMidiAccess: () => Promise.reject(refused),
      }).initialize(),
    ).rejects.toThrow('MIDI access denied by user');
    await expect(
      new DeviceConnectionManager({
        requestMidiAccess: () => Promise.reject(new Error('no ALSA')),
      }).initialize(),
    ).rejects.toThrow('no ALSA');
  });
});
