// @vitest-environment node
// Keeping a device sound in the Recycle Bin before it is replaced: against the simulated sampler
// and the in-memory library, with the order of device writes and library calls checked.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryStorageAccess } from '../../test-support/memoryStorage';
import { plugSimulatedSampler, type SimulatedSetup } from '../../test-support/sampler';
import { createLibraryClient, type LibraryClient } from '../library/client';
import { createMemoryLibrary } from '../../test-support/library/memory/memoryLibrary';
import type { CaptureEntry } from '../library/types';
import { crc32 } from '../platform/hash';
import {
  BIN_NOT_AVAILABLE,
  captureName,
  keepApprovedConflicts,
  readSoundForBin,
  replaceDeviceSound,
  type BinProvider,
} from './binCapture';
import { EPDeviceConnection } from './connection';
import { setSessionLogSink } from './log';
import { resetSightingsForTests } from './profiles';
import { RefusalStats } from './refusalStats';
import { SampleDataCache } from './sampleCache';
import { SoundTransfers } from './soundTransfers';
import { ZoneMemory } from './zoneMemory';
import { connectSimulatedSampler } from '../../test-support/device/samplerConnection';

const SERIAL = 'SIMEP1330001';
const audio = (bytes: number, seed: number) =>
  Uint8Array.from({ length: bytes }, (_, i) => (i * 13 + seed * 101) & 0xff);
const OLD = audio(3000, 1);
const NEW = audio(3000, 2);

interface Rig extends SimulatedSetup {
  connection: EPDeviceConnection;
  transfers: SoundTransfers;
  client: LibraryClient;
  provider: BinProvider;
  timeline: string[];
}

let cache: SampleDataCache;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  setSessionLogSink(() => {});
  resetSightingsForTests();
  globalThis.indexedDB = new IDBFactory();
  cache = new SampleDataCache();
});

afterEach(async () => {
  await cache.close();
  setSessionLogSink(null);
  vi.useRealTimers();
});

async function rig(): Promise<Rig> {
  const setup = plugSimulatedSampler({ model: 'EP-133', serial: SERIAL });
  setup.sampler.setSound(905, OLD, { name: 'Old/Kick\u0007' });
  const connection = await connectSimulatedSampler(setup);
  const timeline: string[] = [];
  const memory = createMemoryLibrary();
  const client = createLibraryClient({
    invoke: (command, payload) => {
      timeline.push(`library ${command.replace(/^.*\|/, '')}`);
      return memory.invoke(command, payload);
    },
    listen: memory.listen,
  });
  await client.registerKinds([{ id: 'ep:sample', label: 'Sample' }]);
  timeline.length = 0;
  const transfers = new SoundTransfers({
    fs: connection.fileSystem,
    product: () => 'EP-133',
    zones: new ZoneMemory({ access: memoryStorageAccess() }),
    stats: new RefusalStats(),
    addConversion: () => {},
    addSettingsChange: () => {},
  });
  for (const op of ['put-init', 'get-init'] as const)
    for (let i = 0; i < 10; i++)
      setup.sampler.after({ op, skip: i }, () => timeline.push(`device ${op}`));
  setup.sampler.log.length = 0;
  return { ...setup, connection, transfers, client, provider: async () => client, timeline };
}

async function capturedAudio(client: LibraryClient): Promise<Uint8Array[]> {
  const entries = (await client.recycleList()) as CaptureEntry[];
  return Promise.all(entries.map((e) => client.readObject(e.capture.members[0].hash)));
}

describe('replacing a slot', () => {
  it('puts the old sound in the bin before the new one is written', async () => {
    const r = await rig();
    await replaceDeviceSound(
      r.connection,
      SERIAL,
      { slot: 905, nodeId: r.sampler.soundNode(905)!, expectedSize: OLD.length },
      () =>
        r.transfers.uploadRawFile(
          NEW,
          'New',
          r.sampler.soundsNode,
          905,
          undefined,
          false,
          {
            name: 'New',
            channels: 1,
            samplerate: 46_875,
          },
          { slot: 905, intent: 'new-upload' },
        ),
      { provider: r.provider },
    );
    expect(r.timeline).toEqual([
      'device get-init',
      'library device_sighted',
      'library stage_bytes',
      'library recycle_capture',
      'device put-init',
    ]);
    expect(r.sampler.sound(905)!.pcm).toEqual(NEW);
    const [entry] = (await r.client.recycleList()) as CaptureEntry[];
    expect(entry).toMatchObject({
      kind: 'ep:sample',
      name: 'Old-Kick',
      type: 'device-capture',
      capture: {
        restoreTarget: { slot: '905' },
        members: [{ path: '905.pcm', role: 'audio', bytes: OLD.length }],
        metadata: {
          serial: SERIAL,
          slot: 905,
          nodeId: r.sampler.soundNode(905),
          deviceName: 'Old/Kick\u0007',
          device: { crc: crc32(OLD), name: 'Old/Kick\u0007' },
        },
      },
    });
    expect(await capturedAudio(r.client)).toEqual([OLD]);
  });

  it('writes nothing when there is no bin to keep the old sound in', async () => {
    const r = await rig();
    const write = vi.fn();
    await expect(
      replaceDeviceSound(
        r.connection,
        SERIAL,
        { slot: 905, nodeId: r.sampler.soundNode(905)! },
        write,
        {
          provider: async () => undefined,
        },
      ),
    ).rejects.toThrow(BIN_NOT_AVAILABLE);
    expect(write).not.toHaveBeenCalled();
    expect(r.sampler.sound(905)!.pcm).toEqual(OLD);
  });

  it('keeps nothing of a sound that changed while it was read', async () => {
    const r = await rig();
    r.sampler.after({ op: 'get-data', page: 0 }, () => r.sampler.setSound(905, NEW));
    const write = vi.fn();
    await expect(
      replaceDeviceSound(
        r.connection,
        SERIAL,
        { slot: 905, nodeId: r.sampler.soundNode(905)! },
        write,
        {
          provider: r.provider,
        },
      ),
    ).rejects.toMatchObject({
      reason: 'changed',
      message: 'The sample changed while it was being read.',
    });
    expect(write).not.toHaveBeenCalled();
    expect(await r.client.recycleList()).toEqual([]);
  });
});

describe('the copy taken from the sample cache', () => {
  it('is the device’s audio, never a cached copy of the same size without a checksum', async () => {
    const r = await rig();
    // An earlier sound of the same size, cached before checksums were kept.
    await cache.put(SERIAL, 905, r.sampler.soundNode(905)!, NEW, { name: 'Earlier' }, undefined);
    const read = await readSoundForBin(
      r.connection,
      SERIAL,
      { slot: 905, nodeId: r.sampler.soundNode(905)!, expectedSize: OLD.length },
      cache,
    );
    expect(read.fromCache).toBe(false);
    expect(read.data).toEqual(OLD);
    expect(r.sampler.log.some((l) => l.op === 'get-init')).toBe(true);
  });

  it('is taken from the cache when its audio matches the device’s crc', async () => {
    const r = await rig();
    await cache.put(SERIAL, 905, r.sampler.soundNode(905)!, OLD, { name: 'Old' }, crc32(OLD));
    const read = await readSoundForBin(
      r.connection,
      SERIAL,
      { slot: 905, nodeId: r.sampler.soundNode(905)!, expectedSize: OLD.length },
      cache,
    );
    expect(read).toMatchObject({ fromCache: true, data: OLD });
    expect(r.sampler.log.map((l) => l.op)).toEqual(['metadata-get']);
  });
});

describe('a project push over approved slots', () => {
  it('keeps the approved slots in the bin before anything is written', async () => {
    const r = await rig();
    r.sampler.setSound(906, NEW, { name: 'Snare' });
    r.sampler.setSound(907, audio(500, 3), { name: 'Hat' });
    const conflicts = [
      { slot: 905, nodeId: r.sampler.soundNode(905)!, size: OLD.length, deviceName: 'Kick' },
      { slot: 906, nodeId: r.sampler.soundNode(906)!, size: NEW.length, deviceName: 'Snare' },
      { slot: 907, nodeId: r.sampler.soundNode(907)!, size: 500, deviceName: 'Hat' },
    ];
    const kept = await keepApprovedConflicts(r.connection, SERIAL, conflicts, [905, 907], {
      provider: r.provider,
    });
    expect(kept.map((k) => k.slot)).toEqual([905, 907]);
    expect(((await r.client.recycleList()) as CaptureEntry[]).map((e) => e.name).sort()).toEqual([
      'Hat',
      'Kick',
    ]);
  });

  it('takes its copies out again when one slot cannot be kept', async () => {
    const r = await rig();
    r.sampler.setSound(906, NEW, { name: 'Snare' });
    r.sampler.after({ op: 'get-data', page: 0, skip: 1 }, () => r.sampler.setSound(906, OLD));
    const conflicts = [
      { slot: 905, nodeId: r.sampler.soundNode(905)!, size: OLD.length },
      { slot: 906, nodeId: r.sampler.soundNode(906)!, size: NEW.length },
    ];
    await expect(
      keepApprovedConflicts(r.connection, SERIAL, conflicts, [905, 906], { provider: r.provider }),
    ).rejects.toMatchObject({ reason: 'changed' });
    expect(await r.client.recycleList()).toEqual([]);
  });
});

it.each([
  ['Kick/Snare\\Hat', 3, 'Kick-Snare-Hat'],
  ['\u0001\u001f\u007f', 12, 'Slot 12'],
  ['   ', 4, 'Slot 4'],
  [undefined, 9, 'Slot 9'],
])('a capture of %j in slot %d is named %j', (name, slot, expected) => {
  expect(captureName(name, slot)).toBe(expected);
});
