// @vitest-environment node
// The page's pack actions over the real pack store on fake-indexeddb: imports, saving a copy,
// slots, the one-task rule and the stop after another window upgraded the database.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { encodeWav16 } from '../../audio/wav';
import { createSerialQueue } from '../../library/binServices';
import { readZip } from '../../platform/zip';
import { createPackStore } from '../../projects/packs/store';
import { createProjectsDbOpener } from '../../projects/store/db';
import type { SamplePack } from '../../projects/packs/store';
import {
  createPackActions,
  phoneExportRefusal,
  PHONE_EXPORT_LIMIT,
  RELOAD_TEXT,
  type PickedFile,
} from './packActions';

const wav = () => encodeWav16(new Int16Array(16).fill(3), 44100, 1);
const file = (fileName: string, bytes = wav()): PickedFile => ({
  fileName,
  size: bytes.length,
  read: async () => bytes,
});

function setup() {
  globalThis.indexedDB = new IDBFactory();
  const store = createPackStore({
    db: () => createProjectsDbOpener().open(),
    folders: null,
    queue: createSerialQueue(),
  });
  const saved: { name: string; data: Uint8Array }[] = [];
  const events: string[] = [];
  // A gate the held save waits on, open whenever the test releases it.
  let release: () => void = () => {};
  const gate = new Promise<void>((r) => (release = r));
  let hold = false;
  const actions = createPackActions({
    store,
    saveFile: async (data, name) => {
      saved.push({ name, data });
      if (hold) await gate;
      return { result: 'saved', path: `/out/${name}` };
    },
    saveToFolder: async (files) => ({
      result: 'saved',
      folder: '/out',
      files: files.map((f) => ({
        name: f.name,
        status: 'saved' as const,
        savedAs: f.name,
        path: `/out/${f.name}`,
      })),
    }),
    logEvent: (type) => events.push(type),
    now: () => 0,
  });
  return {
    store,
    actions,
    saved,
    events,
    holdSaves: () => (hold = true),
    release: () => release(),
  };
}

describe('the pack actions', () => {
  it('imports a folder, refuses a second entry for slot 300 naming the first, and saves a copy with its manifest', async () => {
    const { store, actions, saved, events } = setup();
    const r = await actions.importFiles(
      [file('b.wav'), file('a.wav'), file('notes.txt')],
      'folder',
      'Kit',
    );
    expect(r.ok).toBe(true);
    const id = (r as { packId: string }).packId;
    const pack = (await store.get(id))!;
    expect(pack.samples.map((s) => s.name)).toEqual(['a', 'b']);
    expect((await actions.setSlot(id, pack.samples[0].id, 300)).ok).toBe(true);
    const refused = await actions.setSlot(id, pack.samples[1].id, 300);
    expect(refused).toEqual({
      ok: false,
      notice: expect.objectContaining({ message: 'a already goes to slot 300.' }),
    });
    await actions.saveCopy(id);
    expect(saved[0].name).toBe('Kit.zip');
    const names = readZip(saved[0].data, {
      maxEntries: 9,
      maxEntryBytes: 1e6,
      maxTotalBytes: 1e6,
    }).map((f) => f.name);
    expect(names).toEqual(['samples/a.wav', 'samples/b.wav', 'manifest.json', 'README.txt']);
    expect(events).toEqual(['sample_pack_exported']);
  });

  it('imports a pack ZIP back with its slots', async () => {
    const { store, actions, saved } = setup();
    const r = (await actions.importFiles([file('042 snare.wav')], 'selection', '')) as {
      packId: string;
    };
    await actions.saveCopy(r.packId);
    const back = (await actions.importZip(saved[0].data, 'Imported samples.zip')) as {
      ok: true;
      packId: string;
    };
    expect((await store.get(back.packId))?.samples.map((s) => [s.name, s.slot])).toEqual([
      ['snare', 42],
    ]);
  });

  it('runs one pack task at a time and refuses an empty pack', async () => {
    const { store, actions, holdSaves, release } = setup();
    const r = (await actions.importFiles([file('a.wav')], 'selection', '')) as { packId: string };
    holdSaves();
    const first = actions.saveCopy(r.packId);
    expect(actions.busy).toBe(true);
    expect(await actions.saveCopy(r.packId)).toEqual({
      ok: false,
      notice: expect.objectContaining({ message: 'Wait for the other pack task to finish.' }),
    });
    release();
    expect((await first).ok).toBe(true);
    const empty = await store.add({ name: 'E', samples: [] });
    expect(await actions.saveCopy(empty.id)).toEqual({
      ok: false,
      notice: expect.objectContaining({ message: 'An empty pack has nothing to send or save.' }),
    });
  });

  it('stops every action once another window upgraded the database', async () => {
    const { actions } = setup();
    actions.markStale();
    expect(await actions.importFiles([file('a.wav')], 'selection', '')).toEqual({
      ok: false,
      notice: expect.objectContaining({ message: RELOAD_TEXT }),
    });
  });

  it.each([
    [PHONE_EXPORT_LIMIT, null],
    [
      PHONE_EXPORT_LIMIT + 1,
      'This pack is too large to export on iOS (50 MB). Export it from the desktop app or split it into smaller packs.',
    ],
    [
      80 * 1024 * 1024,
      'This pack is too large to export on iOS (80 MB). Export it from the desktop app or split it into smaller packs.',
    ],
  ])('on a phone a pack of %d bytes is refused with %j', (bytes, text) => {
    expect(phoneExportRefusal(bytes)).toBe(text);
  });

  it.each([
    ['a phone', true, 0],
    ['the desktop', false, 1],
  ])('on %s a pack above 50 MiB is saved %d times', async (_where, phone, saves) => {
    // Declared sizes stand for the audio, so the phone refuses before building the ZIP.
    const big: SamplePack = {
      id: 'big',
      name: 'Big',
      createdAt: 0,
      modifiedAt: 0,
      samples: [0, 1].map((i) => ({
        id: `s${i}`,
        name: `s${i}`,
        audioData: wav(),
        audioByteLength: 30 * 1024 * 1024,
        sampleRate: 44100,
        bitDepth: 16,
        channels: 1,
      })),
    };
    const saved: string[] = [];
    const actions = createPackActions({
      store: { get: async () => big } as never,
      saveFile: async (_data, name) => {
        saved.push(name);
        return { result: 'saved', path: `/out/${name}` };
      },
      saveToFolder: async () => ({ result: 'cancelled' }) as never,
      logEvent: () => {},
      now: () => 0,
      isPhone: async () => phone,
    });
    const one = await actions.saveCopy('big');
    const many = await actions.saveCopies(['big']);
    expect(saved.length).toBe(2 * saves);
    if (phone) {
      const text = phoneExportRefusal(60 * 1024 * 1024);
      expect(one).toEqual({ ok: false, notice: expect.objectContaining({ message: text }) });
      expect(many.ok && many.notices.map((n) => n.message)).toContain(text);
    } else expect(one.ok).toBe(true);
  });
});
