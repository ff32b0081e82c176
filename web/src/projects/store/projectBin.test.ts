// @vitest-environment node
// Library projects through the Recycle Bin, against the in-memory library.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import {
  configureLibraryBackend,
  libraryBackend,
  resetLibraryBackendForTests,
} from '../../library/backend';
import { createSerialQueue } from '../../library/binServices';
import { createMemoryLibrary } from '../../../test-support/library/memory/memoryLibrary';
import { deviceProfiles } from '../../sampler/profiles';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { createProjectsDbOpener, OLD_PROJECT_BIN } from './db';
import { DAY_MS } from '../../library/constants';
import { sessionLog } from '../../platform/log';
import { createProjectBin, OLD_BIN_KEY, PROJECT_RECORD } from './projectBin';
import { createProjectLibrary } from './projectLibrary';
import { LibraryError } from '../../library/errors';
import { createMemoryDisk } from '../../../test-support/folderStore';

const NOW = 1_700_000_000_000;
const TAR = projectArchive({ pads: { a: [[1, 5]] } });

function setup(withBin: boolean, disk?: ReturnType<typeof createMemoryDisk>) {
  globalThis.indexedDB = new IDBFactory();
  resetLibraryBackendForTests();
  const memory = createMemoryLibrary({ now: () => NOW });
  configureLibraryBackend({
    available: () => true,
    invoke: memory.invoke,
    listen: memory.listen,
    deviceProfiles,
  });
  const opener = createProjectsDbOpener();
  const library = createProjectLibrary({
    db: () => opener.open(),
    folders: disk ? disk.store('project-library') : null,
    queue: createSerialQueue(),
  });
  const bin = createProjectBin({
    library,
    client: async () => (withBin ? libraryBackend() : undefined),
  });
  return { library, bin, db: () => opener.open() };
}

const project = {
  name: '  Beat  ',
  tags: ['x'],
  groups: [],
  tarData: TAR,
  samples: [{ soundId: 5, wavData: new Uint8Array([1, 2, 3]) }],
  sourceDeviceModel: 'EP-133',
};

describe('the project bin', () => {
  it('moves a project in, undoes it, and restores it again from the bin', async () => {
    const { library, bin } = setup(true);
    const saved = await library.add(project);
    expect(await bin.moveToBin([saved.id])).toEqual([saved.id]);
    expect(await library.row(saved.id)).toBeUndefined();

    const client = (await libraryBackend())!;
    const [entry] = await client.recycleList();
    expect(entry).toMatchObject({ type: 'app-item', kind: 'ep:project', name: 'Beat' });
    if (entry.type !== 'app-item') throw new Error('not an app item');
    expect(entry.item.origin).toEqual({ appStore: 'ep-projects', recordId: saved.id });
    expect(entry.item.members.map((m) => [m.path, m.role]).sort()).toEqual([
      [PROJECT_RECORD, 'record'],
      ['project.tar', 'project'],
      ['sample-0-5.wav', 'audio'],
    ]);

    expect(await bin.undo()).toBe(1);
    const back = (await library.get(saved.id))!;
    expect(Array.from(back.tarData)).toEqual(Array.from(TAR));
    expect(Array.from(back.samples[0].wavData)).toEqual([1, 2, 3]);
    expect(await client.recycleList()).toEqual([]);

    await bin.moveToBin([saved.id]);
    const [again] = await client.recycleList();
    expect(await bin.restoreBinProjects([again.id])).toEqual([saved.id]);
    const restored = (await library.row(saved.id))!;
    expect(restored.binRestoreOp).toBeDefined();
    expect(restored).toMatchObject({ name: '  Beat  ', tags: ['x'], createdAt: saved.createdAt });
  });

  it('without a Recycle Bin keeps rows in the older bin, and undo brings them back', async () => {
    const { library, bin, db } = setup(false);
    const saved = await library.add(project);
    await bin.moveToBin([saved.id]);
    expect(await (await db()).count(OLD_PROJECT_BIN)).toBe(1);
    expect(await library.row(saved.id)).toBeUndefined();
    await bin.undo();
    expect((await library.row(saved.id))!.name).toBe('  Beat  ');
    expect(await (await db()).count(OLD_PROJECT_BIN)).toBe(0);
    await expect(bin.restoreBinProjects(['x'])).rejects.toThrow("The Recycle Bin isn't available.");
  });
});

describe('a project the bin already holds', () => {
  async function binItemFor(recordId: string) {
    const client = (await libraryBackend())!;
    const staged = await client.stageBytes(new TextEncoder().encode('{}'));
    return client.recyclePutAppItem({
      kind: 'ep:project',
      name: 'Earlier',
      origin: { appStore: 'ep-projects', recordId },
      members: [{ path: PROJECT_RECORD, role: 'record', source: { staged: staged.id } }],
      metadata: null,
      completeness: 'partial',
    });
  }

  it.each([
    ['its folder lost a file', 'partial'],
    ['the bin could not find its files', 'not-found'],
  ])('when %s, the existing item stands for it and only the row goes', async (_, how) => {
    const disk = createMemoryDisk();
    const { library, bin } = setup(true, how === 'partial' ? disk : undefined);
    const saved = await library.add(project);
    const earlier = await binItemFor(saved.id);
    const client = (await libraryBackend())!;
    const puts: string[] = [];
    client.recyclePutAppItem = async (request) => {
      puts.push(request.name);
      throw new LibraryError('not-found', 'source /data/gone');
    };
    if (how === 'partial') {
      const wav = [...disk.files.keys()].find((k) => k.endsWith('sample-0-5.wav'))!;
      disk.files.delete(wav);
    }
    expect(await bin.moveToBin([saved.id])).toEqual([saved.id]);
    expect(await library.row(saved.id)).toBeUndefined();
    expect((await client.recycleList()).map((e) => e.id)).toEqual([earlier.id]);
    expect(puts).toEqual(how === 'partial' ? [] : ['Beat']);
  });

  it('without an item for the record, a not-found put keeps the row and is thrown', async () => {
    const { library, bin } = setup(true);
    const saved = await library.add(project);
    const client = (await libraryBackend())!;
    client.recyclePutAppItem = async () => {
      throw new LibraryError('not-found', 'source /data/gone');
    };
    await expect(bin.moveToBin([saved.id])).rejects.toThrow('source /data/gone');
    expect(await library.row(saved.id)).toBeDefined();
  });
});

describe('the older project bin at launch', () => {
  async function oldRows(db: () => Promise<import('idb').IDBPDatabase>, rows: object[]) {
    const d = await db();
    for (const r of rows) await d.put(OLD_PROJECT_BIN, r);
  }
  const row = (id: string, deletedAt: unknown, extra: object = {}) => ({
    id,
    deletedAt,
    pinned: false,
    project: { ...project, id, createdAt: 1, modifiedAt: 2 },
    ...extra,
  });

  it.each([
    // retention days, deleted (days from now), expiry (days from now)
    [undefined, -1, 29],
    [90, -10, 80],
    [30, -40, 7],
    [1, -2, 28],
    [30, 5, 30],
  ])('retention %s, deleted %s days from now → expires %s days from now', async (r, d, e) => {
    const { bin, db } = setup(true);
    await oldRows(db, [row('p1', NOW + d * DAY_MS)]);
    await bin.launchStep({ retentionDays: r, now: NOW });
    const [entry] = await (await libraryBackend())!.recycleList();
    expect(entry.expiresAt).toBe(NOW + e * DAY_MS);
    expect(entry.legacyKey).toBe(`${OLD_BIN_KEY}/p1/${NOW + d * DAY_MS}`);
  });

  it('imports in calls of 20, removes what came across, and the rows restore as projects', async () => {
    const { library, bin, db } = setup(true);
    await oldRows(db, [
      ...Array.from({ length: 24 }, (_, i) => row(`p${i}`, NOW - DAY_MS, { pinned: i === 0 })),
      { id: 'gone', deletedAt: NOW },
    ]);
    const client = (await libraryBackend())!;
    const calls: number[] = [];
    const real = client.recycleImportLegacy.bind(client);
    client.recycleImportLegacy = (entries) => {
      calls.push(entries.length);
      return real(entries);
    };
    sessionLog.clear();
    await bin.launchStep({ now: NOW });
    expect(calls).toEqual([20, 4]);
    expect(await (await db()).count(OLD_PROJECT_BIN)).toBe(0);
    expect(sessionLog.entries().map((l) => l.message)).toContain(
      '[ProjectBin] Old bin: 24 imported, 0 already in, 1 expired, 0 kept for next time',
    );
    const entries = await client.recycleList();
    expect(entries).toHaveLength(24);
    const first = entries.find((x) => x.type === 'app-item' && x.item.origin.recordId === 'p0')!;
    expect(first.pinned).toBe(true);
    expect(await bin.restoreBinProjects([first.id])).toEqual(['p0']);
    const back = (await library.get('p0'))!;
    expect(Array.from(back.samples[0].wavData)).toEqual([1, 2, 3]);

    // A row brought back into the older store is already in: it only goes.
    await oldRows(db, [row('p1', NOW - DAY_MS)]);
    await bin.launchStep({ now: NOW });
    expect(await (await db()).count(OLD_PROJECT_BIN)).toBe(0);
    expect(await client.recycleList()).toHaveLength(23);
  });

  it('reconciles a record whose move to the bin committed before the row went', async () => {
    const { library, bin } = setup(true);
    const saved = await library.add(project);
    const client = (await libraryBackend())!;
    const staged = await client.stageBytes(new TextEncoder().encode('{}'));
    await client.recyclePutAppItem({
      kind: 'ep:project',
      name: 'Beat',
      origin: { appStore: 'ep-projects', recordId: saved.id },
      members: [{ path: PROJECT_RECORD, role: 'record', source: { staged: staged.id } }],
      metadata: null,
      completeness: 'partial',
    });
    sessionLog.clear();
    await bin.launchStep({ now: NOW });
    expect(await library.row(saved.id)).toBeUndefined();
    expect(sessionLog.entries().map((l) => l.message)).toContain(
      '[ProjectBin] Reconciled: 1 deleted, 0 restored',
    );
  });
});
