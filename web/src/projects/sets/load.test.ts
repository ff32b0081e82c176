// @vitest-environment node
// Loading a set onto a simulated EP-40: what is checked before any write, what Back Up First
// keeps, where a failed push leaves the device, and what a full load reads back.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { plugSimulatedSampler } from '../../../test-support/sampler';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { setSessionLogSink } from '../../sampler/log';
import { encodeWav16 } from '../../audio/wav';
import type { Admission } from '../../sampler/admission';
import type { ProjectDevice } from '../../sampler/projectTransfers';
import type { LibraryProject, NewProject } from '../store/types';
import {
  FULL_BACKUP_DESKTOP_ONLY,
  LOAD_CANCELLED,
  loadSet,
  NO_DEVICE,
  NO_LOADABLE,
  prepareSetLoad,
  type SetLoadDeps,
} from './load';
import type { ProjectSet } from './records';
import { captureDeviceAsSet } from './capture';
import { connectSimulatedSampler } from '../../../test-support/device/samplerConnection';

beforeEach(() => setSessionLogSink(() => {}));
afterEach(() => setSessionLogSink(null));

const EMPTY = projectArchive({});
const tarOf = (bpm: number, sound = 300) => projectArchive({ pads: { a: [[1, sound]] }, bpm });

function memoryLibrary(projects: LibraryProject[]) {
  const rows = new Map(projects.map((p) => [p.id, p]));
  let n = 0;
  return {
    rows,
    get: async (id: string) => rows.get(id),
    add: async (p: NewProject) => {
      const row = { ...p, id: `added-${++n}`, createdAt: 0, modifiedAt: 0 } as LibraryProject;
      rows.set(row.id, row);
      return row;
    },
  };
}

function project(id: string, bpm: number, extra: Partial<LibraryProject> = {}): LibraryProject {
  return {
    id,
    name: `Song ${id}`,
    tags: [],
    groups: [],
    createdAt: 0,
    modifiedAt: 0,
    sourceDeviceModel: 'EP-40',
    tarData: tarOf(bpm),
    samples: [],
    ...extra,
  };
}

const fits: Admission = {
  check: { status: 'fits', neededBytes: 0, freeBytes: 1e9, spareBytes: 1e9 },
  reservedBytes: 0,
};

async function rig(
  onDevice: Record<number, Uint8Array>,
  members: LibraryProject[],
  wrap: (d: ProjectDevice) => ProjectDevice = (d) => d,
) {
  // Every other slot holds an empty project, as on a sampler whose slots were never used.
  const projects = Object.fromEntries([1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => [n, EMPTY]));
  const setup = plugSimulatedSampler({
    model: 'EP-40',
    serial: 'R1',
    projects: { ...projects, ...onDevice },
    sounds: [301, 302].map((slot) => ({ slot, pcm: new Uint8Array(64).fill(slot & 0xff) })),
  });
  const connection = await connectSimulatedSampler(setup, {});
  const device = wrap({
    listFiles: (n) => connection.listAllFiles(n),
    downloadFile: (n) => connection.downloadFile(n),
    getFileMetadata: (n) => connection.getFileMetadata(n),
    uploadRawFile: (...a) => connection.uploadRawFile(...a),
  });
  const library = memoryLibrary(members);
  const booked: number[] = [];
  const replaced: { name: string; slot: string; tarData: Uint8Array }[] = [];
  const deps: SetLoadDeps = {
    library,
    connected: { product: 'EP-40', serial: 'R1' },
    device,
    admit: async (bytes) => {
      booked.push(bytes);
      return fits;
    },
    hold: (run) => run(device),
    keepReplacedProject: async (p, slot) => {
      replaced.push({ name: p.name, slot, tarData: p.tarData });
    },
    now: () => new Date(2026, 2, 3, 14, 5),
    wait: async () => {},
  };
  return { sampler: setup.sampler, library, deps, booked, replaced };
}

const setOf = (ids: string[]): ProjectSet => ({
  id: 'set-1',
  name: 'Gig',
  projectIds: ids,
  createdAt: 0,
  modifiedAt: 0,
});

async function prepared(set: ProjectSet, deps: SetLoadDeps) {
  const p = await prepareSetLoad(set, deps);
  if (!p.ok) throw new Error(p.message);
  return p.load;
}

describe('loading a set', () => {
  it('writes a set of three to P01 to P03, reads each back, and logs one event', async () => {
    const members = [project('a', 90), project('b', 100), project('c', 110)];
    const { sampler, deps, booked } = await rig({}, members);
    const events: unknown[] = [];
    const progress: number[] = [];
    const load = await prepared(setOf(['a', 'b', 'c']), deps);
    expect(load.overwrites).toEqual([]);
    const out = await loadSet(
      load,
      {
        safety: 'none',
        onProgress: (p) => progress.push(p),
        events: { log: (type, payload) => events.push([type, payload]) },
      },
      deps,
    );
    expect(out).toMatchObject({ ok: true, result: { pushed: 3, lastSlot: 'P03' } });
    expect([1, 2, 3].map((n) => sampler.project(n))).toEqual(members.map((m) => m.tarData));
    expect(booked).toHaveLength(1);
    expect(booked[0]).toBeGreaterThanOrEqual(members[0].tarData.length);
    expect(progress).toEqual([...progress].sort((x, y) => x - y));
    expect(progress.at(-1)).toBe(100);
    expect(events).toEqual([
      ['project_set_pushed', { setId: 'set-1', deviceModel: 'EP-40', projectCount: 3 }],
    ]);
  });

  it('backs up only the device projects among the slots it writes over', async () => {
    const members = ['a', 'b', 'c', 'd', 'e'].map((id, i) => project(id, 80 + i));
    const { library, deps } = await rig({ 2: tarOf(120, 301), 7: tarOf(130, 302) }, members);
    const load = await prepared(setOf(['a', 'b', 'c', 'd', 'e']), deps);
    expect(load.overwrites).toEqual(['P02']);
    const out = await loadSet(load, { safety: 'backup-first' }, deps);
    expect(out).toMatchObject({ ok: true });
    const added = [...library.rows.values()].filter((r) => r.id.startsWith('added-'));
    expect(added.map((r) => [r.name, r.sourceSlot])).toEqual([
      ['Project 2 before load, 3 Mar 14:05', 'P02'],
    ]);
    expect(added[0].tarData).toEqual(tarOf(120, 301));
  });

  it('reports the slots already written when the third push fails', async () => {
    const members = [project('a', 90), project('b', 100), project('c', 110), project('d', 95)];
    let archives = 0;
    const { sampler, deps } = await rig({}, members, (d) => ({
      ...d,
      uploadRawFile: async (...a) => {
        if (a[5] && ++archives === 3) throw new Error('The EP stopped answering.');
        return d.uploadRawFile(...a);
      },
    }));
    const out = await loadSet(
      await prepared(setOf(['a', 'b', 'c', 'd']), deps),
      { safety: 'none' },
      deps,
    );
    expect(out).toEqual({
      ok: false,
      message:
        'The EP stopped answering. Projects P01 to P02 were already written, so the set is only partly loaded.',
      backups: [],
    });
    expect(sampler.project(2)).toEqual(members[1].tarData);
  });

  it('writes nothing when the projects on the device changed after the dialog opened', async () => {
    const members = [project('a', 90), project('b', 100)];
    const { sampler, deps } = await rig({}, members);
    const load = await prepared(setOf(['a', 'b']), deps);
    const stale = { ...load, overwrites: ['P02'] };
    const out = await loadSet(stale, { safety: 'backup-first' }, deps);
    expect(out).toMatchObject({ ok: false, slotsChanged: [] });
    expect(sampler.project(1)).toEqual(EMPTY);
  });

  it('stops before any write when a slot cannot be backed up', async () => {
    const members = [project('a', 90), project('b', 100), project('c', 110)];
    let failing = false;
    const kept = tarOf(120, 301);
    const { sampler, deps } = await rig({ 3: kept }, members, (d) => ({
      ...d,
      downloadFile: async (n) => {
        const got = await d.downloadFile(n);
        if (failing && got.data.length === kept.length) throw new Error('The EP went quiet.');
        return got;
      },
    }));
    const load = await prepared(setOf(['a', 'b', 'c']), deps);
    failing = true;
    const out = await loadSet(load, { safety: 'backup-first' }, deps);
    expect(out).toMatchObject({
      ok: false,
      message:
        "Project 3 couldn't be backed up, so nothing was written to your EP. The EP went quiet.",
    });
    expect([1, 2, 3].map((n) => sampler.project(n))).toEqual([EMPTY, EMPTY, kept]);
  });

  it('asks once about device sounds the whole set would replace', async () => {
    const sound = {
      soundId: 301,
      name: 'kick',
      wavData: encodeWav16(Int16Array.from([5, 6, 7, 8]), 46875, 1),
    };
    const members = [
      project('a', 90, { samples: [sound] }),
      project('b', 100, { samples: [sound] }),
    ];
    const kept: number[][] = [];
    const { sampler, deps } = await rig({}, members);
    deps.keepReplaced = async (_d, conflicts) => void kept.push(conflicts.map((c) => c.slot));
    const asked: number[][] = [];
    const ask = (answer: boolean) => async (conflicts: { slot: number }[]) => {
      asked.push(conflicts.map((c) => c.slot));
      return answer;
    };
    const load = await prepared(setOf(['a', 'b']), deps);
    expect(await loadSet(load, { safety: 'none', confirmReplace: ask(false) }, deps)).toMatchObject(
      {
        ok: false,
        message: LOAD_CANCELLED,
      },
    );
    expect(sampler.project(1)).toEqual(EMPTY);
    expect(await loadSet(load, { safety: 'none', confirmReplace: ask(true) }, deps)).toMatchObject({
      ok: true,
    });
    expect(asked).toEqual([[301], [301]]);
    expect(kept).toEqual([[301]]);
    expect(sampler.project(2)).toEqual(members[1].tarData);
  });

  it.each([
    { when: 'during the backups', cancelled: true, backedUp: 1 },
    { when: 'while waiting for the device', cancelled: true, backedUp: 2 },
    { when: 'once the device is held', cancelled: false, backedUp: 2 },
  ])('a cancel $when', async ({ when, cancelled, backedUp }) => {
    const members = [project('a', 90), project('b', 100), project('c', 110)];
    const onDevice = { 2: tarOf(120, 301), 3: tarOf(130, 302) };
    const controller = new AbortController();
    let armed = false;
    let downloads = 0;
    const { sampler, library, deps } = await rig(onDevice, members, (d) => ({
      ...d,
      downloadFile: async (n) => {
        // The load reads P01 to P03 again, then the fourth read is the first backup's.
        if (armed && when === 'during the backups' && ++downloads === 4) controller.abort();
        return d.downloadFile(n);
      },
      uploadRawFile: async (...a) => {
        if (when === 'once the device is held') controller.abort();
        return d.uploadRawFile(...a);
      },
    }));
    const device = deps.device;
    deps.hold = async (run, signal) => {
      if (when === 'while waiting for the device') controller.abort();
      // The connection answers an abort while waiting with its own error.
      if (signal?.aborted) throw new DOMException('The operation was aborted.', 'AbortError');
      return run(device);
    };
    const load = await prepared(setOf(['a', 'b', 'c']), deps);
    armed = true;
    let held = 0;
    const out = await loadSet(
      load,
      { safety: 'backup-first', signal: controller.signal, onHeld: () => held++ },
      deps,
    );
    const backups = [...library.rows.keys()].filter((id) => id.startsWith('added-'));
    expect(backups).toHaveLength(backedUp);
    if (cancelled) {
      expect(out).toMatchObject({ ok: false, cancelled: true, message: LOAD_CANCELLED });
      expect(held).toBe(0);
      expect([1, 2, 3].map((n) => sampler.project(n))).toEqual([EMPTY, onDevice[2], onDevice[3]]);
    } else {
      expect(out).toMatchObject({ ok: true, result: { pushed: 3 } });
      expect(held).toBe(1);
      expect(sampler.project(3)).toEqual(members[2].tarData);
    }
  });

  it('refuses a full device backup where the app cannot make one', async () => {
    const { deps } = await rig({}, [project('a', 90)]);
    const out = await loadSet(await prepared(setOf(['a']), deps), { safety: 'full-backup' }, deps);
    expect(out).toEqual({ ok: false, message: FULL_BACKUP_DESKTOP_ONLY });
  });
});

describe('checks before any write', () => {
  const synth = {
    group: 'a',
    assignedPads: 1,
    soundIds: [],
    padTypes: { synth: 1 },
  } as unknown as LibraryProject['groups'][number];
  it.each([
    ['no device', null, [project('a', 90)], ['a'], NO_DEVICE],
    ['every member missing', 'EP-40', [], ['x', 'y'], NO_LOADABLE],
    [
      'a set of another model',
      'EP-133',
      [project('a', 90)],
      ['a'],
      'This set contains EP-40 projects but the connected device is an EP-133, so it cannot be loaded. Connect the matching device to continue.',
    ],
    [
      'a project the model cannot take',
      'EP-133',
      [project('a', 90, { sourceDeviceModel: undefined, groups: [synth] })],
      ['a'],
      "“Song a” can't go on this device: This project uses 1 synth pad which EP-133 does not support. Your device was not changed.",
    ],
  ])('%s', async (_name, product, members, ids, message) => {
    const { deps } = await rig({}, members as LibraryProject[]);
    const out = await prepareSetLoad(setOf(ids as string[]), {
      ...deps,
      connected: product === null ? null : { product: product as string, serial: 'R1' },
    });
    expect(out).toEqual({ ok: false, message });
  });

  it('skips members removed from the library and names those missing sounds', async () => {
    const missing = {
      sounds: [{ soundId: 4 }, { soundId: 5 }],
      soundCount: 6,
      asOf: 0,
    };
    const { deps } = await rig({}, [project('a', 90, { missingSounds: missing })]);
    const load = await prepared(setOf(['gone', 'a']), deps);
    expect(load.present.map((p) => p.id)).toEqual(['a']);
    expect(load.skippedMissing).toEqual(['gone']);
    expect(load.missingWarning).toBe("Song a is missing 2 of its 6 sounds, so they won't be sent.");
  });
});

describe('saving the device as a set', () => {
  const created: [string, unknown[]][] = [];
  const sets = {
    create: async (name: string, ids: readonly unknown[]) => {
      created.push([name, [...ids]]);
      return { ...setOf(ids as string[]), name };
    },
  };
  const from = { serial: 'R1', model: 'EP-40', deviceName: 'Riddim' };

  it('makes a set of the saved projects in slot order', async () => {
    created.length = 0;
    const { deps, library } = await rig({ 5: tarOf(100, 301), 2: tarOf(90, 302) }, []);
    const out = await captureDeviceAsSet('Gig', deps.device, from, library, sets);
    expect(out).toMatchObject({
      kind: 'created',
      message: 'Created “Gig” from 2 projects on your device.',
    });
    const ids = created[0][1] as string[];
    expect(ids.map((id) => library.rows.get(id)?.sourceSlot)).toEqual(['P02', 'P05']);
  });

  it.each([
    ['an empty device', {}, { kind: 'nothing' }],
    [
      'a slot that cannot be read',
      { 4: new Uint8Array(700).fill(9), 6: tarOf(90) },
      {
        kind: 'failed',
        message:
          "Could not read 1 of the device's projects (slots P04). No set was created. Please reconnect and try again.",
      },
    ],
  ])('makes no set from %s', async (_case, onDevice, outcome) => {
    created.length = 0;
    // The marked archive stands for a slot whose download fails.
    const { deps, library } = await rig(onDevice as Record<number, Uint8Array>, [], (d) => ({
      ...d,
      downloadFile: async (n) => {
        const got = await d.downloadFile(n);
        if (got.data.length === 700 && got.data[0] === 9)
          throw new Error('The EP stopped answering.');
        return got;
      },
    }));
    expect(await captureDeviceAsSet('Gig', deps.device, from, library, sets)).toEqual(outcome);
    expect(created).toEqual([]);
  });
});
