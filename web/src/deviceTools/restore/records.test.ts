// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { crc32 } from '../../platform/hash';
import type { FileEntry } from '../../sampler/fileProtocol';
import { backupSampleRecords, deviceSoundRecord } from './records';

const entry = (name: string, size = 100): FileEntry => ({
  nodeId: 5,
  name,
  size,
  flags: 0,
  isDirectory: false,
});

describe('deviceSoundRecord', () => {
  it.each([
    [
      'a metadata name wins',
      '007.pcm',
      { name: 'kick', crc: 9 },
      { slot: 7, name: 'kick', digest: 9 },
    ],
    ['a name from the file', '12 snare.wav', null, { slot: 12, name: 'snare' }],
    ['no slot in the name', 'notes.txt', null, null],
  ] as const)('%s', (_n, name, metadata, expected) => {
    const r = deviceSoundRecord(entry(name), metadata);
    if (expected === null) expect(r).toBeNull();
    else expect(r).toMatchObject(expected);
  });

  it('compares settings without the volatile keys and with the device defaults', () => {
    const r = deviceSoundRecord(entry('001.pcm'), {
      name: 'a very long sample name',
      crc: 1,
      duration: 3,
      'sound.pitch': 2,
    });
    expect(r?.settings).toEqual({
      name: 'a very long samp',
      'sound.pitch': 2,
      channels: 1,
      samplerate: 44_100,
      format: 's16',
    });
  });
});

describe('backupSampleRecords', () => {
  const data = Uint8Array.from([1, 2, 3, 4]);
  const sample = (format?: string) => ({
    data,
    filename: '/sounds/003 deep.pcm',
    metadata: { channels: 1, samplerate: 46_875, ...(format ? { format } : {}) },
  });
  const target = { model: 'EP-133', sameModel: true };

  it('refuses a 24-bit sample unless the same audio is already on the device', () => {
    const samples = new Map([[3, sample('s24')]]);
    expect(backupSampleRecords(samples, [], target)).toEqual({
      accepted: [],
      refused: [{ slot: 3, name: 'deep', reason: '24-bit sample, not supported by the EP' }],
    });
    const twin = { slot: 40, size: 4, digest: crc32(data), encoding: {} };
    const kept = backupSampleRecords(samples, [twin], target);
    expect(kept.refused).toEqual([]);
    expect(kept.accepted).toMatchObject([{ slot: 3, noWrite: true }]);
  });

  it('keeps a plain sample with its digest from the data', () => {
    const { accepted } = backupSampleRecords(new Map([[3, sample()]]), [], target);
    expect(accepted).toMatchObject([{ slot: 3, size: 4, digest: crc32(data), noWrite: false }]);
  });
});
