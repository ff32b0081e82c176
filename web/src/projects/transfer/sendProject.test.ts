// @vitest-environment node
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import { plugSimulatedSampler } from '../../../test-support/sampler';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { encodeWav16 } from '../../audio/wav';
import { createSerialQueue } from '../../library/binServices';
import { decodeProject } from '../codec';
import { createProjectsDbOpener } from '../store/db';
import { createProjectLibrary } from '../store/projectLibrary';
import type { LibraryProject } from '../store/types';
import { refusalBeforeDevice, sendProjectToDevice, type SendSession } from './sendProject';
import { connectSimulatedSampler } from '../../../test-support/device/samplerConnection';

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

async function setup(projects: Record<number, Uint8Array> = {}) {
  const sim = plugSimulatedSampler({ deviceId: 0x21, model: 'EP-40', serial: 'R1', projects });
  const connection = await connectSimulatedSampler(sim, {});
  const session: SendSession = {
    listFiles: (n) => connection.listAllFiles(n),
    downloadFile: (n) => connection.downloadFile(n),
    getFileMetadata: (n) => connection.getFileMetadata(n),
    uploadRawFile: (...a) => connection.uploadRawFile(...a),
  };
  const library = createProjectLibrary({
    db: () => createProjectsDbOpener().open(),
    folders: null,
    queue: createSerialQueue(),
  });
  const kept: { project: LibraryProject; slot: string }[] = [];
  const deps = {
    library,
    keepReplacedProject: async (project: LibraryProject, slot: string) => {
      kept.push({ project, slot });
    },
    exclusive: <T>(work: (s: SendSession) => Promise<T>) => work(session),
    serial: 'R1',
    model: 'EP-40',
    now: () => new Date(2026, 11, 3, 9, 5),
    wait: async () => {},
  };
  return { sim, library, deps, kept };
}

const wav = encodeWav16(
  new Int16Array(300).map((_, i) => i * 50),
  46875,
  1,
);

describe('sendProjectToDevice', () => {
  it('backs the slot up, keeps the replaced project in the bin and writes the project', async () => {
    const old = projectArchive({
      pads: { a: [[1, 0]] },
      patterns: { a01: { bars: 1, notes: [[0, 1, 60, 100, 24]] } },
    });
    const { sim, library, deps, kept } = await setup({ 3: old });
    const pushed = projectArchive({ pads: { a: [[1, 905]] }, bpm: 101 });
    const added = await library.add({
      name: 'Night Dub',
      tags: ['EP-40'],
      groups: decodeProject(pushed, 'x').groupSummaries,
      sourceDeviceModel: 'EP-40',
      tarData: pushed,
      samples: [{ soundId: 905, wavData: wav, name: 'rim' }],
    });
    const out = await sendProjectToDevice(added.id, 'P03', deps, { backupFirst: true });
    expect(out).toEqual({ ok: true, backedUp: true, notSent: null });
    expect(decodeProject(sim.sampler.project(3), 'P03').groups.a[0].soundId).toBe(905);
    expect(kept.map((k) => [k.slot, k.project.name, k.project.tags])).toEqual([
      ['P03', 'P03, replaced by Night Dub', ['replaced']],
    ]);
    expect(kept[0].project.tarData).toEqual(old);
    const names = (await library.list()).map((p) => p.name).sort();
    expect(names).toEqual(['Night Dub', 'Project 3 before push, 3 Dec 09:05']);
  });

  it.each(['before the send', 'while waiting for the device'])(
    'reports a cancel %s as nothing sent',
    async (when) => {
      const before = projectArchive({});
      const { sim, library, deps } = await setup({ 1: before });
      const tar = projectArchive({ pads: { a: [[1, 0]] } });
      const added = await library.add({
        name: 'x',
        tags: [],
        groups: [],
        tarData: tar,
        samples: [],
      });
      const controller = new AbortController();
      if (when === 'before the send') controller.abort();
      const exclusive = deps.exclusive;
      const waiting = {
        ...deps,
        // The connection answers an abort while waiting with its own error.
        exclusive: <T>(work: (s: SendSession) => Promise<T>, signal?: AbortSignal) => {
          controller.abort();
          return signal?.aborted
            ? Promise.reject(new DOMException('The operation was aborted.', 'AbortError'))
            : exclusive(work);
        },
      };
      const out = await sendProjectToDevice(added.id, '1', waiting, {
        backupFirst: false,
        signal: controller.signal,
      });
      expect(sim.sampler.project(1)).toEqual(before);
      expect(out).toEqual({
        ok: false,
        cancelled: true,
        title: 'Send Cancelled',
        message: 'Nothing was sent to your EP.',
      });
    },
  );

  it('stops before any write when the slot cannot be backed up, offering to go on without', async () => {
    const old = projectArchive({
      pads: { a: [[1, 0]] },
      patterns: { a01: { bars: 1, notes: [[0, 1, 60, 100, 24]] } },
    });
    const { sim, library, deps } = await setup({ 3: old });
    const tar = projectArchive({ pads: { a: [[1, 0]] }, bpm: 99 });
    const added = await library.add({ name: 'x', tags: [], groups: [], tarData: tar, samples: [] });
    const quiet = {
      ...deps,
      exclusive: <T>(work: (s: SendSession) => Promise<T>) =>
        deps.exclusive((s) =>
          work({
            ...s,
            downloadFile: async () => {
              throw new Error('The EP went quiet.');
            },
          }),
        ),
    };
    expect(await sendProjectToDevice(added.id, '3', quiet, { backupFirst: true })).toEqual({
      ok: false,
      cancelled: false,
      message:
        "Project 3 couldn't be backed up, so nothing was written to your EP. The EP went quiet. Try again, or continue without a backup.",
      backupFailed: true,
    });
    expect(sim.sampler.project(3)).toEqual(old);
  });

  const synthGroups = decodeProject(
    projectArchive({ pads: { a: [[1, 1001]] } }),
    'x',
  ).groupSummaries;
  it.each([
    ['an empty archive', { tarData: new Uint8Array(0) }, 'EP-40', 'Project has no tar data'],
    [
      'a huge archive',
      { tarData: new Uint8Array(50 * 1024 * 1024 + 1) },
      'EP-40',
      'Project too large (50.0MB). Maximum 50MB',
    ],
    [
      'a synth pad for the EP-133',
      { tarData: new Uint8Array(10), groups: synthGroups },
      'EP-133',
      'This project uses 1 synth pad which EP-133 does not support.',
    ],
  ])('refuses %s before touching the device', (_, over, model, message) => {
    const p = {
      name: 'x',
      tags: [],
      groups: [],
      samples: [],
      ...over,
    } as unknown as LibraryProject;
    expect(refusalBeforeDevice(p, model)).toBe(message);
  });
});
