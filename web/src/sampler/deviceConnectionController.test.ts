// @vitest-environment node
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advanceUntil, advanceWithRealTurns } from '../../test-support/fakeTimers';
import {
  SimulatedMidiAccess,
  SimulatedSampler,
  type PluggedDevice,
  type SimulatedSamplerOptions,
} from '../../test-support/sampler';
import { EPDeviceConnection } from './connection';
import { CounterTable } from './counters';
import { BUSY_COOL_DOWN_MS } from './deviceActivity';
import { CONNECT_TIMEOUT_MS, coolOffMs } from './deviceChooser';
import {
  COMMUNICATION_LOST,
  DeviceConnectionController,
  type DemoFixture,
  type DeviceConnectionDeps,
} from './deviceConnectionController';
import { SampleDataCache } from './sampleCache';
import { DeviceConnectionManager } from './deviceManager';
import { DevicePreferences, type KeyValue } from './devicePreferences';
import { DemoDeviceWriteError, DeviceChangedError, StaleConfirmError } from './errors';
import { setSessionLogSink } from './log';
import { MidiTransport } from './midiTransport';
import { REQUEST_TIMEOUT_MS } from './transport';
import { ANSWER_CHECK_MS } from './safety';

let lines: string[];

beforeEach(() => {
  vi.useFakeTimers();
  lines = [];
  setSessionLogSink((level, message) => lines.push(`${level} ${message}`));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  setSessionLogSink(null);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function memoryKeyValue(): KeyValue & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
  };
}

const demoFixture: DemoFixture = {
  device: {
    id: 'mock-ep40-demo',
    name: 'EP-40 Riddim',
    manufacturer: 'Teenage Engineering',
    serial: 'EP40DEMO',
  },
  storage: { maxCapacity: 100, usedSpace: 60, freeSpace: 40 },
  rootListing: [{ nodeId: 872, flags: 0, size: 0, name: 'sounds', isDirectory: true }],
  soundsFolderNode: 872,
  sounds: [
    {
      nodeId: 100_001,
      flags: 0,
      size: 10,
      name: '001.pcm',
      isDirectory: false,
      slot: 1,
      sampleName: 'kick',
      metadata: { name: 'kick' },
    },
  ],
};

interface Rig {
  access: SimulatedMidiAccess;
  controller: DeviceConnectionController;
  storage: ReturnType<typeof memoryKeyValue>;
  plug(
    name: string,
    options?: SimulatedSamplerOptions,
  ): { sampler: SimulatedSampler; port: PluggedDevice };
}

async function rig(
  devices: { name: string; options?: SimulatedSamplerOptions }[],
  storage = memoryKeyValue(),
  prepare: (samplers: SimulatedSampler[]) => void = () => {},
  extra: Partial<DeviceConnectionDeps> = {},
): Promise<Rig & { devices: { sampler: SimulatedSampler; port: PluggedDevice }[] }> {
  const access = new SimulatedMidiAccess();
  const plug = (name: string, options: SimulatedSamplerOptions = {}) => {
    const sampler = new SimulatedSampler({ deviceId: 0x21, ...options });
    return { sampler, port: access.plug(sampler, { name }) };
  };
  const plugged = devices.map((d) => plug(d.name, d.options));
  prepare(plugged.map((p) => p.sampler));
  const manager = new DeviceConnectionManager({ requestMidiAccess: access.requestMIDIAccess });
  const controller = new DeviceConnectionController({
    manager,
    newConnection: () =>
      new EPDeviceConnection({
        transport: new MidiTransport({ counters: new CounterTable(() => Date.now()) }),
      }),
    preferences: new DevicePreferences(storage),
    loadDemo: async () => demoFixture,
    ...extra,
  });
  await controller.start();
  await vi.advanceTimersByTimeAsync(100);
  return { access, controller, storage, plug, devices: plugged };
}

const state = (r: Rig) => r.controller.state;

describe('the automatic connect', () => {
  it('publishes whether the EP plays other rates, from its sound format', async () => {
    const range = [
      { type: 'pcm', formats: [{ 'samplerate.native': 46875, 'samplerate.range': [8000, 48000] }] },
    ];
    for (const [model, soundFormats, accepts] of [
      ['EP-1320', undefined, false],
      ['EP-1320', range, true],
      ['EP-133', range, true],
    ] as const) {
      const told: string[] = [];
      const r = await rig(
        [
          {
            name: model,
            options: {
              model,
              serial: `S-${model}`,
              ...(soundFormats ? { soundFormats: [...soundFormats] } : {}),
            },
          },
        ],
        memoryKeyValue(),
        () => {},
        { onNativeRateOnly: (d) => void told.push(d.product ?? '') },
      );
      await vi.advanceTimersByTimeAsync(1_000);
      expect(state(r).isConnected).toBe(true);
      expect(state(r).acceptsOtherRates).toBe(accepts);
      expect(state(r).soundFormat).toEqual(
        soundFormats ? { nativeRate: 46875, rateRange: [8000, 48000] } : { nativeRate: 46875 },
      );
      expect(told).toEqual(accepts ? [] : [model]);
      r.controller.dispose();
    }
  });

  it('connects the first sampler whose name is a model, reads its storage and remembers its port', async () => {
    const r = await rig([
      { name: 'Some Keyboard' },
      {
        name: 'EP-133',
        options: {
          model: 'EP-133',
          serial: 'K0001',
          sounds: [
            { slot: 1, pcm: new Uint8Array(64), metadata: { name: 'a' } },
            { slot: 2, pcm: new Uint8Array(64), metadata: { name: 'b' } },
          ],
        },
      },
    ]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(state(r)).toMatchObject({
      isInitialized: true,
      isConnected: true,
      isConnecting: false,
      error: null,
      sampleCount: 2,
    });
    expect(state(r).currentDevice).toMatchObject({ name: 'EP-133', serial: 'K0001' });
    expect(state(r).storageCapacity).toBeGreaterThan(0);
    expect(state(r).storageUsed).toBeGreaterThan(0);
    expect(lines).toContain('info [DeviceConnectionContext] Device auto-connected: EP-133');
    expect(JSON.parse(r.storage.data.get('kestrin_device_ports_v1')!)).toEqual({
      K0001: { id: r.devices[1].port.input.id, name: 'EP-133' },
    });
    // The busy state is smoothed: it reports idle only after the cool-down.
    expect(state(r).isTransferring).toBe(true);
    await vi.advanceTimersByTimeAsync(BUSY_COOL_DOWN_MS);
    expect(state(r).isTransferring).toBe(false);
  });

  it('connects the port remembered for the preferred serial', async () => {
    const storage = memoryKeyValue();
    const r1 = await rig(
      [
        { name: 'EP-133', options: { model: 'EP-133', serial: 'AAA' } },
        { name: 'EP-40', options: { model: 'EP-40', serial: 'BBB' } },
      ],
      storage,
    );
    await vi.advanceTimersByTimeAsync(BUSY_COOL_DOWN_MS + 1_000);
    expect(state(r1).currentDevice?.serial).toBe('AAA');
    // The user picks the other one: it connects and becomes the preferred device.
    expect(r1.controller.switchDevice(r1.devices[1].port.input.id)).toEqual({ ok: true });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(state(r1).currentDevice?.serial).toBe('BBB');
    expect(JSON.parse(storage.data.get('kestrin_preferred_device_v1')!)).toEqual({ serial: 'BBB' });
    expect(lines).toContain('info [DeviceConnectionContext] Switching device to EP-40');
    r1.controller.dispose();

    // The next page session picks it first, on the same port ids.
    const r2 = await rig(
      [
        { name: 'EP-133', options: { model: 'EP-133', serial: 'AAA' } },
        { name: 'EP-40', options: { model: 'EP-40', serial: 'BBB' } },
      ],
      storage,
    );
    await vi.advanceTimersByTimeAsync(1_000);
    expect(state(r2).currentDevice?.serial).toBe('BBB');
  });

  it('puts a sampler that does not answer in a growing cool-off and connects another meanwhile', async () => {
    const r = await rig([{ name: 'EP-133', options: { model: 'EP-133' } }], undefined, ([s]) =>
      s.injectFault({ op: 'greeting' }, { kind: 'drop' }, 100),
    );
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS);
    expect(lines).toContain(
      'warn [DeviceConnectionContext] Connect attempt timed out: EP-133; skipping it for 30 s',
    );
    expect(state(r)).toMatchObject({
      isConnected: false,
      isConnecting: false,
      error: "The device didn't answer within 10 s",
      notResponding: [r.devices[0].port.input.id],
    });
    // The retry after the cool-off fails again: twice as long.
    await vi.advanceTimersByTimeAsync(coolOffMs(1) + CONNECT_TIMEOUT_MS);
    expect(lines).toContain(
      'warn [DeviceConnectionContext] Connect attempt timed out: EP-133; skipping it for 60 s',
    );
    expect([1, 2, 3, 4, 5, 6].map(coolOffMs)).toEqual([
      30_000, 60_000, 120_000, 240_000, 300_000, 300_000,
    ]);

    // Another sampler plugged meanwhile is connected at once.
    const other = r.plug('EP-40', { model: 'EP-40', serial: 'R1' });
    await vi.advanceTimersByTimeAsync(2_500);
    expect(state(r).currentDevice?.serial).toBe('R1');
    expect(other.sampler.log.map((l) => l.op)).toContain('greeting');
  });

  it('cancels a running connect when the user switches to another sampler', async () => {
    // The first is still greeting when the switch comes.
    const r2 = await rig(
      [
        { name: 'EP-133', options: { model: 'EP-133', serial: 'SLOW' } },
        { name: 'EP-40', options: { model: 'EP-40', serial: 'FAST' } },
      ],
      undefined,
      ([s]) => s.injectFault({ op: 'greeting' }, { kind: 'delay', ms: 5_000 }),
    );
    const [slow, fast] = r2.devices;
    expect(state(r2)).toMatchObject({ isConnecting: true, connectingId: slow.port.input.id });
    expect(r2.controller.switchDevice(fast.port.input.id)).toEqual({ ok: true });
    await vi.advanceTimersByTimeAsync(6_000);
    expect(lines).toContain('info [DeviceConnectionContext] Connect attempt cancelled: EP-133');
    expect(state(r2).currentDevice?.serial).toBe('FAST');
  });
});

describe('switching', () => {
  it.each([
    { case: 'an unlisted id', id: 'nope', reason: 'not-found' },
    { case: 'a foreground transfer', id: null, reason: 'transfer' },
  ])('refuses $case', async ({ id, reason }) => {
    const r = await rig([
      { name: 'EP-133', options: { model: 'EP-133' } },
      { name: 'EP-40', options: { model: 'EP-40' } },
    ]);
    await vi.advanceTimersByTimeAsync(BUSY_COOL_DOWN_MS + 1_000);
    const end = id === null ? r.controller.beginDeviceJob() : () => {};
    expect(r.controller.switchDevice(id ?? r.devices[1].port.input.id)).toEqual({
      ok: false,
      reason,
    });
    end();
  });

  it('waits for a background read to finish before switching', async () => {
    const r = await rig([
      { name: 'EP-133', options: { model: 'EP-133', serial: 'ONE' } },
      { name: 'EP-40', options: { model: 'EP-40', serial: 'TWO' } },
    ]);
    await vi.advanceTimersByTimeAsync(BUSY_COOL_DOWN_MS + 1_000);
    expect(state(r).currentDevice?.serial).toBe('ONE');
    r.devices[0].sampler.injectFault({ op: 'list' }, { kind: 'delay', ms: 3_000 });
    const read = r.controller.listFiles(0, { background: true });
    await vi.advanceTimersByTimeAsync(10);
    expect(state(r).isReadingInBackground).toBe(true);
    expect(r.controller.switchDevice(r.devices[1].port.input.id)).toEqual({ ok: true });
    expect(state(r).switchingToId).toBe(r.devices[1].port.input.id);
    expect(state(r).currentDevice?.serial).toBe('ONE');
    await vi.advanceTimersByTimeAsync(3_000);
    // The read ends with its answer; only then does the switch run.
    await expect(read).resolves.toEqual(expect.any(Array));
    await vi.advanceTimersByTimeAsync(3_000);
    expect(state(r).switchingToId).toBeNull();
    expect(state(r).currentDevice?.serial).toBe('TWO');
  });
});

describe('a device that stops answering', () => {
  it('reconnects once, then puts the device on restart hold until it is replugged', async () => {
    const r = await rig([{ name: 'EP-133', options: { model: 'EP-133', serial: 'S1' } }]);
    await vi.advanceTimersByTimeAsync(BUSY_COOL_DOWN_MS + 1_000);
    const { sampler, port } = r.devices[0];

    // A page's request times out and the device does not answer the 3 s check.
    sampler.injectFault({ op: 'metadata-get' }, { kind: 'drop' });
    sampler.injectFault({ op: 'identity' }, { kind: 'drop' });
    const failed = expect(r.controller.getFileMetadata(1)).rejects.toThrow('Request timed out');
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS + ANSWER_CHECK_MS + 100);
    await failed;
    expect(lines).toContain(
      'warn [DeviceConnectionContext] Device did not answer after a request timed out: connecting again once before asking for a restart',
    );
    // It connected again by itself.
    await vi.advanceTimersByTimeAsync(3_000);
    expect(state(r)).toMatchObject({ isConnected: true, restartHold: null });

    // The second time it is held for a restart.
    sampler.injectFault({ op: 'metadata-get' }, { kind: 'drop' });
    sampler.injectFault({ op: 'identity' }, { kind: 'drop' });
    const again = expect(r.controller.getFileMetadata(1)).rejects.toThrow('Request timed out');
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS + ANSWER_CHECK_MS + 100);
    await again;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(state(r)).toMatchObject({ isConnected: false });
    expect(state(r).restartHold).toMatchObject({ deviceId: port.input.id, deviceName: 'EP-133' });
    expect(state(r).restartHold?.message).toContain('so your EP needs a restart');
    expect(r.controller.pickableDevices()).toEqual([]);
    await expect(
      r.controller.connect(r.controller['manager'].getDevice(port.input.id)!),
    ).rejects.toThrow('This EP needs restarting before it can connect.');

    // Turned off and on: the ports are replaced, the hold lifts and it connects.
    r.access.replug(port);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(lines).toContain(
      'info [DeviceConnectionContext] Device that needed a restart can connect again',
    );
    expect(state(r)).toMatchObject({ isConnected: true, restartHold: null });
  });

  it('keeps a connection whose device answers the check when no page saw the failure', async () => {
    const r = await rig([{ name: 'EP-133', options: { model: 'EP-133' } }]);
    await vi.advanceTimersByTimeAsync(BUSY_COOL_DOWN_MS + 1_000);
    const generation = r.controller.deviceGeneration();
    await r.controller.answerCheck(r.controller.currentConnection, false);
    expect(state(r).isConnected).toBe(true);
    expect(r.controller.deviceGeneration()).toBe(generation);
    // Seen by a page, an answered check still ends the connection once it is idle.
    const errors: (string | null)[] = [];
    r.controller.store.subscribe(() => errors.push(state(r).error));
    await r.controller.answerCheck(r.controller.currentConnection, true);
    expect(errors).toContain(COMMUNICATION_LOST);
    // The disconnect is followed by a new automatic connect.
    await vi.advanceTimersByTimeAsync(1_000);
    expect(state(r)).toMatchObject({ isConnected: true, error: null });
  });

  it('lifts the hold through reconnectAfterRestart', async () => {
    const r = await rig([{ name: 'EP-133', options: { model: 'EP-133' } }]);
    await vi.advanceTimersByTimeAsync(BUSY_COOL_DOWN_MS + 1_000);
    r.controller.currentConnection.safety.markNeedsPowerCycle('it reported an internal error');
    await expect(r.controller.getFileMetadata(1)).rejects.toThrow('needs a restart');
    expect(state(r).restartHold).not.toBeNull();
    expect(r.controller.reconnectAfterRestart()).toEqual({ ok: true });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(state(r)).toMatchObject({ isConnected: true, restartHold: null });
  });
});

describe('device jobs', () => {
  it('stops a job at its next request once the device changed ("Your EP Changed")', async () => {
    const r = await rig([
      { name: 'EP-133', options: { model: 'EP-133', serial: 'ONE' } },
      { name: 'EP-40', options: { model: 'EP-40', serial: 'TWO' } },
    ]);
    await vi.advanceTimersByTimeAsync(BUSY_COOL_DOWN_MS + 1_000);
    const target = r.controller.captureConfirmTarget();
    const end = r.controller.beginDeviceJobFor(target);
    await r.controller.listFiles(0);
    const before = r.devices[1].sampler.log.length;

    // The EP is unplugged and another one connects while the job still runs.
    r.access.unplug(r.devices[0].port);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(state(r).currentDevice?.serial).toBe('TWO');
    const write = r.controller.deleteFile(1);
    await expect(write).rejects.toThrow(DeviceChangedError);
    await expect(write).rejects.toMatchObject({
      reason: 'the device changed while a job was running, so nothing more was written',
    });
    await expect(r.controller.listFiles(0)).rejects.toMatchObject({
      reason: 'the device changed while a job was running, so the job stopped',
    });
    expect(r.devices[1].sampler.log.slice(before).map((l) => l.op)).not.toContain('delete');
    // A confirm captured before the change is stale.
    expect(r.controller.confirmTargetCurrent(target)).toBe(false);
    expect(() => r.controller.beginDeviceJobFor(target)).toThrow(StaleConfirmError);
    end();
    await expect(r.controller.listFiles(0)).resolves.toEqual(expect.any(Array));
  });
});

describe('demo mode', () => {
  it('stands the demo EP in, answers reads from the fixture and refuses writes', async () => {
    const r = await rig([]);
    await r.controller.setMockMode(true);
    expect(state(r)).toMatchObject({
      isMockMode: true,
      isConnected: true,
      storageCapacity: 100,
      storageUsed: 60,
      storageFree: 40,
      sampleCount: 1,
    });
    expect(await r.controller.listFiles(872)).toHaveLength(1);
    expect(await r.controller.getFileMetadata(100_001)).toEqual({ name: 'kick' });
    await expect(r.controller.deleteFile(100_001)).rejects.toThrow(DemoDeviceWriteError);
    r.controller.disconnect();
    expect(state(r)).toMatchObject({ isMockMode: false, isConnected: false, storageUsed: null });
  });

  it('is refused while a real EP is connected', async () => {
    const r = await rig([{ name: 'EP-133', options: { model: 'EP-133' } }]);
    await vi.advanceTimersByTimeAsync(1_000);
    await r.controller.setMockMode(true);
    expect(state(r).isMockMode).toBe(false);
    expect(console.warn).toHaveBeenCalledWith(
      '[DeviceConnectionContext] Refusing to enable mock mode: a real device is connected',
    );
  });
});

describe('the background sample cache', () => {
  const pcm = (slot: number) =>
    Uint8Array.from({ length: 200 + slot }, (_, i) => (i + slot) & 0xff);
  let cache: SampleDataCache;

  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    cache = new SampleDataCache();
  });

  afterEach(async () => {
    vi.useRealTimers();
    await cache.close();
  });

  // The database answers on real turns, which the fake clock alone never gives.
  async function settled<T>(p: Promise<T>): Promise<T> {
    let done = false;
    const result = p.finally(() => (done = true));
    await advanceUntil(() => done, 10);
    return result;
  }

  async function cachedRig() {
    const r = await rig(
      [
        {
          name: 'EP-133',
          options: {
            model: 'EP-133',
            serial: 'K0007',
            sounds: [1, 2, 3].map((slot) => ({
              slot,
              pcm: pcm(slot),
              metadata: { name: `s${slot}` },
            })),
          },
        },
      ],
      memoryKeyValue(),
      () => {},
      { sampleCache: cache },
    );
    await vi.advanceTimersByTimeAsync(1_000);
    expect(state(r).isConnected).toBe(true);
    return r;
  }

  it('fills the cache once the EP has been idle, and answers cached samples', async () => {
    const r = await cachedRig();
    await advanceUntil(() => state(r).cacheSync.state === 'complete', 250);
    expect(state(r).cacheSync).toMatchObject({ cachedCount: 3, totalCount: 3, currentSlot: null });
    await advanceUntil(() => state(r).cacheStats.cachedCount === 3, 50);
    expect(state(r).cacheStats.cachedSlots).toEqual([1, 2, 3]);
    const row = await settled(r.controller.getCachedSample(2));
    expect(row?.data).toEqual(pcm(2));
    expect(row?.metadata).toMatchObject({ name: 's2' });

    r.controller.setDeviceDataAccess(false);
    expect(await settled(r.controller.getCachedSample(2))).toBeUndefined();
    r.controller.disconnect();
    expect(state(r).cacheSync.state).toBe('idle');
  });

  it('stays still while a page suppresses it and yields to foreground use', async () => {
    const r = await cachedRig();
    r.controller.suppressCacheSync();
    await advanceWithRealTurns(6_000, 250);
    expect(state(r).cacheSync.state).toBe('idle');
    expect(await settled(cache.stats('K0007'))).toMatchObject({ cachedCount: 0 });

    r.controller.unsuppressCacheSync();
    await advanceUntil(() => state(r).cacheSync.state === 'syncing', 50);
    // A page's read pauses the sync; it carries on only after three idle seconds.
    await settled(r.controller.getStorageInfo());
    expect(state(r).cacheSync.state).toBe('paused');
    await advanceWithRealTurns(2_000, 250);
    expect(state(r).cacheSync.state).toBe('paused');
    await advanceUntil(() => state(r).cacheSync.state === 'complete', 250);
    expect((await settled(cache.stats('K0007'))).cachedSlots).toEqual([1, 2, 3]);
  });

  it('reads the EP again when asked, unless a page holds the sync off', async () => {
    const r = await cachedRig();
    await advanceUntil(() => state(r).cacheSync.state === 'complete', 250);
    r.devices[0].sampler.setSound(2, pcm(40));
    const seen: string[] = [];
    r.controller.store.subscribe(() => seen.push(state(r).cacheSync.state));
    r.controller.suppressCacheSync();
    r.controller.forceCacheSync();
    await advanceWithRealTurns(2_000, 100);
    expect(seen).not.toContain('scanning');
    r.controller.unsuppressCacheSync();
    r.controller.forceCacheSync();
    await advanceUntil(() => seen.includes('scanning') && seen.at(-1) === 'complete', 50);
    const row = await settled(r.controller.getCachedSample(2));
    expect(row?.data).toEqual(pcm(40));
  });

  it('never runs for the demo EP', async () => {
    const r = await rig([], memoryKeyValue(), () => {}, { sampleCache: cache });
    await r.controller.setMockMode(true);
    await settled(r.controller.startCacheSync());
    await advanceWithRealTurns(5_000, 250);
    expect(state(r).cacheSync.state).toBe('idle');
    expect(await settled(r.controller.getCachedSample(1))).toBeUndefined();
  });
});
