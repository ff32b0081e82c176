// @vitest-environment node
// Importing a folder, picked files or a pack ZIP as a new pack, over a store that keeps packs in
// memory and can fail its delete.
import { describe, expect, it } from 'vitest';
import { encodeWav16 } from '../../audio/wav';
import {
  chooseImportFiles,
  importPack,
  PackImportCancelled,
  PartialPackLeft,
  slotFromFileName,
  type PackImportDeps,
} from './packImport';
import { PackImportRefusal, type PackFile } from './packZip';
import type { NewPack, NewPackEntry } from './store';

const wav = () => encodeWav16(new Int16Array(4), 44100, 1);

function memoryStore(o: { failDelete?: boolean } = {}) {
  const packs = new Map<string, NewPack & { id: string }>();
  let n = 0;
  const store: PackImportDeps['store'] = {
    add: async (p: NewPack) => {
      const id = `p${++n}`;
      packs.set(id, { ...p, id, samples: [] });
      return { ...p, id, createdAt: 0, modifiedAt: 0, samples: [] };
    },
    appendSample: async (id: string, s: NewPackEntry) => {
      packs.get(id)?.samples.push(s);
      return { ...s, id: `e${packs.get(id)?.samples.length}` };
    },
    delete: async (id: string) => {
      if (o.failDelete) throw new Error('disk gone');
      return packs.delete(id);
    },
  };
  return { store, packs };
}

const files = (...names: string[]): PackFile[] =>
  names.map((fileName) => ({ fileName, bytes: wav() }));

describe('choosing the files of a folder', () => {
  it('takes the first 500 of 620 WAVs in natural order, with the notice', () => {
    const many = Array.from({ length: 620 }, (_, i) => ({
      fileName: `hit ${620 - i}.wav`,
      size: 100,
    }));
    const { files: taken, notices } = chooseImportFiles(many, 'folder');
    expect(taken).toHaveLength(500);
    expect([taken[0].fileName, taken[9].fileName, taken[499].fileName]).toEqual([
      'hit 1.wav',
      'hit 10.wav',
      'hit 500.wav',
    ]);
    expect(notices).toEqual(['This folder has 620 files; only the first 500 will be imported.']);
  });

  it.each([
    [
      [{ fileName: 'a.txt', size: 1 }],
      'selection',
      'No audio files found in that selection (WAV, AIFF or MP3)',
    ],
    [
      [{ fileName: 'a.wav', size: 3 * 2 ** 30 }],
      'folder',
      'All files in that folder exceed the per-pack size limit (2.0 GB).',
    ],
  ] as [{ fileName: string; size: number }[], 'folder' | 'selection', string][])(
    'refuses %j from a %s',
    (list, kind, message) => {
      expect(() => chooseImportFiles(list, kind)).toThrow(new PackImportRefusal(message));
    },
  );

  it('drops the files that would push the pack past 2 GiB', () => {
    const list = [
      { fileName: 'a.wav', size: 2 ** 30 },
      { fileName: 'b.aif', size: 2 ** 30 + 1 },
      { fileName: 'c.mp3', size: 2 ** 30 },
    ];
    const { files: taken, notices } = chooseImportFiles(list, 'folder');
    expect(taken.map((f) => f.fileName)).toEqual(['a.wav', 'c.mp3']);
    expect(notices).toEqual(['1 dropped to keep the pack under 2.0 GB.']);
  });
});

describe('importing files as a pack', () => {
  it.each([
    ['042 snare', { slot: 42, name: 'snare' }],
    ['007_kick', { slot: 7, name: 'kick' }],
    ['999-x', { slot: 999, name: 'x' }],
    ['000 zero', { name: '000 zero' }],
    ['42 snare', { name: '42 snare' }],
    ['0420 snare', { name: '0420 snare' }],
  ])('reads %j as %j', (base, expected) => {
    expect(slotFromFileName(base)).toEqual(expected);
  });

  it('gives slots from names, keeps the first claim of a slot and lists unreadable files', async () => {
    const { store, packs } = memoryStore();
    const source = {
      kind: 'folder' as const,
      label: 'Drums',
      files: [
        ...files('042 snare.wav', '042 clap.wav', 'ride.wav'),
        { fileName: 'bad.wav', bytes: new Uint8Array(3) },
      ],
    };
    const result = await importPack(source, { store });
    const pack = packs.get(result.packId)!;
    expect(pack).toMatchObject({ name: 'Drums', description: 'Imported from Drums' });
    expect(pack.samples.map((s) => [s.name, s.slot])).toEqual([
      ['snare', 42],
      ['clap', undefined],
      ['ride', undefined],
    ]);
    expect(result.notices).toEqual(["Couldn't read bad.wav."]);
  });

  it('takes names, root notes and slots from a manifest over the file name', async () => {
    const { store, packs } = memoryStore();
    const result = await importPack(
      {
        kind: 'zip',
        label: 'z',
        name: 'Z',
        files: [{ fileName: '003 a.wav', bytes: wav(), name: 'Alpha', slot: 9, rootNote: 48 }],
      },
      { store },
    );
    expect(packs.get(result.packId)?.samples[0]).toMatchObject({
      name: 'Alpha',
      slot: 9,
      rootNote: 48,
    });
  });

  it('deletes the pack when nothing was readable', async () => {
    const { store, packs } = memoryStore();
    await expect(
      importPack(
        { kind: 'selection', label: '', files: [{ fileName: 'a.wav', bytes: new Uint8Array(2) }] },
        { store },
      ),
    ).rejects.toThrow('No readable audio in that selection');
    expect(packs.size).toBe(0);
  });

  it('works in batches of 25 and removes the partial pack on cancel', async () => {
    const { store, packs } = memoryStore();
    const controller = new AbortController();
    const progress: number[] = [];
    const run = importPack(
      {
        kind: 'folder',
        label: 'F',
        files: files(...Array.from({ length: 60 }, (_, i) => `${i}.wav`)),
      },
      {
        store,
        signal: controller.signal,
        onProgress: (done) => {
          progress.push(done);
          if (done === 25) controller.abort();
        },
      },
    );
    await expect(run).rejects.toBeInstanceOf(PackImportCancelled);
    expect(progress).toEqual([25]);
    expect(packs.size).toBe(0);
  });

  it('says the partial pack is left when removing it fails', async () => {
    const { store } = memoryStore({ failDelete: true });
    const controller = new AbortController();
    controller.abort();
    await expect(
      importPack(
        { kind: 'folder', label: 'Keys', files: files('a.wav') },
        { store, signal: controller.signal },
      ),
    ).rejects.toThrow(new PartialPackLeft('Keys'));
    expect(new PartialPackLeft('Keys').message).toBe(
      'The half-built pack “Keys” is still on disk. You can manually delete it from the Sample Packs list.',
    );
  });
});
