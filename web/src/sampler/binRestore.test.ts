// @vitest-environment node
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createMemoryLibrary } from '../../test-support/library/memory/memoryLibrary';
import { plugSimulatedSampler, type SimulatedSamplerOptions } from '../../test-support/sampler';
import { createLibraryClient, type LibraryClient } from '../library/client';
import type { CaptureEntry } from '../library/types';
import { captureDeviceSound } from './binCapture';
import {
  createDeviceSampleRestore,
  restoredMetadata,
  type RestoreDevice,
  type RestoreUi,
  type SlotAnswer,
} from './binRestore';
import { setSessionLogSink } from './log';
import { resetSightingsForTests } from './profiles';
import { connectSimulatedSampler } from '../../test-support/device/samplerConnection';

let lines: string[];
beforeEach(() => {
  lines = [];
  setSessionLogSink((level, message) => lines.push(`${level} ${message}`));
  resetSightingsForTests();
  globalThis.indexedDB = new IDBFactory();
});
afterEach(() => setSessionLogSink(null));

const pcm = (n: number, seed: number) =>
  Uint8Array.from({ length: n }, (_, i) => (i * seed + 3) & 0xff);

interface Rig {
  client: LibraryClient;
  sampler: ReturnType<typeof plugSimulatedSampler>['sampler'];
  device: RestoreDevice;
  notices: { title: string; message: string }[];
  asked: { slot: number; occupant: string; nextFree: number | null }[];
  answer: SlotAnswer;
  capture(
    slot: number,
    audio: Uint8Array,
    options?: { serial?: string; name?: string },
  ): Promise<string>;
  service: ReturnType<typeof createDeviceSampleRestore>;
  connected: { serial: string; product: string } | null;
}

async function rig(options: SimulatedSamplerOptions & { serial: string }): Promise<Rig> {
  const setup = plugSimulatedSampler({ deviceId: 0x21, ...options });
  const connection = await connectSimulatedSampler(setup);
  const memory = createMemoryLibrary();
  const client = createLibraryClient({ invoke: memory.invoke });
  await client.registerKinds([{ id: 'ep:sample', label: 'Sample' }]);
  const r = {
    client,
    sampler: setup.sampler,
    notices: [],
    asked: [],
    answer: 'overwrite',
    connected: { serial: options.serial, product: options.model ?? 'EP-133' },
  } as unknown as Rig;
  r.device = {
    connected: () => r.connected,
    withJob: (fn) => fn(),
    listFiles: (n) => connection.listAllFiles(n),
    downloadFile: (n) => connection.downloadFile(n),
    getFileMetadata: (n) => connection.getFileMetadata(n),
    uploadRawFile: (...a) => connection.uploadRawFile(...a),
    onChange: () => () => {},
  };
  const ui: RestoreUi = {
    askOccupied: async (q) => {
      r.asked.push(q);
      return r.answer;
    },
    askOverwriteAnyway: async () => true,
    notify: (n) => r.notices.push({ title: n.title, message: n.message }),
  };
  r.service = createDeviceSampleRestore({ client: async () => client, device: r.device, ui });
  r.capture = (slot, audio, o = {}) =>
    captureDeviceSound(
      {
        serial: o.serial ?? options.serial,
        slot,
        nodeId: slot,
        name: o.name ?? `sound ${slot}`,
        pcm: audio,
        deviceMetadata: { name: o.name ?? `sound ${slot}`, channels: 1, samplerate: 46875, crc: 1 },
      },
      async () => client,
    );
  return r;
}

async function entries(client: LibraryClient): Promise<CaptureEntry[]> {
  return (await client.recycleList()) as CaptureEntry[];
}

describe('restoring a sample to its EP', () => {
  it('keeps the occupant of its slot, writes, reads back and takes the capture out of the bin', async () => {
    const r = await rig({ model: 'EP-133', serial: 'K1' });
    const old = pcm(500, 7);
    r.sampler.setSound(905, old, { name: 'occupant' });
    const audio = pcm(800, 3);
    const id = await r.capture(905, audio, { name: 'my loop' });
    await r.service.restoreSamples((await entries(r.client)).filter((e) => e.id === id));

    expect(r.asked).toEqual([{ slot: 905, occupant: 'occupant', nextFree: 900 }]);
    expect(r.sampler.sound(905)?.pcm).toEqual(audio);
    expect(r.sampler.sound(905)?.metadata).toMatchObject({ name: 'my loop', channels: 1 });
    const left = await entries(r.client);
    expect(left.map((e) => e.id)).not.toContain(id);
    // The occupant went into the bin and is the op's recovery copy.
    expect(left).toHaveLength(1);
    expect(await r.client.readObject(left[0].capture.members[0].hash)).toEqual(old);
    const op = (await r.client.journalList(false)).find((o) => o.kind === 'device-restore')!;
    expect(op).toMatchObject({
      kind: 'device-restore',
      state: 'committed',
      destructive: true,
      recoveryEntryId: left[0].id,
      target: { slot: '905' },
      detail: { from: 905, fromRom: false, replacing: true },
    });
    expect(r.notices).toEqual([{ title: 'Sample Restored', message: 'Restored to slot 905.' }]);
  });

  it('sends the second of two samples from one slot to the next free slot of its group', async () => {
    const r = await rig({ model: 'EP-133', serial: 'K1' });
    r.sampler.setSound(100, pcm(100, 1), { name: 'snare' });
    const a = await r.capture(101, pcm(300, 2));
    const b = await r.capture(101, pcm(300, 5));
    await r.service.restoreSamples((await entries(r.client)).filter((e) => [a, b].includes(e.id)));
    expect(r.sampler.sound(101)).toBeTruthy();
    expect(r.sampler.sound(102)).toBeTruthy();
    expect(r.asked).toEqual([]);
    expect(r.notices).toEqual([{ title: 'Samples Restored', message: 'Restored to 2 slots.' }]);
  });

  it('moves a sample from an EP-1320 factory ROM slot to the first free user slot', async () => {
    const r = await rig({ model: 'EP-1320', serial: 'M1' });
    const id = await r.capture(12, pcm(300, 4));
    await r.service.restoreSamples((await entries(r.client)).filter((e) => e.id === id));
    expect(r.sampler.sound(221)).toBeTruthy();
    expect(r.notices).toEqual([
      {
        title: 'Sample Restored',
        message: 'Restored to slot 221. Factory ROM slots went to the first empty user slot.',
      },
    ]);
  });

  it('fails the op and keeps the capture when the read-back differs in one byte', async () => {
    const r = await rig({ model: 'EP-133', serial: 'K1' });
    const audio = pcm(400, 9);
    const id = await r.capture(950, audio);
    // The slot ends up holding other bytes than were sent.
    const damaged = audio.slice();
    damaged[10] ^= 1;
    r.sampler.after({ op: 'put-data', page: 1 }, () =>
      r.sampler.setSound(950, damaged, { name: 'sound 950' }),
    );
    await r.service.restoreSamples((await entries(r.client)).filter((e) => e.id === id));
    const text =
      'The EP didn’t confirm the restore (the audio is different), so it stays in the bin.';
    expect(r.notices).toEqual([{ title: 'Not Restored', message: text }]);
    expect((await entries(r.client)).map((e) => e.id)).toContain(id);
    const op = (await r.client.journalList(false)).find((o) => o.kind === 'device-restore')!;
    expect(op).toMatchObject({ state: 'recovery-required', error: 'the audio is different' });
    expect(await r.service.checkInterrupted(op)).toBe('not-there');

    // "Check the EP" finds the right audio and settings after all and settles it.
    r.sampler.setSound(950, audio, { name: 'sound 950' });
    expect(await r.service.checkInterrupted(op)).toBe('finished');
    expect((await entries(r.client)).map((e) => e.id)).not.toContain(id);
  });

  it('answers "settled" for an interrupted restore another window settled', async () => {
    const r = await rig({ model: 'EP-133', serial: 'K1' });
    const id = await r.capture(950, pcm(400, 9));
    r.device.uploadRawFile = async () => {
      throw new Error('Request timed out after 60000ms');
    };
    await r.service.restoreSamples((await entries(r.client)).filter((e) => e.id === id));
    const op = (await r.client.journalList(false)).find((o) => o.kind === 'device-restore')!;
    expect(op.state).toBe('recovery-required');
    await r.client.journalResolve(op.id, 'interrupted');
    expect(await r.service.checkInterrupted(op)).toBe('settled');
    expect((await entries(r.client)).map((e) => e.id)).toContain(id);
  });

  it('refuses samples it cannot put back, with the reason texts', async () => {
    const r = await rig({ model: 'EP-133', serial: 'K1' });
    const other = await r.capture(3, pcm(100, 1), { serial: 'ELSE' });
    await r.service.restoreSamples((await entries(r.client)).filter((e) => e.id === other));
    expect(r.notices).toEqual([
      {
        title: 'Not Restored',
        message: 'This sample came from another EP. Connect that EP to restore it.',
      },
    ]);
    const [entry] = await entries(r.client);
    const names = new Map([[entry.capture.deviceInstanceId, 'EP-133']]);
    expect(r.service.restoreOffReason(entry, names)).toBe(
      'This came from a different EP\u2011133. Connect it to restore.',
    );
    r.connected = null;
    expect(r.service.restoreOffReason(entry, names)).toBe('Connect your EP\u2011133 to restore.');
  });

  it('writes back the captured settings without what the device computes', () => {
    const entry = {
      name: 'entry name',
      capture: {
        metadata: {
          serial: 'K1',
          deviceName: 'a very long sample name',
          device: {
            crc: 5,
            duration: 1,
            type: 'x',
            'sound.loopstart': 1,
            'sound.loopend': 2,
            'sound.pan': 3,
          },
        },
      },
    } as unknown as CaptureEntry;
    expect(restoredMetadata(entry)).toEqual({
      'sound.pan': 3,
      name: 'a very long samp',
      channels: 1,
      samplerate: 44_100,
      format: 's16',
    });
  });
});
