// @vitest-environment node
// The erase actions of the backup operations against a simulated EP-1320, whose factory slots
// refuse to be deleted.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { plugSimulatedSampler } from '../../../test-support/sampler';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { EPDeviceConnection } from '../../sampler/connection';
import { SampleDataCache } from '../../sampler/sampleCache';
import type { ClearSamplesRunner } from '../backups/eraseActions';
import type { Notice } from '../backups/operationCore';
import { BackupOperations } from '../backups/operations';
import { readPadReferences } from '../../projects/padReferences';
import { DeleteRun } from './deleteRun';
import { connectSimulatedSampler } from '../../../test-support/device/samplerConnection';

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});
let connections: EPDeviceConnection[] = [];
afterEach(() => {
  for (const c of connections) c.disconnect?.();
  connections = [];
});

const pcm = (n: number) => Uint8Array.from({ length: n }, (_, i) => i & 0xff);
const SLOTS = [5, 220, 221, 300, 301];

async function rig(device: { projectFolders?: number[] } = {}) {
  const setup = plugSimulatedSampler({
    ...device,
    model: 'EP-1320',
    deviceId: 0x21,
    serial: 'M1',
    sounds: SLOTS.map((slot) => ({ slot, pcm: pcm(64), metadata: { name: `s${slot}` } })),
    projects: { 4: projectArchive({ pads: { a: [[1, 221]] } }) },
  });
  const connection = await connectSimulatedSampler(setup, {});
  connections.push(connection);
  const notices: Notice[] = [];
  const paused = { count: 0 };
  const ops = new BackupOperations({
    device: () => ({
      listFiles: (n) => connection.listAllFiles(n),
      getFileMetadata: async (n) => (await connection.getFileMetadata(n)) ?? null,
      downloadFile: (n) => connection.downloadFile(n),
    }),
    identity: () => ({ model: 'EP-1320', serial: 'M1' }),
    beginDeviceJob: () => () => {},
    cache: new SampleDataCache('erase-test-cache'),
    zones: { zonesForMetadata: async () => undefined },
    saveBackup: null,
    saveFile: async () => ({ result: 'cancelled' }),
    notify: (n) => notices.push(n),
    track: () => {},
    trackError: () => {},
    appVersion: () => '1.0.0',
    eraser: () => ({
      listFiles: (n) => connection.listAllFiles(n),
      downloadFile: (n) => connection.downloadFile(n),
      deleteFile: (n) => connection.deleteFile(n),
      uploadRawFile: (...a) => connection.uploadRawFile(...a),
    }),
    cacheSync: { pause: () => paused.count++, resume: () => paused.count-- },
  });
  const slotsLeft = async () => {
    const root = await connection.listAllFiles(0);
    const sounds = root.find((e) => e.name === 'sounds')!.nodeId;
    return (await connection.listAllFiles(sounds)).map((e) => Number(e.name.slice(0, 3)));
  };
  const project = async (id: string) => {
    const root = await connection.listAllFiles(0);
    const projects = root.find((e) => e.name === 'projects')!.nodeId;
    const folder = (await connection.listAllFiles(projects)).find((e) => e.name === id)!;
    return (await connection.downloadFile(folder.nodeId)).data;
  };
  const progress: string[] = [];
  ops.store.subscribe(() => {
    const message = ops.state.progress?.message;
    if (message && progress.at(-1) !== message) progress.push(message);
  });
  return { ops, notices, paused, slotsLeft, project, setup, progress };
}

describe('erasing a simulated EP-1320', () => {
  it('clears every sample outside the factory slots through the delete run', async () => {
    const r = await rig();
    const run = new DeleteRun();
    const outcome = await r.ops.clearSamples((items, o) =>
      run.start(items, { mode: 'wipe', ticket: run.ticket, ...o }),
    );
    expect(outcome).toMatchObject({ outcome: 'done', deleted: [221, 300, 301] });
    expect(run.store.get()).toMatchObject({
      subtitle: '3 samples on your Medieval, slots 221 to 301',
      title: 'All 3 Samples Deleted',
    });
    expect(await r.slotsLeft()).toEqual([5, 220]);
    expect(r.paused.count).toBe(0);
    expect(r.ops.state.operation).toBe('idle');
  });

  it('resumes only on the same device, for what is left', async () => {
    const r = await rig();
    const run = new DeleteRun();
    const runner: ClearSamplesRunner = (items, o) =>
      run.start(items, { mode: 'wipe', ticket: run.ticket, ...o });
    const left = [{ slot: 300, nodeId: -1, size: 64, name: '' }];
    expect(await r.ops.clearSamples(runner, { serial: 'OTHER', items: left })).toBeNull();
    expect(r.ops.state.error).toBe(
      "This isn't the EP you started clearing, so I didn't delete anything. Connect that EP to delete the rest.",
    );
    expect(await r.slotsLeft()).toEqual(SLOTS);
  });

  it('resets the device without touching factory slots, then clears the projects', async () => {
    const r = await rig();
    expect(await r.ops.performFactoryReset()).toBe(true);
    expect(await r.slotsLeft()).toEqual([5, 220]);
    const p04 = await r.project('04');
    expect(p04.length).toBe(51_200);
    expect(readPadReferences(p04).references).toEqual([]);
    expect(r.notices.map((n) => n.message)).toEqual([
      'Factory reset done. Every sample and project on the EP is cleared.',
    ]);
  });

  it('clears one project and says so', async () => {
    const r = await rig();
    expect(await r.ops.clearSingleProject('04')).toBe(true);
    expect(readPadReferences(await r.project('04')).references).toEqual([]);
    expect(r.notices.map((n) => n.message)).toEqual(['Cleared Project 04 on the EP.']);
    expect(await r.ops.clearSingleProject('12')).toBe(false);
    expect(r.ops.state.error).toBe('Project 12 not found');
  });

  it('treats the projects a device never saved as already clear', async () => {
    // A device holding only projects 01 and 02: the other folders do not exist.
    const cases = [
      {
        act: (ops: BackupOperations) => ops.performFactoryReset(),
        notice: 'Factory reset done. Every sample and project on the EP is cleared.',
        line: 'Factory reset complete: 3 samples and 96 pads deleted',
      },
      {
        act: (ops: BackupOperations) => ops.clearAllProjects(),
        notice: 'Cleared every project on the EP.',
        line: 'Cleared all projects: 96 pads cleared',
      },
      {
        act: (ops: BackupOperations) => ops.clearSingleProject('03'),
        notice: 'Project 03 was already clear on the EP, so nothing was written.',
        line: 'Project 03 is already clear',
      },
    ];
    for (const c of cases) {
      const r = await rig({ projectFolders: [1, 2] });
      expect(await c.act(r.ops)).toBe(true);
      expect(r.ops.state.error).toBeNull();
      expect(r.notices.map((n) => n.message)).toEqual([c.notice]);
      expect(r.progress).toContain(c.line);
      const sampler = r.setup.sampler;
      expect(Object.keys(sampler.projectNodes)).toEqual(['1', '2']);
      // Projects 01 and 02 are written empty only by the actions that clear every project.
      const emptied = [1, 2].map((n) => sampler.project(n).length === 51_200);
      expect(emptied).toEqual(c.line.includes('96') ? [true, true] : [false, false]);
    }
  });
});
