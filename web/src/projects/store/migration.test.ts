// @vitest-environment node
// The start-up migration over fake-indexeddb and the in-memory disk.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { createSerialQueue } from '../../library/binServices';
import { createLaunchHealth, STARTUP_PHASES } from '../../app/launchHealth/launchHealth';
import { setBridgeTransport } from '../../platform/bridge';
import { sessionLog } from '../../platform/log';
import { createFakeBridge } from '../../../test-support/fakeBridge';
import { createMemoryDisk, type MemoryDisk } from '../../../test-support/folderStore';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { createPackStore } from '../packs/store';
import { createProjectsDbOpener } from './db';
import { migrationSteps } from './migration';
import { createProjectLibrary, type ProjectChange } from './projectLibrary';
import type { LibraryProject } from './types';

let n = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`;

function stores(disk: MemoryDisk | null) {
  const opener = createProjectsDbOpener();
  const queue = createSerialQueue();
  const base = { db: () => opener.open(), queue, uuid, now: () => 1_700_000_000_000 };
  return {
    library: createProjectLibrary({ ...base, folders: disk?.store('project-library') ?? null }),
    packs: createPackStore({ ...base, folders: disk?.store('sample-packs') ?? null }),
  };
}

const PHASES = [
  STARTUP_PHASES.projectsScan,
  STARTUP_PHASES.packsScan,
  STARTUP_PHASES.missingSoundsScan,
  STARTUP_PHASES.migrationSettled,
];
let bridge = createFakeBridge();

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  bridge = createFakeBridge({ report_startup_phase: () => null });
  setBridgeTransport(bridge);
});

afterEach(() => setBridgeTransport(null));

const phases = () =>
  bridge.calls
    .filter((c) => c.command === 'report_startup_phase')
    .map((c) => (c.payload as { phase: string }).phase);

/** One launch's migration, phases reported to the shell as the launch health does it. */
const migrate = (s: ReturnType<typeof stores>) =>
  createLaunchHealth().runStorageMigration(migrationSteps(s.library, s.packs));

it('moves bytes into folders, then flags missing sounds, reporting each phase first', async () => {
  const old = stores(null);
  const full = await old.library.add({
    name: 'Full',
    tags: [],
    groups: [],
    tarData: projectArchive({ pads: { a: [[1, 5]] } }),
    samples: [{ soundId: 5, wavData: new Uint8Array([1, 2]) }],
    soundsChecked: false,
  });
  const lacking = await old.library.add({
    name: 'Lacking',
    tags: [],
    groups: [],
    tarData: projectArchive({ pads: { a: [[1, 5]], b: [[2, 9]] } }),
    samples: [{ soundId: 5, wavData: new Uint8Array([3]) }],
    soundsChecked: false,
  });
  await old.packs.add({ name: 'Pack', samples: [] });
  await old.packs.add({
    name: 'Pack 2',
    samples: [
      {
        name: 'A',
        audioData: new Uint8Array([9]),
        audioByteLength: 1,
        sampleRate: 44100,
        bitDepth: 16,
        channels: 1,
      },
    ],
  });

  const disk = createMemoryDisk();
  const now = stores(disk);
  const changes: ProjectChange[] = [];
  now.library.subscribe((c) => changes.push(c));
  await migrate(now);
  expect(phases()).toEqual(PHASES);
  expect(sessionLog.entries().at(-1)?.message).toBe(
    '[StorageMigration] Moved 2 projects and 1 pack to the filesystem',
  );

  const row = (id: string) => now.library.row(id) as Promise<LibraryProject>;
  expect((await row(full.id)).dataDir).toBeDefined();
  expect((await row(full.id)).tarData.length).toBe(0);
  expect(Array.from((await now.library.get(lacking.id))!.samples[0].wavData)).toEqual([3]);
  expect((await row(full.id)).missingSounds).toBeUndefined();
  expect((await row(lacking.id)).missingSounds).toEqual({
    sounds: [{ soundId: 9 }],
    soundCount: 2,
    asOf: lacking.modifiedAt,
  });
  expect((await row(lacking.id)).soundsChecked).toBe(true);
  expect(changes).toEqual([{ type: 'flagged', ids: [lacking.id] }]);

  // A second launch has nothing left to do.
  sessionLog.clear();
  await migrate(stores(disk.reopen()));
  expect(sessionLog.entries().some((l) => l.message.includes('[StorageMigration] Moved'))).toBe(
    false,
  );
  expect(phases()).toEqual([...PHASES, ...PHASES]);
});
