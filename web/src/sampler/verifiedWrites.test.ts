// @vitest-environment node
// The promises of the one write path, kept through the connection controller the pages use and
// the flows built on it, against a simulated sampler that behaves as the samplers do: a write
// counts only once its slot read back as sent, a failed write names the old sample's Recycle Bin
// copy, reads that become copies match the device's crc, and caches never stand in for it.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryLibrary } from '../../test-support/library/memory/memoryLibrary';
import { memoryStorageAccess } from '../../test-support/memoryStorage';
import { projectArchive } from '../../test-support/projects/projectFixture';
import {
  SimulatedMidiAccess,
  SimulatedSampler,
  crc32,
  type SimulatedSamplerOptions,
} from '../../test-support/sampler';
import { encodeWav16, writeWav } from '../audio/wav';
import { parseBackupArchive } from '../deviceTools/backups/archive';
import type { BackupDeps } from '../deviceTools/backups/operationCore';
import { BackupOperations } from '../deviceTools/backups/operations';
import { slotDevice, moveSample, type SlotOpsDeps } from '../deviceTools/fileManager/slotMoves';
import { guardOverwrite, keepDeviceSample } from '../deviceTools/overwriteGuard';
import { createLibraryClient, type LibraryClient } from '../library/client';
import type { CaptureEntry } from '../library/types';
import { decodeProject } from '../projects/codec';
import { loadSet, prepareSetLoad, type SetLoadDeps } from '../projects/sets/load';
import type { LibraryProject, NewProject } from '../projects/store/types';
import { replaceSlot } from '../sampleEditor/send/replaceSlot';
import { uploadToSlot } from '../sampleEditor/send/uploadToSlot';
import { createDeviceSampleRestore, restoreDeviceOf } from './binRestore';
import { EPDeviceConnection } from './connection';
import { CounterTable } from './counters';
import { DeviceConnectionController } from './deviceConnectionController';
import { DeviceConnectionManager } from './deviceManager';
import { DevicePreferences } from './devicePreferences';
import { isZonesNotLandedError } from './errors';
import type { SampleWriteOptions } from './fileSystem';
import { setSessionLogSink } from './log';
import { MidiTransport } from './midiTransport';
import { resetSightingsForTests } from './profiles';
import { pushProject } from './projectTransfers';
import { SampleDataCache } from './sampleCache';
import { ZoneMemory, resetZoneMemoryForTests } from './zoneMemory';

const SERIAL = 'SIMV0001';

let lines: string[];
let cache: SampleDataCache;
let zones: ZoneMemory;
let controllers: DeviceConnectionController[] = [];

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  cache = new SampleDataCache();
  zones = new ZoneMemory({ access: memoryStorageAccess() });
  resetZoneMemoryForTests(zones);
  resetSightingsForTests();
  lines = [];
  setSessionLogSink((level, message) => lines.push(`${level} ${message}`));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(async () => {
  for (const c of controllers) c.dispose();
  controllers = [];
  await cache.close();
  resetZoneMemoryForTests(null);
  setSessionLogSink(null);
  vi.restoreAllMocks();
});

const tone = (bytes: number, seed: number) =>
  Uint8Array.from({ length: bytes }, (_, i) => (i * seed + 11 + (i >> 5)) & 0xff);

const wavOf = (pcm: Uint8Array, rate = 46_875, channels = 1) =>
  encodeWav16(new Int16Array(pcm.slice().buffer), rate, channels);

interface Rig {
  sampler: SimulatedSampler;
  controller: DeviceConnectionController;
  bin: LibraryClient;
  soundsFolder: number;
}

/** A controller connected to one simulated sampler, with a bin and the sample cache. */
async function rig(options: SimulatedSamplerOptions = {}): Promise<Rig> {
  const access = new SimulatedMidiAccess();
  const sampler = new SimulatedSampler({ deviceId: 0x21, serial: SERIAL, ...options });
  access.plug(sampler, { name: options.model ?? 'EP-133' });
  const store = new Map<string, string>();
  const controller = new DeviceConnectionController({
    manager: new DeviceConnectionManager({ requestMidiAccess: access.requestMIDIAccess }),
    newConnection: () =>
      new EPDeviceConnection({
        transport: new MidiTransport({ counters: new CounterTable(() => Date.now()) }),
      }),
    preferences: new DevicePreferences({
      getItem: (k) => store.get(k) ?? null,
      setItem: (k, v) => void store.set(k, v),
    }),
    sampleCache: cache,
  });
  controllers.push(controller);
  // The background sync would race the reads under test.
  controller.setDeviceDataAccess(false);
  await controller.start();
  await until(controller, () => controller.state.isConnected);
  const memory = createMemoryLibrary();
  const bin = createLibraryClient({ invoke: memory.invoke });
  await bin.registerKinds([{ id: 'ep:sample', label: 'Sample' }]);
  const root = await controller.listFiles(0);
  const soundsFolder = root.find((e) => e.name === 'sounds')!.nodeId;
  sampler.log.length = 0;
  return { sampler, controller, bin, soundsFolder };
}

function until(controller: DeviceConnectionController, reached: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    if (reached()) return resolve();
    const off = controller.store.subscribe(() => {
      if (!reached()) return;
      off();
      resolve();
    });
  });
}

const captures = async (bin: LibraryClient) =>
  Promise.all(
    ((await bin.recycleList()) as CaptureEntry[]).map(async (e) => ({
      slot: Number(e.capture.restoreTarget.slot),
      audio: await bin.readObject(e.capture.members[0].hash),
    })),
  );

/** The Sample Editor writing an edit back over a slot, the old sample kept in the bin first. */
function sendBack(r: Rig, slot: number, pcm: Uint8Array) {
  const target = r.controller.captureConfirmTarget();
  return replaceSlot(
    r.controller,
    {
      slot,
      sample: {
        wavData: wavOf(pcm),
        sampleName: 'Edit',
        metadata: { channels: 1, sampleRate: 46_875, format: 's16', bitDepth: 16 },
      },
      expectedSerial: SERIAL,
      target,
    },
    (items) =>
      guardOverwrite(
        SERIAL,
        items,
        {
          getFileMetadata: (n) => r.controller.getFileMetadata(n),
          downloadFile: (n) => r.controller.downloadFile(n),
          cache: null,
          provider: async () => r.bin,
        },
        undefined,
        { prompt: null },
      ),
  );
}

describe('a write over an occupied slot that does not land', () => {
  const OLD = tone(3_000, 3);
  const NEW = tone(2_000, 7);

  it.each([
    {
      case: 'a data page refused part way',
      fault: (s: SimulatedSampler) =>
        s.injectFault({ op: 'put-data', page: 1 }, { kind: 'refuse', text: 'invalid offset' }),
      says: 'The EP turned down part of the upload, so it stopped part way.',
      settingsSent: false,
    },
    {
      case: 'the EP filling up part way',
      // What it reports leaves room; what it has runs out on the second page.
      fault: (s: SimulatedSampler) => {
        s.unreportedUse = s.freeSpace + 1_500;
      },
      says: 'The EP turned down part of the upload, so it stopped part way.',
      settingsSent: false,
    },
    {
      case: 'the slot reading back other audio',
      // The end page is page 3: three pages of 881 bytes carry the 2,000.
      fault: (s: SimulatedSampler) =>
        s.after({ op: 'put-data', page: 3 }, () => s.setSound(905, tone(2_000, 9))),
      says: "Slot 905 didn't take the sample: the audio is different.",
      settingsSent: true,
    },
    {
      case: 'the slot keeping another name',
      fault: (s: SimulatedSampler) =>
        s.after({ op: 'metadata-set' }, () => s.changeSettings(905, { name: 'Stuck' })),
      says: "Slot 905 didn't take the sample: its name didn’t stay as sent.",
      settingsSent: true,
    },
  ])('fails, says so and names the bin copy: $case', async ({ fault, says, settingsSent }) => {
    const r = await rig();
    r.sampler.setSound(905, OLD, { name: 'Old' });
    await cache.put(SERIAL, 905, r.sampler.soundNode(905)!, OLD, { name: 'Old' }, crc32(OLD));
    fault(r.sampler);
    const error = (await sendBack(r, 905, NEW).catch((e: unknown) => e)) as Error;
    expect(error.message.startsWith(says)).toBe(true);
    expect(error.message.endsWith("Slot 905's old sample is in the Recycle Bin.")).toBe(true);
    // A write refused part way never goes on to put new settings over the old audio.
    expect(r.sampler.metadataWrites.length > 0).toBe(settingsSent);
    expect(await captures(r.bin)).toEqual([{ slot: 905, audio: OLD }]);
    // Whatever the slot holds now, the cache no longer vouches for it.
    expect(await cache.get(SERIAL, 905)).toBeUndefined();
  });

  it('caches what the slot read back once a write lands', async () => {
    const r = await rig();
    r.sampler.setSound(905, OLD, { name: 'Old' });
    expect(await sendBack(r, 905, NEW)).toMatchObject({ uploaded: true, keptOld: true });
    const row = await cache.get(SERIAL, 905);
    expect(row).toMatchObject({ checksum: crc32(NEW), metadataRead: 'full' });
    expect(row?.data).toEqual(NEW);
    expect(row?.metadata).toMatchObject({ name: 'Edit', crc: crc32(NEW) });
  });
});

describe('a sampler whose FILE_INIT reply names no chunk size', () => {
  it.each([
    { chunkSize: 1024, lands: true },
    { chunkSize: 512, lands: false },
  ])('with a chunk of $chunkSize: written in pages that fit, or not sent at all', async (c) => {
    const r = await rig({ shortFileInitReply: true, chunkSize: c.chunkSize });
    const pcm = tone(12_000, 5);
    const sent = uploadToSlot(r.controller, {
      wav: wavOf(pcm),
      sampleName: 'Loop',
      slot: 910,
      target: r.controller.captureConfirmTarget(),
    });
    if (c.lands) {
      await sent;
      expect(r.sampler.sound(910)?.pcm).toEqual(pcm);
    } else {
      await expect(sent).rejects.toThrow('The EP turned down part of the upload');
      expect(r.sampler.sound(910)).toBeUndefined();
    }
  });
});

describe('a sample kept in the bin from a connected EP', () => {
  it('names the unit by its model, not a bare "EP"', async () => {
    const r = await rig({ model: 'EP-1320' });
    const pcm = tone(2_000, 5);
    r.sampler.setSound(301, pcm, { name: 'Lute' });
    await keepDeviceSample(
      SERIAL,
      { slot: 301, nodeId: r.sampler.soundNode(301)!, expectedSize: pcm.length },
      {
        getFileMetadata: (n) => r.controller.getFileMetadata(n),
        downloadFile: (n) => r.controller.downloadFile(n),
        provider: async () => r.bin,
      },
    );
    const [entry] = (await r.bin.recycleList()) as CaptureEntry[];
    const devices = await r.bin.devicesList();
    expect(devices.find((d) => d.id === entry.capture.deviceInstanceId)?.name).toBe('EP-1320');
  });
});

describe('restoring a stereo sample from the bin', () => {
  it.each([
    { case: 'that takes any change', refuses: [] as string[] },
    { case: 'that turns down a later channel change', refuses: ['channels'] },
  ])('on an EP $case comes back with its settings', async ({ refuses }) => {
    const r = await rig({ refusesChangesTo: refuses });
    const stereo = tone(4_000, 13);
    r.sampler.setSound(5, stereo, { name: 'Wide', channels: 2, 'sound.pan': 4 });
    const node = r.sampler.soundNode(5)!;
    await keepDeviceSample(
      SERIAL,
      { slot: 5, nodeId: node, expectedSize: stereo.length },
      {
        getFileMetadata: (n) => r.controller.getFileMetadata(n),
        downloadFile: (n) => r.controller.downloadFile(n),
        provider: async () => r.bin,
      },
    );
    await r.controller.deleteFile(node);
    const notices: string[] = [];
    const service = createDeviceSampleRestore({
      client: async () => r.bin,
      device: restoreDeviceOf(r.controller),
      ui: {
        askOccupied: async () => 'overwrite',
        askOverwriteAnyway: async () => false,
        notify: (n) => notices.push(`${n.title}: ${n.message}`),
      },
    });
    await service.restoreSamples((await r.bin.recycleList()) as CaptureEntry[]);
    expect(notices).toEqual(['Sample Restored: Restored to slot 5.']);
    expect(r.sampler.sound(5)?.pcm).toEqual(stereo);
    expect(r.sampler.sound(5)?.metadata).toMatchObject({
      name: 'Wide',
      channels: 2,
      'sound.pan': 4,
    });
    expect(await r.bin.recycleList()).toEqual([]);
  });
});

describe('a read that does not match the device’s crc', () => {
  const SOUND = tone(3_000, 21);
  const damageNextRead = (s: SimulatedSampler) =>
    s.injectFault({ op: 'get-data', page: 1 }, { kind: 'corrupt' });

  it('keeps no copy and deletes nothing', async () => {
    const r = await rig();
    r.sampler.setSound(40, SOUND, { name: 'Snare' });
    damageNextRead(r.sampler);
    const kept = await keepDeviceSample(
      SERIAL,
      { slot: 40, nodeId: r.sampler.soundNode(40)!, expectedSize: SOUND.length },
      {
        getFileMetadata: (n) => r.controller.getFileMetadata(n),
        downloadFile: (n) => r.controller.downloadFile(n),
        cache: null,
        provider: async () => r.bin,
      },
    );
    expect(kept).toMatchObject({ ok: false, cause: 'corrupt' });
    expect(await r.bin.recycleList()).toEqual([]);
    expect(r.sampler.sound(40)?.pcm).toEqual(SOUND);
  });

  it('moves nothing: the source stays where it is', async () => {
    const r = await rig();
    r.sampler.setSound(40, SOUND, { name: 'Snare' });
    damageNextRead(r.sampler);
    const deps: SlotOpsDeps = {
      device: slotDevice(r.controller, r.soundsFolder),
      product: 'EP-133',
      keep: (item) =>
        keepDeviceSample(SERIAL, item, {
          getFileMetadata: (n) => r.controller.getFileMetadata(n),
          downloadFile: (n) => r.controller.downloadFile(n),
          cache: null,
          provider: async () => r.bin,
        }),
      restoreZones: async (m) => m,
      wait: async () => {},
      step: () => {},
    };
    const moved = await moveSample(
      deps,
      { slot: 40, nodeId: r.sampler.soundNode(40)!, size: SOUND.length, name: 'Snare' },
      41,
    );
    expect(moved.ok).toBe(false);
    expect(moved.message).toContain("Slot 40 wasn't moved because I couldn't save a recovery copy");
    expect(r.sampler.soundSlots()).toEqual([40]);
    expect(await r.bin.recycleList()).toEqual([]);
  });
});

describe('renaming a slot', () => {
  it('keeps a pan changed on the device since the list was read, in the slot and its cache', async () => {
    const r = await rig();
    const pcm = tone(1_000, 4);
    r.sampler.setSound(12, pcm, { name: 'Kick', 'sound.pan': 0 });
    const node = r.sampler.soundNode(12)!;
    await cache.put(SERIAL, 12, node, pcm, { name: 'Kick', 'sound.pan': 0 }, crc32(pcm));
    r.sampler.changeSettings(12, { 'sound.pan': 7 });
    await r.controller.renameSlot(node, 'Kick Two', { slot: 12 });
    expect(r.sampler.sound(12)?.metadata).toMatchObject({ name: 'Kick Two', 'sound.pan': 7 });
    expect((await cache.get(SERIAL, 12))?.metadata).toMatchObject({
      name: 'Kick Two',
      'sound.pan': 7,
    });
    const sent = r.sampler.metadataWrites.at(-1)!.metadata;
    expect(Object.keys(sent).sort()).toEqual(['channels', 'format', 'name', 'samplerate']);
  });
});

describe('conforming the rate', () => {
  it.each([
    {
      case: 'an EP-1320 that lists no rate range stores it at its native rate',
      formats: [{ type: 'pcm', formats: [{ 'samplerate.native': 46_875 }] }],
      rate: 46_875,
    },
    {
      case: 'a sampler that lists a range keeps a rate inside it',
      formats: [
        {
          type: 'pcm',
          formats: [{ 'samplerate.native': 46_875, 'samplerate.range': [8e3, 48e3] }],
        },
      ],
      rate: 44_100,
    },
  ])('a 44.1 kHz sample sent to $case', async ({ formats, rate }) => {
    const r = await rig({ model: 'EP-1320', soundFormats: formats });
    const frames = 4_410;
    await uploadToSlot(r.controller, {
      wav: wavOf(tone(frames * 2, 3), 44_100),
      sampleName: 'Tone',
      slot: 300,
      target: r.controller.captureConfirmTarget(),
    });
    const sound = r.sampler.sound(300)!;
    expect(sound.metadata.samplerate).toBe(rate);
    expect(sound.pcm.length).toBe(Math.round((frames * rate) / 44_100) * 2);
  });

  it('converts a 24-bit edit sent to an EP-1320 that lists no range, and declares it 24-bit', async () => {
    const r = await rig({
      model: 'EP-1320',
      soundFormats: [{ type: 'pcm', formats: [{ 'samplerate.native': 46_875 }] }],
    });
    const frames = 4_410;
    const wave = Float32Array.from({ length: frames }, (_, i) => 0.5 * Math.sin(i / 7));
    const wav = writeWav(
      { sampleRate: 44_100, frameCount: frames, channels: [wave] },
      { bitDepth: 24 },
    );
    await uploadToSlot(r.controller, {
      wav,
      sampleName: 'Edit',
      slot: 301,
      target: r.controller.captureConfirmTarget(),
    });
    const sound = r.sampler.sound(301)!;
    const stored = Math.round((frames * 46_875) / 44_100);
    expect(sound.metadata).toMatchObject({ samplerate: 46_875, format: 's24' });
    expect(sound.pcm.length).toBe(stored * 3);
    // The same wave at the new rate, not 24-bit bytes read as 16-bit ones.
    const at = 1_000;
    const v =
      ((sound.pcm[at * 3] | (sound.pcm[at * 3 + 1] << 8) | (sound.pcm[at * 3 + 2] << 16)) << 8) >>
      8;
    expect(v / 8_388_608).toBeCloseTo(0.5 * Math.sin((at * 44_100) / 46_875 / 7), 2);
  });
});

describe('a multisample’s zones', () => {
  const regions = [
    {
      'sample.start': 0,
      'sample.end': 500,
      'sample.lokey': 0,
      'sample.hikey': 59,
      'sound.rootnote': 48,
      'sound.loopstart': -1,
      'sound.loopend': -1,
    },
    {
      'sample.start': 500,
      'sample.end': 1_000,
      'sample.lokey': 60,
      'sample.hikey': 127,
      'sound.rootnote': 72,
      'sound.loopstart': -1,
      'sound.loopend': -1,
    },
  ];
  const multi = {
    name: 'Keys',
    channels: 1,
    samplerate: 46_875,
    'sample.mode': 'multi',
    'sound.playmode': 'key',
    'envelope.release': 15,
    regions,
  };

  it.each([
    { case: 'land', ignored: 0 },
    { case: 'never land', ignored: Infinity },
  ])('that $case: remembered, or ZonesNotLandedError', async ({ ignored }) => {
    const r = await rig({ model: 'EP-40' });
    r.sampler.zoneWritesIgnored = ignored;
    const pcm = tone(2_000, 17);
    const sent = r.controller.uploadRawFile(
      pcm,
      'Keys',
      r.soundsFolder,
      950,
      undefined,
      false,
      multi,
      { slot: 950, intent: 'new-upload' },
    );
    if (ignored === 0) {
      await sent;
      // The device never sends them back: only the zone memory has them.
      expect(await r.controller.getFileMetadata(r.sampler.soundNode(950)!)).not.toHaveProperty(
        'regions',
      );
      expect(await zones.zonesForPcm(pcm)).toEqual(regions);
    } else {
      const error = await sent.catch((e: unknown) => e);
      expect(isZonesNotLandedError(error)).toBe(true);
      expect(await zones.zonesForPcm(pcm)).toBeUndefined();
    }
  });
});

describe('two backups with a rename and a re-record between them', () => {
  it('the second holds the device’s current sound', async () => {
    const r = await rig();
    const first = tone(2_000, 3);
    r.sampler.setSound(7, first, { name: 'Take One', 'sound.pitch': 0 });
    const saved: Uint8Array[] = [];
    const deps: BackupDeps = {
      device: () => r.controller,
      identity: () => ({ model: 'EP-133', serial: SERIAL }),
      beginDeviceJob: () => () => {},
      cache,
      zones: { zonesForMetadata: async () => undefined },
      saveBackup: null,
      saveFile: async (data) => {
        saved.push(data);
        return { result: 'saved', path: '/out/backup.pak' };
      },
      notify: () => {},
      track: () => {},
      trackError: () => {},
      appVersion: () => '1.0.0',
    };
    const ops = new BackupOperations(deps);
    expect(await ops.backupDevice()).toBe(true);
    // Renamed, re-pitched and recorded again at the same length on the device.
    const second = tone(2_000, 5);
    r.sampler.setSound(7, second, { name: 'Take Two', 'sound.pitch': 3 });
    expect(await ops.backupDevice()).toBe(true);
    const sample = parseBackupArchive(saved[1]).samples.get(7)!;
    expect(sample.data).toEqual(second);
    expect(sample.metadata).toMatchObject({ name: 'Take Two', 'sound.pitch': 3 });
  });
});

describe('pushing a project', () => {
  const wav = (pcm: Uint8Array) => wavOf(pcm);

  async function push(r: Rig, project: Parameters<typeof pushProject>[0], slot = 1) {
    return r.controller.withExclusiveDeviceSession((session) =>
      pushProject(project, slot, session, {
        model: r.controller.state.currentDevice?.product ?? null,
        wait: async () => {},
      }),
    );
  }

  it('to an EP-1320 leaves the factory sounds it uses where they are', async () => {
    const factory = tone(1_200, 29);
    const r = await rig({
      model: 'EP-1320',
      sounds: [{ slot: 5, pcm: factory, metadata: { name: 'factory kick' } }],
    });
    const tar = projectArchive({ pads: { a: [[1, 5]] } });
    await push(r, {
      name: 'Beat',
      tarData: tar,
      samples: [{ soundId: 5, wavData: wav(factory), name: 'factory kick' }],
    });
    expect(r.sampler.soundSlots()).toEqual([5]);
    expect(decodeProject(r.sampler.project(1), 'P01').groups.a[0].soundId).toBe(5);
  });

  it('follows a sound the device put in another slot, pads included', async () => {
    const r = await rig({ model: 'EP-133' });
    r.sampler.uploadLandsAt = (asked) => (asked === 901 ? 955 : null);
    const pcm = tone(900, 31);
    await push(r, {
      name: 'Beat',
      tarData: projectArchive({ pads: { a: [[1, 901]] } }),
      samples: [{ soundId: 901, wavData: wav(pcm), name: 'snare' }],
    });
    expect(r.sampler.sound(955)?.pcm).toEqual(pcm);
    expect(decodeProject(r.sampler.project(1), 'P01').groups.a[0].soundId).toBe(955);
  });

  it.each([
    {
      case: 'a slot that reads back empty',
      fault: (s: SimulatedSampler) => s.setProject(1, new Uint8Array(0)),
      says: 'The device returned no data for slot P01, so nothing was written to it.',
    },
    {
      case: 'a slot that cannot be read',
      fault: (s: SimulatedSampler) =>
        s.injectFault({ op: 'get-init', node: s.projectNodes[1] }, { kind: 'refuse', text: 'x' }),
      says: 'Could not read the project in slot P01, so nothing was written to the device. Reconnect and try again.',
    },
  ])('over $case writes nothing', async ({ fault, says }) => {
    const r = await rig();
    fault(r.sampler);
    const before = r.sampler.project(1);
    await expect(
      push(r, {
        name: 'Beat',
        tarData: projectArchive({ pads: { a: [[1, 901]] } }),
        samples: [{ soundId: 901, wavData: wav(tone(500, 3)), name: 'hat' }],
      }),
    ).rejects.toThrow(says);
    expect(r.sampler.log.some((l) => l.op === 'put-init')).toBe(false);
    expect(r.sampler.project(1)).toEqual(before);
  });
});

describe('loading a set without a backup', () => {
  it('keeps each project it replaces in the Recycle Bin', async () => {
    const onDevice = { 1: projectArchive({ bpm: 90 }), 2: projectArchive({ bpm: 95 }) };
    const r = await rig({ model: 'EP-40', projects: onDevice });
    const member = (id: string, bpm: number): LibraryProject => ({
      id,
      name: `Song ${id}`,
      tags: ['EP-40'],
      groups: [],
      createdAt: 0,
      modifiedAt: 0,
      tarData: projectArchive({ bpm, pads: { a: [[1, 1]] } }),
      samples: [],
      sourceDeviceModel: 'EP-40',
    });
    const members = [member('a', 100), member('b', 110)];
    const replaced: { name: string; slot: string; tarData: Uint8Array }[] = [];
    const deps: SetLoadDeps = {
      library: {
        get: async (id) => members.find((m) => m.id === id),
        add: async (p: NewProject) => ({ ...p, id: 'x', createdAt: 0, modifiedAt: 0 }) as never,
      },
      connected: { product: 'EP-40', serial: SERIAL },
      device: r.controller,
      admit: (bytes) => r.controller.admitDeviceWrite(bytes),
      hold: (run, signal) => r.controller.withExclusiveDeviceSession((s) => run(s), signal),
      keepReplacedProject: async (p, slot) => {
        replaced.push({ name: p.name, slot, tarData: p.tarData });
      },
      wait: async () => {},
    };
    const set = { id: 's', name: 'Gig', projectIds: ['a', 'b'], createdAt: 0, modifiedAt: 0 };
    const prepared = await prepareSetLoad(set, deps);
    if (!prepared.ok) throw new Error(prepared.message);
    const out = await loadSet(prepared.load, { safety: 'none' }, deps);
    expect(out.ok).toBe(true);
    expect(replaced).toEqual([
      { name: 'P01, replaced by Song a', slot: 'P01', tarData: onDevice[1] },
      { name: 'P02, replaced by Song b', slot: 'P02', tarData: onDevice[2] },
    ]);
  });
});

describe('the write options a caller gets back', () => {
  it('name the node the device wrote and the slot it read back at', async () => {
    const r = await rig();
    const options: SampleWriteOptions = { slot: 920, intent: 'new-upload' };
    const node = await r.controller.uploadRawFile(
      tone(700, 2),
      'Hat',
      r.soundsFolder,
      920,
      undefined,
      false,
      { name: 'Hat', channels: 1, samplerate: 46_875 },
      options,
    );
    expect(node).toBe(r.sampler.soundNode(920));
    expect(options.written).toMatchObject({ nodeId: node, slot: 920, size: 700 });
    expect(lines).toContain(`info [Device] Slot 920 read back as sent (fileId=${node})`);
  });
});
