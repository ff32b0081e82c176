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
import { createProjectBin, PROJECT_RECORD } from './projectBin';
import { createProjectLibrary } from './projectLibrary';

const TAR = projectArchive({ pads: { a: [[1, 5]] } });

function setup(withBin: boolean) {
  globalThis.indexedDB = new IDBFactory();
  resetLibraryBackendForTests();
  const memory = createMemoryLibrary({ now: () => 1_700_000_000_000 });
  configureLibraryBackend({ available: () => true, invoke: memory.invoke, deviceProfiles });
  const opener = createProjectsDbOpener();
  const library = createProjectLibrary({
    db: () => opener.open(),
    folders: null,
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
