// @vitest-environment node
// Repairing multisamples on a simulated EP-40: only a slot still holding the sound the scan saw
// gets its zones back.
import { afterEach, describe, expect, it } from 'vitest';
import { crc32, plugSimulatedSampler } from '../../../test-support/sampler';
import { EPDeviceConnection } from '../../sampler/connection';
import { samplePolicyHooks } from '../../sampler/writeGuard';
import { audioKey, type Zone } from '../../sampler/zoneMemory';
import {
  repairSlots,
  scanForRepairs,
  type RepairDevice,
  type RepairZoneMap,
} from './repairMultisamples';
import { connectSimulatedSampler } from '../../../test-support/device/samplerConnection';

let connections: EPDeviceConnection[] = [];
afterEach(() => {
  for (const c of connections) c.disconnect?.();
  connections = [];
});

const pcm = (seed: number) => Uint8Array.from({ length: 4_000 }, (_, i) => (i * seed) & 0xff);
const zones = (n: number): Zone[] =>
  Array.from({ length: n }, (_, i) => ({
    'sample.start': i * 100,
    'sample.end': i * 100 + 99,
    'sample.lokey': 40 + i * 10,
    'sample.hikey': 49 + i * 10,
    'sound.rootnote': 45 + i * 10,
  }));

async function rig() {
  const setup = plugSimulatedSampler({
    model: 'EP-40',
    serial: 'R1',
    sounds: [901, 902, 903, 904].map((slot) => ({
      slot,
      pcm: pcm(slot - 900),
      metadata: { name: `m${slot}`, 'sample.mode': 'single' },
    })),
  });
  const connection = await connectSimulatedSampler(
    setup,
    samplePolicyHooks({ addToNotice: () => {} }),
  );
  connections.push(connection);
  const device: RepairDevice = {
    listFiles: (n) => connection.listAllFiles(n),
    getFileMetadata: async (n) => (await connection.getFileMetadata(n)) ?? null,
    setFileMetadata: (n, m, o) => connection.setFileMetadata(n, m, o),
  };
  // The zone map knows 901, 902 and 903 (three zones each); 904's entry is damaged.
  const known = new Map([1, 2, 3].map((s) => [audioKey(crc32(pcm(s)), 4_000), zones(3)]));
  const map: RepairZoneMap = {
    zonesForMetadata: async (m, bytes) => {
      const regions = known.get(audioKey(m.crc as number, bytes));
      return regions ? { regions, source: 'sent' } : undefined;
    },
    isDamaged: async (crc, size) => audioKey(crc, size) === audioKey(crc32(pcm(4)), 4_000),
  };
  return { sampler: setup.sampler, device, map, known };
}

describe('repairing multisamples', () => {
  it('repairs what still matches and leaves a slot that changed after the scan as it is', async () => {
    const r = await rig();
    const scan = await scanForRepairs(r.device, r.map);
    expect(scan.candidates.map((c) => c.slot)).toEqual([901, 902, 903]);
    expect(scan.damaged).toEqual([{ slot: 904, name: 'm904' }]);

    r.sampler.setSound(902, pcm(7), { name: 'other', 'sample.mode': 'single' });
    r.known.set(audioKey(crc32(pcm(3)), 4_000), zones(2));
    const outcomes = await repairSlots(r.device, r.map, scan.candidates);
    expect(outcomes).toEqual([
      { slot: 901, name: 'm901', status: 'repaired', message: '3 zones back.' },
      {
        slot: 902,
        name: 'm902',
        status: 'unchanged',
        message: 'It changed on the device since the scan, so I left it as it is.',
      },
      {
        slot: 903,
        name: 'm903',
        status: 'unchanged',
        message: 'Its zones no longer match, so I left it as it is.',
      },
    ]);
    expect(r.sampler.sound(901)!.metadata['sample.mode']).toBe('multi');
    expect(r.sampler.sound(902)!.metadata['sample.mode']).toBe('single');
    expect(r.sampler.metadataWrites.map((w) => w.node)).toEqual([r.sampler.soundNode(901)]);
  });
});
