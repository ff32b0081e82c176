// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createMemoryDisk, type MemoryDisk } from '../../test-support/folderStore';
import { createFakeCapture } from '../../test-support/recorder/fakeCaptureClient';
import { writePcmWav } from '../audio';
import { isPrintableTakeName, newTakeFileName, nextTakeName, partFileName } from './takeNames';
import {
  INDEX_BAK,
  INDEX_FILE,
  TakesIndex,
  cleanStale,
  parseIndex,
  readTakes,
  recoverTakes,
  serialiseIndex,
  writeTakes,
  type TakeRecord,
} from './takesIndex';

const DIR = 'usb-recordings';

function take(id: string, over: Partial<TakeRecord> = {}): TakeRecord {
  return {
    id,
    name: `Take ${id.length}`,
    fileName: `${id}.wav`,
    parts: 1,
    frames: 100,
    sampleRate: 48000,
    channels: 2,
    createdAt: 1,
    state: 'done',
    ...over,
  };
}

const wav = (channels = 2, sampleRate = 48000) =>
  writePcmWav(
    {
      sampleRate,
      frameCount: 4,
      channels: Array.from({ length: channels }, () => new Float32Array(4)),
    },
    24,
  );

function diskWith(files: Record<string, Uint8Array | TakeRecord[]>, plan = {}): MemoryDisk {
  const disk = createMemoryDisk(plan);
  disk.folders.add(DIR);
  for (const [name, data] of Object.entries(files))
    disk.files.set(`${DIR}/${name}`, Array.isArray(data) ? serialiseIndex(data) : data);
  return disk;
}

const text = (disk: MemoryDisk, name: string) =>
  new TextDecoder().decode(disk.files.get(`${DIR}/${name}`));

describe('writing the index', () => {
  const before = [take('take-a')];
  const after = [take('take-b'), take('take-a')];

  it('writes through a temporary file and keeps the previous index as the backup', async () => {
    const disk = diskWith({ [INDEX_FILE]: before });
    await writeTakes(disk.store(DIR), after);
    expect(parseIndex(text(disk, INDEX_FILE))).toEqual(after);
    expect(parseIndex(text(disk, INDEX_BAK))).toEqual(before);
    expect(disk.tree()).toEqual([`${DIR}/${INDEX_FILE}`, `${DIR}/${INDEX_BAK}`, `${DIR}/`].sort());
    expect(JSON.parse(text(disk, INDEX_FILE))).toMatchObject({ version: 1 });
  });

  it.each([1, 2, 3, 4])('a stop at step %i leaves the previous list readable', async (step) => {
    const disk = diskWith({ [INDEX_FILE]: before }, { crashAt: step });
    void writeTakes(disk.store(DIR), after);
    await disk.whenCrashed;
    const next = disk.reopen();
    expect(await readTakes(next.store(DIR))).toEqual(before);
    // The next write goes through over whatever the stop left behind.
    await writeTakes(next.store(DIR), after);
    expect(await readTakes(next.store(DIR))).toEqual(after);
  });

  it.each([
    ['does not parse', '{"version":1,"takes":[{'],
    ['has no list', '{"version":1,"takes":{}}'],
  ])('falls back to the backup when the index %s', async (_n, bad) => {
    const disk = diskWith({ [INDEX_BAK]: before });
    disk.files.set(`${DIR}/${INDEX_FILE}`, new TextEncoder().encode(bad));
    expect(await readTakes(disk.store(DIR))).toEqual(before);
    // A damaged index never replaces a good backup.
    await writeTakes(disk.store(DIR), after);
    expect(parseIndex(text(disk, INDEX_BAK))).toEqual(before);
  });

  it('an older page never writes over a newer index: its change lands on the newer list', async () => {
    const disk = diskWith({ [INDEX_FILE]: before });
    const client = createFakeCapture();
    const oldPage = new TakesIndex(disk.store(DIR));
    await oldPage.load(client);
    const newPage = new TakesIndex(disk.store(DIR));
    await newPage.load(client);
    await newPage.update((t) => [take('take-b'), ...t]);
    await oldPage.update((t) => t.map((x) => ({ ...x, name: 'Renamed' })));
    const written = parseIndex(text(disk, INDEX_FILE));
    expect(written?.map((t) => [t.fileName, t.name])).toEqual([
      ['take-b.wav', 'Renamed'],
      ['take-a.wav', 'Renamed'],
    ]);
    expect(oldPage.takes.get()).toEqual(written);
    expect(JSON.parse(text(disk, INDEX_FILE))).toMatchObject({ revision: 2 });
  });

  it('keeps an index of a newer format and refuses to write over it', async () => {
    const disk = diskWith({});
    const newer = new TextEncoder().encode(
      JSON.stringify({ version: 2, revision: 9, takes: [take('take-a')], extra: {} }),
    );
    disk.files.set(`${DIR}/${INDEX_FILE}`, newer);
    const index = new TakesIndex(disk.store(DIR));
    await index.load(createFakeCapture());
    await expect(index.update(() => after)).rejects.toThrow(/newer version of Kestrin/);
    expect(disk.files.get(`${DIR}/${INDEX_FILE}`)).toEqual(newer);
  });

  it('rejects the caller of a failed write and goes on with the next', async () => {
    const disk = diskWith({}, { failAt: 1 });
    const index = new TakesIndex(disk.store(DIR));
    await expect(index.update(() => before)).rejects.toThrow(/No space left/);
    await index.update(() => after);
    expect(parseIndex(text(disk, INDEX_FILE))).toEqual(after);
  });
});

describe('reading the index', () => {
  it('reads any version, drops records it cannot trust and cleans stale lists', () => {
    const list = parseIndex(
      JSON.stringify({
        version: 7,
        takes: [
          { ...take('take-1'), staleFiles: ['take-1.wav', 'old.wav', '../etc/passwd', 'old.wav'] },
          { ...take('x'), fileName: '../../x.wav' },
          { ...take('y'), fileName: 'sub/y.wav' },
          { ...take('z'), id: 3 },
          { ...take('take-2', { deleted: true }), staleFiles: ['take-2.wav'] },
          { ...take('take-3'), staleFiles: ['take-3.wav'] },
        ],
      }),
    );
    expect(list?.map((t) => [t.id, t.staleFiles])).toEqual([
      ['take-1', ['old.wav']],
      ['take-2', ['take-2.wav']],
      ['take-3', undefined],
    ]);
  });

  it('adopts a take file with no entry, with its parts, format and time, and repairs it', async () => {
    const orphan = 'take-20240305-140700.wav';
    const disk = diskWith({
      [INDEX_FILE]: [take('take-20240301-090000', { name: 'Take 4', createdAt: 5 })],
      'take-20240301-090000.wav': wav(),
      [orphan]: wav(1, 44100),
      [partFileName(orphan, 2)]: wav(1, 44100),
      'notes.txt': new Uint8Array(1),
      'stray-part03.wav': wav(),
    });
    const takes = await readTakes(disk.store(DIR));
    expect(takes.map((t) => [t.name, t.fileName, t.parts, t.channels, t.sampleRate])).toEqual([
      ['Take 5', orphan, 2, 1, 44100],
      ['Take 4', 'take-20240301-090000.wav', 1, 2, 48000],
    ]);
    expect(takes[0]).toMatchObject({
      id: 'take-20240305-140700',
      state: 'recording',
      createdAt: new Date(2024, 2, 5, 14, 7, 0).getTime(),
    });

    const client = createFakeCapture();
    client.recoverFrames.set(orphan, 1000).set(partFileName(orphan, 2), 500);
    const r = await recoverTakes(disk.store(DIR), takes, client);
    expect(r.recovered).toBe(1);
    expect(r.takes[0]).toMatchObject({ state: 'done', parts: 2, frames: 1500, recovered: true });
  });

  it('keeps a take whose second part fails to repair for the next start', async () => {
    const name = 'take-20240305-140700.wav';
    const disk = diskWith({ [name]: wav(), [partFileName(name, 2)]: wav() });
    const client = createFakeCapture();
    client.recoverFrames.set(partFileName(name, 2), 'not a WAV file this recorder can repair: x');
    const t = take('take-20240305-140700', { state: 'recording', parts: 1, frames: 0 });
    const r = await recoverTakes(disk.store(DIR), [t], client);
    expect(r).toEqual({ takes: [t], changed: true, recovered: 0 });
  });

  it('drops a recording take that has no audio, leaving its files', async () => {
    const disk = diskWith({ 'take-e.wav': wav() });
    const client = createFakeCapture();
    client.recoverFrames.set('take-e.wav', 0); // the plugin reads no audio in the file
    const r = await recoverTakes(
      disk.store(DIR),
      [take('take-e', { state: 'recording' }), take('take-gone', { state: 'recording' })],
      client,
    );
    expect(r.takes).toEqual([]);
    expect(disk.files.has(`${DIR}/take-e.wav`)).toBe(true);
  });
});

describe('stale files and deleting', () => {
  it('removes stale files but never a file a live take still uses', async () => {
    const disk = diskWith({ 'a.wav': wav(), 'b.wav': wav(), 'c.wav': wav() });
    const takes = [
      take('a', { staleFiles: ['b.wav', 'c.wav', 'missing.wav'] }),
      take('b'),
      take('d', { deleted: true, staleFiles: ['missing-too.wav'] }),
    ];
    const r = await cleanStale(disk.store(DIR), takes);
    expect(r.changed).toBe(true);
    expect(r.takes.map((t) => [t.id, t.staleFiles])).toEqual([
      ['a', undefined],
      ['b', undefined],
    ]);
    expect(disk.tree()).toEqual([`${DIR}/`, `${DIR}/a.wav`, `${DIR}/b.wav`]);
  });

  it('deletes a take with all its parts and keeps the names it could not remove', async () => {
    const disk = diskWith({ 'take-x.wav': wav(), 'take-x-part02.wav': wav() });
    const index = new TakesIndex(disk.store(DIR));
    index.takes.set([take('take-x', { parts: 2 })]);
    await index.deleteTake('take-x');
    expect(index.takes.get()).toEqual([]);
    expect(parseIndex(text(disk, INDEX_FILE))).toEqual([]);
    expect(disk.tree()).toEqual([`${DIR}/`, `${DIR}/${INDEX_FILE}`, `${DIR}/${INDEX_BAK}`].sort());

    // The same with the first removal failing: that name stays for the next start.
    const disk2 = diskWith({ 'take-x.wav': wav(), 'take-x-part02.wav': wav() }, { failAt: 4 });
    const index2 = new TakesIndex(disk2.store(DIR));
    index2.takes.set([take('take-x', { parts: 2 })]);
    await index2.deleteTake('take-x');
    expect(disk2.steps[3]).toBe(`remove ${DIR}/take-x.wav`);
    expect(index2.takes.get()).toEqual([
      expect.objectContaining({ deleted: true, staleFiles: ['take-x.wav'] }),
    ]);
  });

  it('points a trimmed take at its new file and removes the old parts', async () => {
    const disk = diskWith({
      'take-t.wav': wav(),
      'take-t-part02.wav': wav(),
      'take-t-edit.wav': wav(),
    });
    const index = new TakesIndex(disk.store(DIR));
    index.takes.set([take('take-t', { parts: 2 })]);
    await index.adoptEdit('take-t', 'take-t-edit.wav', {
      frames: 4,
      sampleRate: 48000,
      channels: 2,
    });
    expect(index.find('take-t')).toMatchObject({
      fileName: 'take-t-edit.wav',
      parts: 1,
      frames: 4,
    });
    expect(index.find('take-t')?.staleFiles).toEqual(['take-t.wav', 'take-t-part02.wav']);
    await index.removeStaleOf('take-t');
    expect(index.find('take-t')?.staleFiles).toBeUndefined();
    expect(parseIndex(text(disk, INDEX_FILE))?.[0].fileName).toBe('take-t-edit.wav');
    expect(disk.tree()).toContain(`${DIR}/take-t-edit.wav`);
    expect(disk.tree()).not.toContain(`${DIR}/take-t.wav`);
  });
});

describe('names', () => {
  const at = new Date(2024, 2, 5, 14, 7, 9);
  it.each([
    ['', [], 'take-20240305-140709.wav'],
    ['', ['take-20240305-140709.wav'], 'take-20240305-140709-2.wav'],
    ['', ['TAKE-20240305-140709.WAV', 'take-20240305-140709-2.wav'], 'take-20240305-140709-3.wav'],
    ['edit', [], 'take-20240305-140709-edit.wav'],
    ['edit', ['take-20240305-140709-edit.wav'], 'take-20240305-140709-edit-2.wav'],
  ] as const)('a new %s name with %j taken is %s', (suffix, taken, expected) => {
    expect(newTakeFileName(at, suffix, new Set(taken))).toBe(expected);
  });

  it.each([
    ['Take 1', true],
    ['Gitarre – Übung 2 🎸', true],
    ['Take\n1', false],
    ['Take\r1', false],
    ['Take\u001b[31m', false],
    ['Take\u0000', false],
    ['Take\u0085', false],
    ['Take\u2028', false],
    ['evil\u202ewav.exe', false],
  ])('the take name %j is printable: %s', (name, printable) => {
    expect(isPrintableTakeName(name)).toBe(printable);
  });

  it('reads a stored name with a line break as one line', () => {
    const list = parseIndex(
      JSON.stringify({ version: 1, takes: [{ ...take('take-1'), name: 'a\nb' }] }),
    );
    expect(list?.[0].name).toBe('a b');
  });

  it.each([
    [[], 'Take 1'],
    [['Take 2', 'Take 10', 'Take 3b', 'take 40', ' Take 50'], 'Take 11'],
  ])('after %j comes %s', (names, expected) => {
    expect(nextTakeName(names)).toBe(expected);
  });
});
