// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { listZip, readZip } from '../../platform/zip';
import {
  buildSharePackage,
  SHARE_LIMIT_BYTES,
  shareSampleNames,
  shareTooLargeMessage,
  type ShareInput,
} from './sharePackage';

const ZIP_LIMITS = { maxEntries: 100, maxEntryBytes: 1 << 26, maxTotalBytes: 1 << 27 };

function input(samples: ShareInput['samples'], tarBytes = 1024): ShareInput & { serial: string } {
  return {
    name: 'Night Drive',
    bpm: 92,
    projectTar: new Uint8Array(tarBytes).fill(7),
    samples,
    sourceDeviceModel: 'EP-133',
    sourceSlot: 4,
    createdAt: '2026-01-01T00:00:00.000Z',
    exportedAt: '2026-01-02T00:00:00.000Z',
    // A stored project knows its device; the package must not carry it.
    serial: 'SN-123456',
  };
}

describe('the share package', () => {
  it('stores the archive, the samples and a manifest without the serial', () => {
    const wav = new Uint8Array([1, 2, 3]);
    const result = buildSharePackage(
      input([
        { soundId: 5, name: 'Kick', wav },
        { soundId: 9, wav },
      ]),
    );
    if (!result.ok) throw new Error(result.error);
    expect(result.value.name).toBe('Night Drive.zip');
    const entries = listZip(result.value.data);
    expect(entries.every((e) => e.compressedSize === e.size)).toBe(true);
    const files = readZip(result.value.data, ZIP_LIMITS);
    expect(files.map((f) => f.name)).toEqual([
      'project.tar',
      'samples/Kick.wav',
      'samples/sound_9.wav',
      'manifest.json',
    ]);
    const text = new TextDecoder().decode(files[3].data);
    expect(text).not.toContain('SN-123456');
    expect(JSON.parse(text)).toEqual({
      formatVersion: 1,
      type: 'ep-project',
      name: 'Night Drive',
      bpm: 92,
      sourceDeviceModel: 'EP-133',
      sourceSlot: 4,
      createdAt: '2026-01-01T00:00:00.000Z',
      exportedAt: '2026-01-02T00:00:00.000Z',
      project: 'project.tar',
      sampleCount: 2,
      samples: [
        { file: 'samples/Kick.wav', soundId: 5, name: 'Kick' },
        { file: 'samples/sound_9.wav', soundId: 9 },
      ],
    });
  });

  it('numbers names already used, whatever their case, and makes them safe', () => {
    const wav = new Uint8Array(0);
    expect(
      shareSampleNames([
        { soundId: 1, name: 'Snare', wav },
        { soundId: 2, name: 'snare', wav },
        { soundId: 3, name: 'SNARE', wav },
        { soundId: 4, name: '../up', wav },
        { soundId: 5, name: '', wav },
      ]),
    ).toEqual(['Snare.wav', 'snare_2.wav', 'SNARE_3.wav', '_up.wav', 'sound_5.wav']);
  });

  it('refuses more than 25 MiB, giving the size in the same unit, rounded up', () => {
    const wav = new Uint8Array(1024);
    expect(buildSharePackage(input([{ soundId: 1, wav }], SHARE_LIMIT_BYTES - 1024)).ok).toBe(true);
    expect(buildSharePackage(input([{ soundId: 1, wav }], SHARE_LIMIT_BYTES - 1023))).toEqual({
      ok: false,
      error: 'This project is 26 MB with its samples, over the 25 MB sharing limit.',
    });
    expect(shareTooLargeMessage(40 * 1024 * 1024 + 5)).toBe(
      'This project is 41 MB with its samples, over the 25 MB sharing limit.',
    );
  });
});
