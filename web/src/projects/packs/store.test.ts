// @vitest-environment node
// The sample pack store over fake-indexeddb and the in-memory fault disk.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { encodeWav16, parseWavHeader } from '../../audio/wav';
import { readTngeSettings } from '../../audio/samplerWav';
import {
  chunk,
  commChunk,
  concat,
  encodeSamples,
  form,
  le,
  ssndChunk,
  wav as riffWav,
} from '../../../test-support/audio/fixtures';
import { fakeAudioBackend } from '../../../test-support/audio/fakeAudioBackend';
import { packEntryAsOnImport } from './asOnImport';
import { createSerialQueue } from '../../library/binServices';
import { createMemoryDisk, type MemoryDisk } from '../../../test-support/folderStore';
import { createProjectsDbOpener, PACK_SUMMARIES, SAMPLE_PACKS } from '../store/db';
import { createPackStore, type NewPackEntry, type SamplePack } from './store';

const FOLDER = 'sample-packs';
let n = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`;

function open(disk: MemoryDisk | null) {
  const opener = createProjectsDbOpener();
  let clock = 1_700_000_000_000;
  const events: { type: string; payload: Record<string, unknown> }[] = [];
  const packs = createPackStore({
    db: () => opener.open(),
    folders: disk ? disk.store(FOLDER) : null,
    queue: createSerialQueue(),
    now: () => (clock += 1000),
    uuid,
    events: { log: (type, payload) => events.push({ type, payload }) },
  });
  return { packs, events, db: () => opener.open() };
}

const wav = (frames: number, rate = 44100, channels = 1) =>
  encodeWav16(new Int16Array(frames * channels).fill(frames), rate, channels);

const sample = (name: string, frames = 10, slot?: number): NewPackEntry => {
  const audioData = wav(frames);
  return {
    name,
    audioData,
    audioByteLength: audioData.length,
    sampleRate: 44100,
    bitDepth: 16,
    channels: 1,
    ...(slot === undefined ? {} : { slot }),
  };
};

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

describe('the pack store', () => {
  it('keeps audio in a folder, the summary beside the row, and a new folder per rewrite', async () => {
    const disk = createMemoryDisk();
    const { packs, events } = open(disk);
    const pack = await packs.add({ name: 'Drums', samples: [sample('Kick'), sample('Snare', 20)] });
    expect(events).toEqual([
      { type: 'sample_pack_created', payload: { packId: pack.id, name: 'Drums', sampleCount: 2 } },
    ]);
    const [summary] = await packs.list();
    expect(summary).toMatchObject({ id: pack.id, sampleCount: 2 });
    expect(summary.totalBytes).toBe(wav(10).length + wav(20).length);
    const back = (await packs.get(pack.id))!;
    expect(Array.from(back.samples[1].audioData)).toEqual(Array.from(wav(20)));

    const updated = await packs.update(pack.id, { samples: [sample('Hat', 5)] });
    expect(updated.dataDir).not.toBe(pack.dataDir);
    expect(disk.tree().filter((p) => p.endsWith('/') && p !== `${FOLDER}/`)).toEqual([
      `${FOLDER}/${updated.dataDir}/`,
    ]);
  });

  it('reads one entry without reading the rest of the pack', async () => {
    const disk = createMemoryDisk();
    const { packs } = open(disk);
    const pack = await packs.add({ name: 'Stems', samples: [sample('Drums', 30), sample('Bass')] });
    const reads = () => disk.steps.filter((x) => x.startsWith('readFile')).length;
    const before = reads();
    const entry = await packs.getEntry(pack.id, pack.samples[0].id);
    expect(entry?.name).toBe('Drums');
    expect(Array.from(entry!.audioData)).toEqual(Array.from(wav(30)));
    expect(reads() - before).toBe(1);
    expect(await packs.getEntry(pack.id, 'no-such-entry')).toBeNull();
    expect(await packs.getEntry('no-such-pack', pack.samples[0].id)).toBeNull();
  });

  it('refuses a taken slot naming its holder, and slots outside 1-999', async () => {
    const { packs } = open(createMemoryDisk());
    const pack = await packs.add({
      name: 'P',
      samples: [sample('Kick', 10, 300), sample('Snare')],
    });
    const snare = pack.samples[1].id;
    await expect(packs.setSlot(pack.id, snare, 300)).rejects.toThrow(
      'Kick already goes to slot 300.',
    );
    for (const bad of [0, 1000, 2.5])
      await expect(packs.setSlot(pack.id, snare, bad)).rejects.toThrow('Slots run from 1 to 999.');
    await packs.setSlot(pack.id, snare, 301);
    await packs.setSlot(pack.id, pack.samples[0].id, undefined);
    const [summary] = await packs.list();
    expect(summary.sampleSummaries.map((s) => s.slot)).toEqual([undefined, 301]);
  });

  it('takes the file back when appending fails, and keeps a pack that is no longer empty', async () => {
    const setup = createMemoryDisk();
    const first = open(setup);
    const pack = await first.packs.add({ name: 'P', samples: [] });
    expect(await first.packs.discardIfEmpty(pack.id)).toBe(true);
    const kept = await first.packs.add({ name: 'Q', samples: [sample('A')] });
    expect(await first.packs.discardIfEmpty(kept.id)).toBe(false);
    await expect(first.packs.appendSample('nope', sample('B'))).rejects.toThrow(
      'Sample pack with id nope not found',
    );
    // Another window changes the pack while the new file is written: the row is not
    // committed, and the file goes again.
    const db = await first.db();
    const base = setup.store(FOLDER);
    const racing = createPackStore({
      db: first.db,
      folders: {
        ...base,
        async writeFile(name, data) {
          await base.writeFile(name, data);
          const row = (await db.get(SAMPLE_PACKS, kept.id)) as SamplePack;
          await db.put(SAMPLE_PACKS, { ...row, modifiedAt: row.modifiedAt + 5 });
        },
      },
      queue: createSerialQueue(),
      uuid,
    });
    const before = setup.tree();
    await expect(racing.appendSample(kept.id, sample('B'))).rejects.toThrow(
      'changed while it was saved',
    );
    expect(setup.tree()).toEqual(before);
    expect((await first.packs.get(kept.id))!.samples.map((s) => s.name)).toEqual(['A']);
  });

  it('adopts an orphaned folder once, and never a legacy pack that only lacks its summary', async () => {
    const disk = createMemoryDisk();
    const { packs, db } = open(disk);
    const legacy = await packs.add({ name: 'Legacy', samples: [sample('A')] });
    const orphan = await packs.add({ name: 'Lost', samples: [sample('B', 30), sample('C', 40)] });
    const conn = await db();
    await conn.delete(PACK_SUMMARIES, legacy.id);
    await conn.delete(SAMPLE_PACKS, orphan.id);
    await conn.delete(PACK_SUMMARIES, orphan.id);

    expect(await packs.rescan()).toBe(1);
    expect(await packs.rescan()).toBe(0);
    const list = await packs.list();
    expect(list.map((s) => s.name).sort()).toEqual([
      'Legacy',
      `Recovered pack ${orphan.id.slice(0, 8)}`,
    ]);
    const recovered = (await packs.get(orphan.id))!;
    expect(recovered.samples.map((s) => [s.sampleRate, s.channels])).toEqual([
      [44100, 1],
      [44100, 1],
    ]);
  });

  it('moves audio held in rows into folders at start-up', async () => {
    const { packs: inRows } = open(null);
    const pack = await inRows.add({ name: 'Old', samples: [sample('A')] });
    const disk = createMemoryDisk();
    const { packs } = open(disk);
    expect(await packs.migrate()).toBe(1);
    const moved = (await packs.get(pack.id))!;
    expect(moved.dataDir).toBeDefined();
    expect(Array.from(moved.samples[0].audioData)).toEqual(Array.from(wav(10)));
    expect(await packs.migrate()).toBe(0);
  });
});

describe('adding a sample from the Sample Editor', () => {
  const aiffFixture = () =>
    form('AIFF', commChunk(1, 4, 16, 44100), ssndChunk(new Uint8Array([0, 1, 0, 2, 0, 3, 0, 4])));
  const tnge = (record: object) => {
    const text = new TextEncoder().encode(JSON.stringify(record));
    return chunk('LIST', concat(new TextEncoder().encode('INFOTNGE'), le(text.length, 4), text));
  };

  it.each([
    // file, bytes, expected label, channels, root note, settings kept
    ['kick.wav', wav(4, 44100, 2), 'kick.wav', 2, undefined, false],
    [
      'pad.wav',
      riffWav(
        encodeSamples('s24', [0, 8388607, -8388608, 256]),
        { bits: 24 },
        tnge({ 'sound.rootnote': 48 }),
      ),
      'pad.wav (converted from 24-bit)',
      1,
      48,
      true,
    ],
    [
      'hat.wav',
      riffWav(encodeSamples('f32', [0, 0.5, -0.5, 1]), { format: 3, bits: 32 }),
      'hat.wav (converted from 32-bit)',
      1,
      undefined,
      false,
    ],
    ['snare.aif', aiffFixture(), 'snare.aif (converted from AIF)', 1, undefined, false],
  ])('%s is converted as on import', async (fileName, bytes, label, channels, rootNote, kept) => {
    const { packs } = open(createMemoryDisk());
    const pack = await packs.add({ name: 'P', samples: [] });
    const { entry } = await packs.addFromSampleEditor(
      { packId: pack.id },
      { fileName, bytes },
      { backend: fakeAudioBackend() },
    );
    expect(entry).toMatchObject({ bitDepth: 16, channels, sourceLabel: 'Sample Editor' });
    expect(entry.rootNote).toBe(rootNote);
    const header = parseWavHeader(entry.audioData)!;
    expect([header.bitsPerSample, header.channels]).toEqual([16, channels]);
    expect(readTngeSettings(entry.audioData) !== undefined).toBe(kept);
    const converted = (await packEntryAsOnImport(fileName, bytes, {
      backend: fakeAudioBackend(),
    }))!;
    expect(converted.sourceLabel).toBe(label);
    if (label === fileName) expect(Array.from(entry.audioData)).toEqual(Array.from(bytes));
    expect((await packs.get(pack.id))!.samples).toHaveLength(1);
  });

  it('a new pack gets the sample; an unreadable file leaves no new pack behind', async () => {
    const { packs } = open(createMemoryDisk());
    const added = await packs.addFromSampleEditor(
      { newPackName: 'Fresh' },
      { fileName: 'a.wav', bytes: wav(8), name: 'Edited' },
    );
    expect((await packs.get(added.packId))!.samples.map((s) => s.name)).toEqual(['Edited']);

    await expect(
      packs.addFromSampleEditor(
        { newPackName: 'Broken' },
        { fileName: 'x.mp3', bytes: new Uint8Array([1, 2, 3]) },
        { backend: fakeAudioBackend() },
      ),
    ).rejects.toThrow("The sample couldn't be read to add to the pack.");
    await expect(
      packs.addFromSampleEditor({ packId: 'nope' }, { fileName: 'a.wav', bytes: wav(8) }),
    ).rejects.toThrow('Sample pack with id nope not found');
    expect((await packs.list()).map((p) => p.name)).toEqual(['Fresh']);
  });
});
