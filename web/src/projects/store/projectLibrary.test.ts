// @vitest-environment node
// The Project Library's record store over fake-indexeddb and the in-memory fault disk: what a
// stop at any step of a save leaves behind, and what the next launch's rescan makes of it.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { createSerialQueue } from '../../library/binServices';
import { createMemoryDisk, type MemoryDisk } from '../../../test-support/folderStore';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { UnsafeFolderNameError } from '../folderName';
import { createProjectsDbOpener, PROJECTS } from './db';
import { createProjectLibrary, type ProjectLibrary } from './projectLibrary';
import { rescanProjects } from './rescan';
import { missingSoundsValid, ProjectModifiedError, type LibraryProject } from './types';

const FOLDER = 'project-library';
const NOW = 1_700_000_000_000;

let uuidCount = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++uuidCount).padStart(12, '0')}`;

function openLibrary(disk: MemoryDisk | null): ProjectLibrary {
  const opener = createProjectsDbOpener();
  let clock = NOW;
  return createProjectLibrary({
    db: () => opener.open(),
    folders: disk ? disk.store(FOLDER) : null,
    queue: createSerialQueue(),
    now: () => (clock += 1000),
    uuid,
  });
}

const wav = (n: number, fill: number) => new Uint8Array(n).fill(fill);
const TAR = projectArchive({ pads: { a: [[1, 5]] } });

function input(name = 'Beat') {
  return {
    name,
    tags: ['demo'],
    groups: [],
    tarData: TAR,
    samples: [{ soundId: 5, wavData: wav(100, 7) }],
  };
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

/** Folders (no marks) on disk, and rows with their folder. */
async function state(disk: MemoryDisk, library: ProjectLibrary) {
  const rows = (await library.list()) as LibraryProject[];
  const dirs = disk
    .tree()
    .filter((p) => p.endsWith('/') && p !== `${FOLDER}/`)
    .map((p) => p.slice(FOLDER.length + 1, -1));
  const marks = disk
    .tree()
    .filter((p) => /\.(pending|discarded)$/.test(p))
    .map((p) => p.slice(FOLDER.length + 1));
  return { rows, dirs, marks };
}

describe('the project store', () => {
  it('keeps bytes in a folder and hands them back whole', async () => {
    const disk = createMemoryDisk();
    const library = openLibrary(disk);
    const saved = await library.add(input());
    const row = await library.row(saved.id);
    expect(row!.tarData.length).toBe(0);
    expect(row!.samples[0].wavData.length).toBe(0);
    const back = await library.get(saved.id);
    expect(back!.tarData).toEqual(TAR);
    expect(back!.samples[0].wavData).toEqual(wav(100, 7));
    expect(disk.tree().filter((p) => p.endsWith('.pending'))).toEqual([]);
  });

  it('keeps bytes in the rows outside the shell', async () => {
    const library = openLibrary(null);
    const saved = await library.add(input());
    expect(Array.from((await library.row(saved.id))!.tarData)).toEqual(Array.from(TAR));
    expect(saved.dataDir).toBeUndefined();
  });

  // Every step of each operation, stopped there: the next launch sees a row with its folder,
  // a marked folder without a row (which the rescan removes, adopting nothing) or nothing.
  const operations: [string, (l: ProjectLibrary, id: string) => Promise<unknown>][] = [
    ['add', (l) => l.add(input('Second'))],
    ['update', (l, id) => l.update(id, { samples: [{ soundId: 5, wavData: wav(50, 9) }] })],
    ['discard', (l, id) => l.discard(id)],
  ];

  it.each(operations)(
    'a stop at any step of %s never leaves a row without its folder',
    async (_, run) => {
      // Count the steps the operation takes when nothing stops it.
      const probe = createMemoryDisk();
      const first = await openLibrary(probe).add(input());
      const before = probe.steps.length;
      await run(openLibrary(probe), first.id);
      const total = probe.steps.length - before;
      expect(total).toBeGreaterThan(2);

      for (let k = 1; k <= total; k++) {
        globalThis.indexedDB = new IDBFactory();
        const setup = createMemoryDisk();
        const base = await openLibrary(setup).add(input());
        const disk = createMemoryDisk({ crashAt: k }, setup.files, setup.folders);
        void run(openLibrary(disk), base.id).catch(() => {});
        await disk.whenCrashed;

        const next = disk.reopen();
        const library = openLibrary(next);
        expect(await rescanProjects(library), `stop at step ${k}`).toBe(0);
        const { rows, dirs, marks } = await state(next, library);
        for (const r of rows) {
          expect(dirs, `stop at step ${k}`).toContain(r.dataDir);
          const full = await library.get(r.id);
          expect(full!.tarData.length).toBeGreaterThan(0);
        }
        expect(dirs.length, `stop at step ${k}: ${dirs.join(', ')}`).toBe(rows.length);
        expect(marks, `stop at step ${k}`).toEqual([]);
      }
    },
  );

  it('rolls a failed write back without a row', async () => {
    const setup = createMemoryDisk();
    openLibrary(setup);
    const disk = createMemoryDisk({ failAt: 4 }, setup.files, setup.folders);
    const library = openLibrary(disk);
    await expect(library.add(input())).rejects.toThrow('os error 28');
    expect(await library.count()).toBe(0);
    expect(disk.tree()).toEqual([`${FOLDER}/`]);
  });

  it('refuses a second update made against the same read', async () => {
    const library = openLibrary(createMemoryDisk());
    const saved = await library.add(input());
    await library.update(saved.id, { name: 'One' }, { ifModifiedAt: saved.modifiedAt });
    await expect(
      library.update(saved.id, { name: 'Two' }, { ifModifiedAt: saved.modifiedAt }),
    ).rejects.toBeInstanceOf(ProjectModifiedError);
    await expect(
      library.update(saved.id, { tarData: TAR }, { ifModifiedAt: saved.modifiedAt }),
    ).rejects.toBeInstanceOf(ProjectModifiedError);
    expect((await library.getMetadata(saved.id))!.name).toBe('One');
  });

  it.each([
    ['a new name keeps the list valid', { name: 'Renamed' }, true],
    ['new tags keep the list valid', { tags: ['x'] }, true],
    ['new samples make it stale', { samples: [{ soundId: 5, wavData: wav(10, 1) }] }, false],
    ['a new archive makes it stale', { tarData: TAR }, false],
  ])('missing sounds: %s', async (_, changes, valid) => {
    const library = openLibrary(createMemoryDisk());
    const saved = await library.add({
      ...input(),
      missingSounds: { sounds: [{ soundId: 9 }], soundCount: 2, asOf: 0 },
    });
    // The list is stamped with the time of the save that wrote it.
    await library.update(saved.id, {
      missingSounds: { sounds: [{ soundId: 9 }], soundCount: 2, asOf: 0 },
    });
    expect(missingSoundsValid((await library.getMetadata(saved.id))!)).toBe(true);
    await library.update(saved.id, changes);
    expect(missingSoundsValid((await library.getMetadata(saved.id))!)).toBe(valid);
  });

  it('stamps the missing sounds of a new record with its own time', async () => {
    const library = openLibrary(createMemoryDisk());
    const saved = await library.add({
      ...input(),
      missingSounds: { sounds: [{ soundId: 9 }], soundCount: 2, asOf: 0 },
    });
    expect(saved.missingSounds?.asOf).toBe(saved.modifiedAt);
    expect(missingSoundsValid((await library.getMetadata(saved.id))!)).toBe(true);
  });

  it('refuses a stored folder name that leaves the store, removing nothing', async () => {
    const disk = createMemoryDisk();
    const library = openLibrary(disk);
    const saved = await library.add(input());
    const outside = 'elsewhere/keep.wav';
    disk.files.set(outside, wav(4, 1));
    disk.folders.add('elsewhere');
    const db = await createProjectsDbOpener().open();
    for (const bad of ['../elsewhere', '..', `${saved.dataDir}/..`, '/elsewhere']) {
      await db.put(PROJECTS, { ...(await library.row(saved.id))!, dataDir: bad });
      await expect(library.delete(saved.id)).rejects.toBeInstanceOf(UnsafeFolderNameError);
      await expect(library.get(saved.id)).rejects.toBeInstanceOf(UnsafeFolderNameError);
      await expect(library.discard(saved.id)).rejects.toBeInstanceOf(UnsafeFolderNameError);
    }
    expect(disk.files.get(outside)).toEqual(wav(4, 1));
    expect(disk.tree()).toContain(`${FOLDER}/${saved.dataDir}/project.tar`);
  });

  it('adopts a folder no row knows, but not one with an empty archive or a bad name', async () => {
    const disk = createMemoryDisk();
    const library = openLibrary(disk);
    const saved = await library.add(input());
    const dir = saved.dataDir!;
    const empty = `emptyone__${uuid()}`;
    disk.folders.add(`${FOLDER}/${empty}`);
    disk.files.set(`${FOLDER}/${empty}/project.tar`, new Uint8Array(0));
    disk.folders.add(`${FOLDER}/not a record`);
    disk.files.set(`${FOLDER}/not a record/project.tar`, TAR);
    // Forget the row: the folder is an orphan now.
    const db = await createProjectsDbOpener().open();
    await db.delete(PROJECTS, saved.id);

    expect(await rescanProjects(library)).toBe(1);
    const back = (await library.row(saved.id))!;
    expect(back.dataDir).toBe(dir);
    expect(back.tags).toEqual(['recovered']);
    expect(back.samples.map((s) => s.soundId)).toEqual([5]);
    expect(await library.row('emptyone')).toBeUndefined();
    expect(disk.tree()).toContain(`${FOLDER}/not a record/project.tar`);
    expect(await rescanProjects(library)).toBe(0);
  });
});
