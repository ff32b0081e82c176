// The interface's stores through the real fs plugin of kestrin-headless, with the power cut at
// every step: each operation runs once to count the file calls that change the disk, then again
// from the same start with the machine stopping at each of those calls in turn, and only what
// was flushed surviving (the host's fault hooks). After each cut the stores open again as at the
// next launch (their rescans run) and every row they hold must name whole files, holding the
// bytes saved; a save that was acknowledged must be there. The stores' code runs here, in Node,
// over the same bridge the page uses; the rows live in fake-indexeddb, whose commits stand in for
// the web engine's durable ones.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import { projectArchive, projectWith } from '../test-support/projects/projectFixture';
import { createSerialQueue } from '../src/library/binServices';
import { invoke } from '../src/platform/bridge';
import { appDataStore } from '../src/platform/files';
import { createFolderDraftStore } from '../src/projects/drafts/draftStore';
import type { ProjectDraft } from '../src/projects/drafts/draftFormat';
import { freshSceneTracks } from '../src/projects/model/editor';
import { createPackStore, type NewPackEntry, type PackStore } from '../src/projects/packs/store';
import { createProjectsDbOpener } from '../src/projects/store/db';
import { createProjectLibrary, type ProjectLibrary } from '../src/projects/store/projectLibrary';
import { rescanProjects } from '../src/projects/store/rescan';
import { RecorderSession } from '../src/recorder/recorderSession';
import { decodeTake, encodeTakeWav } from '../src/recorder/takeAudio';
import { TakesIndex, takeParts, writeTakes, type TakeRecord } from '../src/recorder/takesIndex';
import { createFakeCapture } from '../test-support/recorder/fakeCaptureClient';
import { nodeBridgeSuite } from './fixtures';

nodeBridgeSuite();

const hook = <T = unknown>(name: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:kestrin-test|${name}`, args);

/** Bytes no two members share, so a file cut short or swapped for another never passes. */
const bytes = (n: number, seed: number) =>
  new Uint8Array(n).map((_, i) => (i * 31 + seed * 97 + (i >> 9)) & 0xff);

function same(a: Uint8Array | undefined, b: Uint8Array): boolean {
  return a !== undefined && a.length === b.length && a.every((v, i) => v === b[i]);
}

interface PowerLossCase<S> {
  /** A clean folder and database, and what the operation starts from (nothing cut here). */
  setUp(): Promise<S>;
  act(s: S): Promise<unknown>;
  /** The stores opened afresh after the power came back, checked. */
  check(s: S, outcome: { acknowledged: boolean; result?: unknown }): Promise<void>;
}

async function cutAtEveryStep<S>(c: PowerLossCase<S>): Promise<number> {
  const run = async (cutAt: number | null) => {
    const s = await c.setUp();
    await hook('fault_fs_record');
    if (cutAt !== null) await hook('fault_fs_crash_at', { n: cutAt });
    let outcome: { acknowledged: boolean; result?: unknown };
    try {
      outcome = { acknowledged: true, result: await c.act(s) };
    } catch {
      outcome = { acknowledged: false };
    }
    const { mutations } = await hook<{ mutations: number }>('fault_fs_lose_power');
    // Uncut, the operation must succeed, or every later check would pass for nothing.
    if (cutAt === null) expect(outcome.acknowledged, 'the uncut operation failed').toBe(true);
    try {
      await c.check(s, outcome);
    } catch (e) {
      const where = cutAt === null ? 'after the whole operation' : `at step ${cutAt}`;
      const why = e instanceof Error ? e.message : String(e);
      throw new Error(`power lost ${where}: ${why}`, { cause: e });
    }
    return mutations;
  };
  const steps = await run(null);
  for (let k = 0; k < steps; k++) await run(k);
  return steps;
}

/** The store folder emptied and a fresh database, before each run. */
async function fresh(folder: string) {
  const store = appDataStore(folder, { pieceBytes: 16 * 1024 });
  if (await store.exists()) await store.remove('', { recursive: true }).catch(() => {});
  globalThis.indexedDB = new IDBFactory();
  return store;
}

// ---- the Project Library --------------------------------------------------------------------

const LIBRARY = 'project-library';
let uuids = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++uuids).padStart(12, '0')}`;

/**
 * What a store opened as at a launch takes: its own connection to the database (fresh after each
 * cut), the folder in small pieces, and ids from `firstId` (the next new record's), then counted.
 */
function storeDeps(folder: string, firstId?: string) {
  const opener = createProjectsDbOpener();
  let next = firstId;
  return {
    db: () => opener.open(),
    folders: appDataStore(folder, { pieceBytes: 16 * 1024 }),
    queue: createSerialQueue(),
    uuid: () => {
      const id = next ?? uuid();
      next = undefined;
      return id;
    },
  };
}

const openLibrary = (firstId?: string): ProjectLibrary =>
  createProjectLibrary(storeDeps(LIBRARY, firstId));

interface Version {
  tar: Uint8Array;
  wavs: Uint8Array[];
}

const version = (seed: number): Version => ({
  tar: projectArchive({ pads: { a: [[1, 5 + seed]] } }),
  // One sample above the piece size, so the durable write in pieces is cut too.
  wavs: [bytes(40 * 1024 + seed, seed), bytes(3 * 1024, seed + 1)],
});

const projectInput = (v: Version) => ({
  name: 'Beat',
  tags: [],
  groups: [],
  tarData: v.tar,
  samples: v.wavs.map((wavData, i) => ({ soundId: i + 1, wavData })),
});

/** After a restart: the rescan, then every row read back whole; the versions each id may hold. */
async function libraryAfterRestart(allowed: Map<string, Version[]>) {
  const library = openLibrary();
  await rescanProjects(library);
  const rows = await library.list();
  for (const meta of rows) {
    const full = await library.get(meta.id);
    const versions = allowed.get(meta.id) ?? [];
    const matches = versions.some(
      (v) =>
        same(full!.tarData, v.tar) &&
        full!.samples.length === v.wavs.length &&
        full!.samples.every((s, i) => same(s.wavData, v.wavs[i])),
    );
    expect(matches, `row ${meta.id} (${meta.name}) holds bytes no save wrote`).toBe(true);
  }
  return new Set(rows.map((r) => r.id));
}

/** A clean library holding one project saved as `v` (nothing cut). */
async function librarySaved(v: Version) {
  await fresh(LIBRARY);
  const library = openLibrary();
  const { id } = await library.add(projectInput(v));
  return { library, id };
}

describe('the Project Library with the power cut at every step', () => {
  it('adds a project', async () => {
    const v1 = version(1);
    const steps = await cutAtEveryStep({
      setUp: async () => {
        await fresh(LIBRARY);
        const id = uuid();
        return { library: openLibrary(id), id };
      },
      act: ({ library }) => library.add(projectInput(v1)),
      check: async ({ id }, { acknowledged }) => {
        const ids = await libraryAfterRestart(new Map([[id, [v1]]]));
        if (acknowledged) expect(ids.has(id), 'the acknowledged save is lost').toBe(true);
      },
    });
    expect(steps).toBeGreaterThan(10);
  });

  it('updates a project with new bytes', async () => {
    const v1 = version(1);
    const v2 = version(2);
    await cutAtEveryStep({
      setUp: () => librarySaved(v1),
      act: ({ library, id }) =>
        library.update(id, { tarData: v2.tar, samples: projectInput(v2).samples }),
      check: async ({ id }, { acknowledged }) => {
        const ids = await libraryAfterRestart(new Map([[id, acknowledged ? [v2] : [v1, v2]]]));
        expect(ids.has(id), 'the project is lost').toBe(true);
      },
    });
  });

  it('discards a just-saved project', async () => {
    const v1 = version(1);
    await cutAtEveryStep({
      setUp: () => librarySaved(v1),
      act: ({ library, id }) => library.discard(id),
      check: async ({ id }, { acknowledged, result }) => {
        const ids = await libraryAfterRestart(new Map([[id, [v1]]]));
        // Only a discard that said its folder could be adopted may see the project come back.
        const adoptable = (result as { adoptable?: boolean } | undefined)?.adoptable === true;
        if (acknowledged && !adoptable)
          expect(ids.has(id), 'the discarded project came back').toBe(false);
      },
    });
  });
});

// ---- sample packs ---------------------------------------------------------------------------

const PACKS = 'sample-packs';

const openPacks = (): PackStore => createPackStore(storeDeps(PACKS));

const entry = (audioData: Uint8Array): NewPackEntry => ({
  name: 'Hit',
  audioData,
  audioByteLength: audioData.length,
  sampleRate: 46875,
  bitDepth: 16,
  channels: 1,
});

describe('the sample packs with the power cut at every step', () => {
  it('appends a sample to a pack', async () => {
    const first = bytes(20 * 1024, 3);
    const added = bytes(30 * 1024, 4);
    await cutAtEveryStep({
      setUp: async () => {
        await fresh(PACKS);
        const packs = openPacks();
        const pack = await packs.add({ name: 'Kit', samples: [entry(first)] });
        return { packs, id: pack.id };
      },
      act: ({ packs, id }) => packs.appendSample(id, entry(added)),
      check: async ({ id }, { acknowledged }) => {
        const packs = openPacks();
        await packs.rescan();
        const pack = await packs.get(id);
        expect(pack, 'the pack is lost').toBeDefined();
        const audio = pack!.samples.map((s) => s.audioData);
        expect(same(audio[0], first), 'the first sample is damaged').toBe(true);
        if (audio.length > 1)
          expect(same(audio[1], added), 'the appended sample is damaged').toBe(true);
        if (acknowledged) expect(audio.length, 'the acknowledged sample is lost').toBe(2);
      },
    });
  });
});

// ---- drafts ---------------------------------------------------------------------------------

const DRAFTS = 'project-drafts';
const PROJECT = 'proj-1';

function draft(editCount: number): ProjectDraft {
  const working = projectWith({
    patterns: { a01: { notes: [[0, 1, 60, 100, 24]] } },
    pads: { a: [[1, 5]] },
  });
  return {
    projectId: PROJECT,
    sourceRevision: 5,
    savedAt: 1_700_000_000_000 + editCount,
    editCount,
    working,
    sceneTracks: freshSceneTracks(working),
  };
}

describe('the drafts with the power cut at every step', () => {
  it('writes a draft over an earlier one', async () => {
    await cutAtEveryStep({
      setUp: async () => {
        const folder = await fresh(DRAFTS);
        const drafts = createFolderDraftStore(folder);
        await drafts.write(draft(1));
        return { drafts };
      },
      act: ({ drafts }) => drafts.write(draft(2)),
      check: async (_s, { acknowledged }) => {
        const read = await createFolderDraftStore(appDataStore(DRAFTS)).read(PROJECT, 5);
        expect(read.kind, 'no draft reads back').toBe('ready');
        const edits = read.kind === 'ready' ? read.draft.editCount : 0;
        expect(acknowledged ? [2] : [1, 2]).toContain(edits);
      },
    });
  });
});

// ---- take edits -----------------------------------------------------------------------------

const TAKES = 'usb-recordings-power';

describe("the recorder's take edits with the power cut at every step", () => {
  it('saves a trimmed take over the parts it replaces', async () => {
    const frames = 4000;
    const asset = {
      sampleRate: 48000,
      frameCount: frames,
      channels: [new Float32Array(frames).map((_, i) => Math.sin(i / 9) * 0.5)],
    };
    const take: TakeRecord = {
      id: 'take-20240101-120000',
      name: 'Take 1',
      fileName: 'take-20240101-120000.wav',
      parts: 1,
      frames,
      sampleRate: 48000,
      channels: 1,
      createdAt: 1_704_110_400_000,
      state: 'done',
    };
    const trim = { start: 1000, end: 3000, fadeIn: 0, fadeOut: 0 };
    const client = createFakeCapture();
    await cutAtEveryStep({
      setUp: async () => {
        const folder = await fresh(TAKES);
        await folder.mkdir();
        await folder.writeFile(take.fileName, encodeTakeWav(asset));
        await writeTakes(folder, [take]);
        const session = new RecorderSession({ client, folderAt: () => folder, notify: () => {} });
        await session.open();
        await session.dispose();
        return { session };
      },
      act: async ({ session }) => {
        await session.saveTrim(take, asset, trim);
        // The replaced parts go in the background, on the take's own queue: wait for them.
        await session.takesIndex!.serial(take.id, async () => {});
      },
      check: async (_s, { acknowledged }) => {
        const folder = appDataStore(TAKES);
        const index = new TakesIndex(folder);
        await index.load(client);
        const now = index.find(take.id);
        expect(now, 'the take is lost').toBeDefined();
        const parts = [];
        for (const name of takeParts(now!)) parts.push(await folder.readFile(name));
        const audio = decodeTake(parts);
        const trimmed = trim.end - trim.start;
        if (acknowledged) expect(audio.frameCount, 'the saved trim is lost').toBe(trimmed);
        expect([frames, trimmed]).toContain(audio.frameCount);
      },
    });
  });
});
