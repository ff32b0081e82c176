// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { listZip, readZip, createZip } from '../../platform/zip';
import { readTngeSettings } from '../../audio/samplerWav';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import {
  BACKUP_ZIP_LIMITS,
  createBackupArchive,
  createSamplesExport,
  formatFileSize,
  generateBackupFilename,
  generateSamplesExportFilename,
  getBackupInfo,
  parseBackupArchive,
  validateBackupCompatibility,
  type ArchiveManifest,
} from './archive';
import {
  importProjectArchive,
  PartialImportError,
  partialImportText,
  type ImportTarget,
} from './importArchive';

const utf8 = (s: string) => new TextEncoder().encode(s);
const bytes = (...b: number[]) => new Uint8Array(b);

/** A little-endian RIFF/WAVE laid out by hand: chunks in order, odd ones padded. */
function riff(chunks: [id: string, body: Uint8Array][]): Uint8Array {
  const parts: number[] = [];
  for (const [id, body] of chunks) {
    parts.push(...utf8(id), body.length & 255, (body.length >> 8) & 255, 0, 0, ...body);
    if (body.length & 1) parts.push(0);
  }
  const size = 4 + parts.length;
  return bytes(...utf8('RIFF'), size & 255, (size >> 8) & 255, 0, 0, ...utf8('WAVE'), ...parts);
}

function fmt16(channels = 1, rate = 44_100): Uint8Array {
  const b = new Uint8Array(16);
  const v = new DataView(b.buffer);
  v.setUint16(0, 1, true);
  v.setUint16(2, channels, true);
  v.setUint32(4, rate, true);
  v.setUint32(8, rate * channels * 2, true);
  v.setUint16(12, channels * 2, true);
  v.setUint16(14, 16, true);
  return b;
}

const FIXED = new Date(Date.UTC(2026, 4, 3, 12, 30, 0));

describe('backup archive names', () => {
  it.each([
    ['EP-133 K.O. II', 'A1', 'full', undefined, 'EP-133KOII_A1_2026-05-03_backup.pak'],
    ['EP-133 K.O. II', 'A1', 'project', '04', 'EP-133KOII_A1_2026-05-03_P04_backup.ppak'],
    // The serial comes from the device and names a file in a folder the user picked.
    ['EP-40', '../x/ y', 'full', undefined, 'EP-40_xy_2026-05-03_backup.pak'],
  ])('%s %s %s %s → %s', (model, serial, type, id, name) => {
    expect(generateBackupFilename(model, serial, type, id, FIXED)).toBe(name);
  });

  it('names the sample export the same way', () => {
    expect(generateSamplesExportFilename('EP-1320 Medieval', 'S/9', FIXED)).toBe(
      'EP-1320Medieval_S9_2026-05-03_full_sample_export.zip',
    );
  });

  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [3 * 1_048_576, '3.0 MB'],
  ])('formatFileSize(%d) is %s', (n, text) => expect(formatFileSize(n)).toBe(text));
});

describe('writing and reading a backup', () => {
  const pcm = bytes(1, 2, 3, 4, 5, 6);
  const metadata = {
    name: 'Kick',
    channels: 1,
    samplerate: 46_875,
    format: 's16',
    crc: 99,
    playmode: 'key',
    'sound.pitch': 3,
    'time.mode': 'off',
    'sound.bpm': 120,
  };

  it('keeps the raw bytes, the member order and the reduced settings keys', () => {
    const zip = createBackupArchive({
      type: 'full',
      deviceModel: 'EP-133 K.O. II',
      deviceSerial: 'A1',
      samples: [
        { slot: 1, filename: '001.pcm', data: pcm, metadata },
        { slot: 12, filename: '012.pcm', data: bytes(9, 9), metadata: null },
      ],
      projectTars: { '03': projectArchive({ pads: { a: [[1, 1]] } }) },
      appVersion: '9.9.9',
      now: FIXED,
    });
    expect(listZip(zip).map((e) => e.name)).toEqual([
      '/meta.json',
      '/manifest.json',
      '/sounds/001 Kick.wav',
      '/sounds/012.wav',
      '/projects/P03.tar',
    ]);
    const files = readZip(zip, BACKUP_ZIP_LIMITS);
    const meta = JSON.parse(new TextDecoder().decode(files[0].data)) as Record<string, unknown>;
    expect(Object.keys(meta)).toEqual([
      'info',
      'pak_version',
      'pak_type',
      'pak_release',
      'device_name',
      'device_sku',
      'device_version',
      'generated_at',
      'author',
    ]);
    expect(meta.generated_at).toBe('2026-05-03T12:30:00.000Z');
    expect(meta.device_version).toBe('1.0.0');
    const manifestText = new TextDecoder().decode(files[1].data);
    expect(manifestText).toContain('\n  "version": "1.0.0"');
    expect(Object.keys(JSON.parse(manifestText) as object)).toEqual([
      'version',
      'deviceModel',
      'deviceSerial',
      'timestamp',
      'type',
      'sounds',
      'appVersion',
      'totalSampleSize',
    ]);
    // Only the keys the settings chunk carries, the tempo left out while the mode is "off".
    const tnge = readTngeSettings(files[2].data)!;
    expect(tnge['sound.playmode']).toBe('key');
    expect(tnge['sound.pitch']).toBe(3);
    expect(tnge).not.toHaveProperty('sound.bpm');
    expect(tnge).not.toHaveProperty('crc');
    expect(tnge).not.toHaveProperty('name');

    const parsed = parseBackupArchive(zip);
    expect(parsed.samples.get(1)!.data).toEqual(pcm);
    expect(parsed.samples.get(1)!.metadata).toMatchObject({
      name: 'Kick',
      crc: 99,
      channels: 1,
      samplerate: 46_875,
      format: 's16',
    });
    expect(parsed.samples.get(12)!.data).toEqual(bytes(9, 9));
    expect(parsed.manifest.totalSampleSize).toBe(8);
    expect([...parsed.projects.keys()]).toEqual(['03']);
    expect(parsed.meta?.device_name).toBe('EP-133 K.O. II');
  });

  it('reads another tool’s archive without a manifest, member by member', () => {
    const wav = riff([
      ['fmt ', fmt16()],
      ['odd ', bytes(7, 7, 7)],
      ['data', bytes(10, 20, 30, 40)],
    ]);
    const zip = createZip([
      { name: 'sounds/001 Kick.wav', data: wav },
      { name: 'sounds/abc.wav', data: wav },
      { name: 'sounds/1000 x.wav', data: bytes(1, 1) },
      { name: '5 raw.pcm', data: bytes(5, 6, 7) },
      { name: 'projects/P07.tar', data: bytes(0) },
      { name: 'projects/notes.tar', data: bytes(0) },
    ]);
    const parsed = parseBackupArchive(zip);
    expect([...parsed.samples.keys()].sort((a, b) => a - b)).toEqual([1, 5, 100]);
    expect(parsed.samples.get(1)).toMatchObject({
      data: bytes(10, 20, 30, 40),
      metadata: { name: 'Kick', channels: 1, samplerate: 44_100, format: 's16' },
    });
    // The slot is the first three digits; the name needs white space after them.
    expect(parsed.samples.get(100)).toMatchObject({ data: bytes(1, 1), metadata: null });
    // A raw member is taken whole.
    expect(parsed.samples.get(5)).toMatchObject({
      data: bytes(5, 6, 7),
      metadata: { name: 'raw' },
    });
    expect(parsed.manifest).toMatchObject({
      deviceModel: 'Unknown',
      deviceSerial: 'Unknown',
      type: 'full',
      totalSampleSize: 9,
    });
    expect(parsed.manifest.sounds.map((s) => [s.slot, s.name])).toEqual([
      [1, 'Kick'],
      [100, 'x'],
      [5, 'raw'],
    ]);
    expect([...parsed.projects.keys()]).toEqual(['07']);
  });

  it('refuses an archive that declares more than the caps before inflating it', () => {
    const zip = createZip([{ name: 'sounds/001.pcm', data: new Uint8Array(1000) }]);
    // Declare a size far past the entry cap in the central directory.
    const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
    const central = zip.findIndex(
      (_, i) => i + 4 <= zip.length && view.getUint32(i, true) === 0x02014b50,
    );
    view.setUint32(central + 24, 0xfffffff0, true);
    expect(() => parseBackupArchive(zip)).toThrow(/more than the \d+ allowed/);
    expect(getBackupInfo(zip)).toMatchObject({ isValid: false });
  });

  it('is refused as a ZIP when it is not one', () => {
    expect(() => parseBackupArchive(utf8('not a zip'))).toThrow('This is not a ZIP archive.');
  });

  it('exports samples as WAVs at the root, a name never making a folder', () => {
    const zip = createSamplesExport({
      samples: [
        { slot: 6, filename: '006.pcm', data: pcm, metadata: { name: '../up/x' } },
        { slot: 7, filename: '007.pcm', data: pcm, metadata: { name: 'Hat' } },
        { slot: 8, filename: '008 Snare.pcm', data: pcm, metadata: { name: 'ignored' } },
      ],
    });
    expect(listZip(zip).map((e) => e.name)).toEqual([
      '006 ..-up-x.wav',
      '007 Hat.wav',
      '008 Snare.wav',
    ]);
  });
});

describe('the quick look and the compatibility check', () => {
  it.each([
    ['neither record', [{ name: 'sounds/001.wav', data: bytes(1) }], false],
    [
      'only meta.json',
      [
        { name: 'meta.json', data: utf8('{"device_name":"EP-40"}') },
        { name: 'sounds/002 Bass.wav', data: bytes(1) },
        { name: 'sounds/x.wav', data: bytes(1) },
      ],
      true,
    ],
  ])('%s', (_, files, valid) => {
    const info = getBackupInfo(createZip(files));
    expect(info.isValid).toBe(valid);
    if (info.isValid)
      expect(info.manifest).toMatchObject({
        deviceModel: 'EP-40',
        deviceSerial: 'Unknown',
        sounds: [{ slot: 2, filename: '002 Bass.wav', name: 'Bass', size: 0, metadata: null }],
      });
    else expect(info.error).toBe('Not a valid backup file (missing metadata)');
  });

  const manifest = (o: Partial<ArchiveManifest>): ArchiveManifest => ({
    version: '1.0.0',
    deviceModel: 'EP-133',
    deviceSerial: 'A1',
    timestamp: '',
    type: 'full',
    sounds: [{ slot: 1, filename: '001.wav', name: 'a', size: 1, metadata: null }],
    appVersion: '1',
    totalSampleSize: 1,
    ...o,
  });

  it.each([
    ['same device', {}, 'EP-133', 'A1', [], []],
    [
      'another model and serial',
      { deviceModel: 'EP-40', deviceSerial: 'B2' },
      'EP-133',
      'A1',
      [
        'Backup was created on EP-40, restoring to EP-133. Some features may not be compatible.',
        'Backup was created on a different device (B2). Restoring to A1.',
      ],
      [],
    ],
    [
      'an unknown origin never warns',
      { deviceModel: 'Unknown', deviceSerial: 'Unknown' },
      'EP-133',
      'A1',
      [],
      [],
    ],
    [
      'nothing at all',
      { sounds: [] },
      'EP-133',
      'A1',
      [],
      ['Backup contains no samples or projects.'],
    ],
  ])('%s', (_, over, model, serial, warnings, errors) => {
    const r = validateBackupCompatibility(manifest(over), model, serial);
    expect(r).toEqual({ isCompatible: errors.length === 0, warnings, errors });
  });
});

describe('taking projects into the library', () => {
  function recorder(failAt = Infinity): ImportTarget & { added: unknown[] } {
    const added: unknown[] = [];
    return {
      added,
      add(p) {
        if (added.length >= failAt) return Promise.reject(new Error('Disk is full.'));
        added.push(p);
        return Promise.resolve(p);
      },
    };
  }
  const withPads = projectArchive({ pads: { a: [[1, 5]], b: [[2, 6]] }, bpm: 90 });
  // An archive of nothing but its end blocks: a project slot with no data.
  const emptyTar = new Uint8Array(1024);

  it('adds each project with the samples its pads use and skips empty ones', async () => {
    const zip = createBackupArchive({
      type: 'full',
      deviceModel: 'EP-40',
      samples: [{ slot: 5, filename: '005.pcm', data: bytes(1, 2), metadata: { name: 'Kick' } }],
      projectTars: { '01': withPads, '02': emptyTar },
    });
    const library = recorder();
    const lines: string[] = [];
    const r = await importProjectArchive(zip, 'x.pak', {
      library,
      extraTags: ['mine'],
      onProgress: (l) => lines.push(l),
    });
    expect(r).toEqual({ imported: 1, names: ['P01'], skipped: ['P02'] });
    expect(lines[0]).toBe('Extracting all projects from backup...');
    expect(library.added[0]).toMatchObject({
      name: 'P01',
      bpm: 90,
      tags: ['mine', 'EP-40'],
      sourceDeviceModel: 'EP-40',
      samples: [{ soundId: 5, name: 'Kick' }],
    });
  });

  it('stops with the count when the library fails after one project', async () => {
    const zip = createBackupArchive({
      type: 'full',
      samples: [],
      projectTars: { '01': withPads, '02': withPads, '03': emptyTar },
    });
    const e = await importProjectArchive(zip, 'x.pak', { library: recorder(1) }).catch((x) => x);
    expect(e).toBeInstanceOf(PartialImportError);
    expect(partialImportText(e as PartialImportError)).toBe(
      'Added 1 project, then stopped: disk is full. Loading it again adds that one a second time.',
    );
  });

  it.each([
    ['a.mp3', 'Unsupported file type. Please import a .tar, .ppak, or .pak file.'],
    ['b.pak', 'It has no projects in it.'],
  ])('%s is refused', async (name, message) => {
    const zip = createBackupArchive({ type: 'full', samples: [] });
    await expect(importProjectArchive(zip, name, { library: recorder() })).rejects.toThrow(message);
  });
});
