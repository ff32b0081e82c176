// @vitest-environment node
// Saving a pack as a ZIP and reading pack ZIPs back, including archives made to do harm.
import { zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { encodeWav16 } from '../../audio/wav';
import { createZip, listZip, readZip } from '../../platform/zip';
import {
  buildPackZip,
  exportSampleNames,
  packZipFileName,
  parsePackManifest,
  readPackZip,
  PackImportRefusal,
} from './packZip';
import type { SamplePack } from './store';

const wav = (v = 1) => encodeWav16(new Int16Array(8).fill(v), 44100, 1);
const text = (s: string) => new TextEncoder().encode(s);

function pack(names: string[], extra: Partial<SamplePack> = {}): SamplePack {
  return {
    id: 'p1',
    name: 'Drums',
    createdAt: Date.UTC(2026, 0, 1),
    modifiedAt: Date.UTC(2026, 0, 2),
    samples: names.map((name, i) => ({
      id: `e${i}`,
      name,
      audioData: wav(i + 1),
      audioByteLength: wav().length,
      sampleRate: 44100,
      bitDepth: 16,
      channels: 1,
    })),
    ...extra,
  };
}

/** A ZIP whose central directory declares `size` for its one entry, whatever it holds. */
function zipDeclaring(size: number): Uint8Array {
  const z = zipSync({ 'a.wav': [wav(), { level: 0 }] });
  const v = new DataView(z.buffer);
  for (let at = z.length - 22; at >= 0; at--)
    if (v.getUint32(at, true) === 0x02014b50) {
      v.setUint32(at + 24, size, true);
      break;
    }
  return z;
}

describe('saving a pack as a ZIP', () => {
  it.each([
    [
      ['Kick', 'Kick'],
      ['Kick.wav', 'Kick_2.wav'],
    ],
    [
      ['Kick', 'kick', 'KICK'],
      ['Kick.wav', 'kick_2.wav', 'KICK_3.wav'],
    ],
    [
      ['', '  ', 'a/b'],
      ['sample_1.wav', 'sample_2.wav', 'a_b.wav'],
    ],
    [
      ['Kick_2', 'Kick', 'Kick'],
      ['Kick_2.wav', 'Kick.wav', 'Kick_3.wav'],
    ],
  ])('names %j as %j', (names, expected) => {
    expect(exportSampleNames(names)).toEqual(expected);
  });

  it('stores samples, the manifest and the readme without compression', () => {
    const p = pack(['Kick', 'Kick'], { description: 'Hard', tags: ['909'] });
    p.samples[0].slot = 12;
    p.samples[1].rootNote = 60;
    const { fileName, bytes } = buildPackZip(p, Date.UTC(2026, 5, 1));
    expect(fileName).toBe('Drums.zip');
    expect(listZip(bytes).every((e) => e.size === e.compressedSize)).toBe(true);
    const files = new Map(
      readZip(bytes, { maxEntries: 9, maxEntryBytes: 1e6, maxTotalBytes: 1e6 }).map((f) => [
        f.name,
        f.data,
      ]),
    );
    expect([...files.keys()]).toEqual([
      'samples/Kick.wav',
      'samples/Kick_2.wav',
      'manifest.json',
      'README.txt',
    ]);
    expect(files.get('samples/Kick_2.wav')).toEqual(wav(2));
    const manifest = JSON.parse(new TextDecoder().decode(files.get('manifest.json')));
    expect(manifest).toMatchObject({
      formatVersion: 1,
      name: 'Drums',
      description: 'Hard',
      tags: ['909'],
      sampleCount: 2,
      exportedAt: '2026-06-01T00:00:00.000Z',
    });
    expect(manifest.samples[0]).toEqual({
      file: 'samples/Kick.wav',
      name: 'Kick',
      sampleRate: 44100,
      bitDepth: 16,
      channels: 1,
      slot: 12,
    });
    expect(manifest.samples[1].rootNote).toBe(60);
    const readme = new TextDecoder().decode(files.get('README.txt')).split('\n');
    expect(readme.slice(0, 6)).toEqual([
      'Drums',
      'Hard',
      '2 samples.',
      '',
      'Made with Kestrin, the sample tool for Teenage Engineering EP devices.',
      'To import this pack: open Kestrin, go to Sample Packs and drop this zip in.',
    ]);
  });

  it.each([
    ['', 'sample-pack.zip'],
    ['My: Pack', 'My_ Pack.zip'],
  ])('names the file of pack %j %j', (name, file) => {
    expect(packZipFileName(name)).toBe(file);
  });

  it('reads back what it saved', () => {
    const p = pack(['001 kick', 'Snare'], { description: 'D', tags: ['a'] });
    p.samples[1].slot = 5;
    const read = readPackZip(buildPackZip(p, 0).bytes, 'x.zip');
    expect(read).toMatchObject({ name: 'Drums', description: 'D', tags: ['a'] });
    expect(read.files.map((f) => [f.fileName, f.name, f.slot])).toEqual([
      ['001 kick.wav', '001 kick', undefined],
      ['Snare.wav', 'Snare', 5],
    ]);
  });
});

describe('reading a pack ZIP', () => {
  const loose = (files: Record<string, Uint8Array>) =>
    createZip(Object.entries(files).map(([name, data]) => ({ name, data })));

  it('falls back to the audio files in natural order when the manifest is unusable', () => {
    const bad = [
      '{ not json',
      JSON.stringify({ samples: [{ file: 'b/2 x.wav', slot: 1000 }] }),
      JSON.stringify({ samples: [{ file: 'b/2 x.wav', rootNote: 128 }] }),
      JSON.stringify({ samples: [{ file: 'b/2 x.wav', slot: 1.5 }] }),
      JSON.stringify({ name: 'x'.repeat(201), samples: [{ file: 'b/2 x.wav' }] }),
      JSON.stringify({ tags: ['y'.repeat(65)], samples: [{ file: 'b/2 x.wav' }] }),
      JSON.stringify({ samples: [{ file: 'missing.wav' }] }),
      `${'['.repeat(50)}${']'.repeat(50)}`,
    ];
    for (const manifest of bad) {
      const read = readPackZip(
        loose({
          'manifest.json': text(manifest),
          'b/10 x.wav': wav(),
          'b/2 x.wav': wav(),
          '__MACOSX/b/._2 x.wav': wav(),
          'b/.hidden.wav': wav(),
          'notes.txt': text('n'),
        }),
        'Loose Pack.zip',
      );
      expect(read.name, manifest).toBe('Loose Pack');
      expect(read.files.map((f) => f.fileName)).toEqual(['2 x.wav', '10 x.wav']);
    }
  });

  it('takes base names only, so an entry never names a place outside', () => {
    const read = readPackZip(
      loose({ '../../etc/evil.wav': wav(), 'a\\..\\b.wav': wav() }),
      'z.zip',
    );
    expect(read.files.map((f) => f.fileName).sort()).toEqual(['b.wav', 'evil.wav']);
  });

  it('refuses a ZIP declaring more than 2 GiB before inflating', () => {
    expect(() => readPackZip(zipDeclaring(0xfffffff0), 'big.zip')).toThrow(
      new PackImportRefusal('That zip is too large to import (4.0 GB). The limit is 2.0 GB.'),
    );
  });

  it('takes the first 500 files of a larger ZIP, with the notice', () => {
    const files: Record<string, Uint8Array> = {};
    for (let i = 1; i <= 503; i++) files[`s ${i}.wav`] = wav();
    const read = readPackZip(loose(files), 'many.zip');
    expect(read.files).toHaveLength(500);
    expect(read.files.at(-1)?.fileName).toBe('s 500.wav');
    expect(read.notices).toEqual([
      'That zip has 503 files; only the first 500 were imported (limit 500).',
    ]);
  });

  it('refuses an archive listing an absurd number of entries', () => {
    const files: Record<string, Uint8Array> = {};
    for (let i = 0; i < 2001; i++) files[`n${i}.txt`] = new Uint8Array(0);
    expect(() => readPackZip(loose(files), 'x.zip')).toThrow(PackImportRefusal);
  });

  it('keeps distinct trimmed tags and names from files where the manifest has none', () => {
    const m = parsePackManifest(
      JSON.stringify({
        name: ' P ',
        tags: [' a ', 'a', 'b', ''],
        samples: [{ file: 'x.wav', slot: 7, rootNote: 0 }],
      }),
    );
    expect(m).toEqual({
      name: 'P',
      description: undefined,
      tags: ['a', 'b'],
      samples: [{ file: 'x.wav', slot: 7, rootNote: 0 }],
    });
  });
});
