// The header's sample count follows the device through the backup page's operations: a restore
// that adds samples and a factory reset that deletes them are both re-read when they end, and
// the reset's confirmation counts what the device holds when it asks.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { SimulatedMidiAccess, SimulatedSampler } from '../../../test-support/sampler';
import { createBackupArchive } from '../../deviceTools/backups/archive';
import { EPDeviceConnection } from '../../sampler/connection';
import { CounterTable } from '../../sampler/counters';
import { DeviceConnectionController } from '../../sampler/deviceConnectionController';
import { DeviceConnectionManager } from '../../sampler/deviceManager';
import { DevicePreferences } from '../../sampler/devicePreferences';
import { MidiTransport } from '../../sampler/midiTransport';
import { createBackupOperations } from './BackupProvider';

let controller: DeviceConnectionController | null = null;
beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  controller?.dispose();
  controller = null;
  vi.restoreAllMocks();
});

const pcm = (slot: number) => Uint8Array.from({ length: 96 }, (_, i) => (i * slot + 3) & 0xff);

function until(c: DeviceConnectionController, reached: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    if (reached()) return resolve();
    const off = c.store.subscribe(() => {
      if (!reached()) return;
      off();
      resolve();
    });
  });
}

it('re-reads the count after a Smart Restore and after a Factory Reset, and confirms what is there', async () => {
  // An EP-133 with five samples and only projects 01 and 02.
  const sampler = new SimulatedSampler({
    model: 'EP-133',
    deviceId: 0x21,
    serial: 'K0042',
    projectFolders: [1, 2],
    sounds: [1, 2, 3, 4, 5].map((slot) => ({
      slot,
      pcm: pcm(slot),
      metadata: { name: `s${slot}` },
    })),
  });
  const access = new SimulatedMidiAccess();
  access.plug(sampler, { name: 'EP-133' });
  const store = new Map<string, string>();
  const c = new DeviceConnectionController({
    manager: new DeviceConnectionManager({ requestMidiAccess: access.requestMIDIAccess }),
    newConnection: () =>
      new EPDeviceConnection({
        transport: new MidiTransport({ counters: new CounterTable(() => Date.now()) }),
      }),
    preferences: new DevicePreferences({
      getItem: (k) => store.get(k) ?? null,
      setItem: (k, v) => void store.set(k, v),
    }),
  });
  controller = c;
  c.setDeviceDataAccess(false);
  await c.start();
  await until(c, () => c.state.isConnected && c.state.sampleCount === 5);
  const ops = createBackupOperations(c);

  // A backup holding two samples in free slots.
  const backup = createBackupArchive({
    type: 'full',
    deviceModel: 'EP-133',
    deviceVersion: '1.4.1',
    samples: [10, 11].map((slot) => ({
      slot,
      filename: `0${slot}.pcm`,
      data: pcm(slot),
      metadata: { name: `b${slot}` },
    })),
  });
  await ops.restore.loadBackupFile({ name: 'two.pak', data: backup }, 'full');
  const outcome = await ops.restore.executeRestore({});
  expect(outcome).toBe('completed');
  expect(sampler.soundSlots()).toEqual([1, 2, 3, 4, 5, 10, 11]);
  await until(c, () => c.state.sampleCount === 7);

  // The confirmation counts the device as it is now, not the count it was opened with.
  expect(await ops.deletableCount()).toBe(7);
  expect(await ops.performFactoryReset()).toBe(true);
  expect(ops.state.error).toBeNull();
  expect(sampler.soundSlots()).toEqual([]);
  await until(c, () => c.state.sampleCount === 0);
  expect(await ops.deletableCount()).toBe(0);
});
