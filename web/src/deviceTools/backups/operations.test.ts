// @vitest-environment node
// The backup operations against the simulated sampler, with the sample cache over
// fake-indexeddb, the device backup store on the in-memory disk and a recording file saver.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createMemoryDisk } from '../../../test-support/folderStore';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { plugSimulatedSampler, type SimulatedSamplerOptions } from '../../../test-support/sampler';
import { createSerialQueue } from '../../library/binServices';
import type { ExportResult } from '../../platform/files';
import { listZip, readZip } from '../../platform/zip';
import { createProjectsDbOpener } from '../../projects/store/db';
import { EPDeviceConnection } from '../../sampler/connection';
import { NoFreeCounterError } from '../../sampler/errors';
import { SampleDataCache } from '../../sampler/sampleCache';
import { BACKUP_ZIP_LIMITS, parseBackupArchive } from './archive';
import { BackupOperations } from './operations';
import type { BackupDevice, Notice } from './operationCore';
import { NO_PROJECTS_FOUND } from './words';
import { createDeviceBackupStore, DEVICE_BACKUPS_FOLDER } from './store';
import { zonesNotSavedText } from './zonesText';
import { connectSimulatedSampler } from '../../../test-support/device/samplerConnection';

const pcm = (n: number, seed: number) =>
  Uint8Array.from({ length: n }, (_, i) => (i * seed + 7) & 0xff);
const FIXED = new Date(Date.UTC(2026, 4, 3));

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

interface Rig {
  ops: BackupOperations;
  saved: { name: string; data: Uint8Array }[];
  notices: Notice[];
  events: [string, Record<string, unknown> | undefined][];
  store: ReturnType<typeof createDeviceBackupStore>;
  sampler: ReturnType<typeof plugSimulatedSampler>['sampler'];
  jobs: { open: number };
  connection: EPDeviceConnection;
  notAnswering: unknown[];
}

let connections: EPDeviceConnection[] = [];
afterEach(() => {
  for (const c of connections) c.disconnect?.();
  connections = [];
});

async function rig(
  options: SimulatedSamplerOptions,
  shape: {
    projects?: 'none' | 'empty';
    saveAnswer?: ExportResult['result'];
    metadataFor?: (
      node: number,
      m: Record<string, unknown> | null,
    ) => Record<string, unknown> | null;
    afterStore?: (ops: BackupOperations) => void;
    downloadError?: Error;
  } = {},
): Promise<Rig> {
  const setup = plugSimulatedSampler({ deviceId: 0x21, serial: 'S1', ...options });
  const connection = await connectSimulatedSampler(setup, {});
  connections.push(connection);
  let projectsNode = -1;
  const device: BackupDevice = {
    async listFiles(n) {
      const list = await connection.listAllFiles(n);
      if (n === 0) {
        projectsNode = list.find((e) => e.name === 'projects')?.nodeId ?? -1;
        if (shape.projects === 'none') return list.filter((e) => e.name !== 'projects');
      }
      if (n === projectsNode && shape.projects === 'empty') return [];
      return list;
    },
    async getFileMetadata(n) {
      const m = ((await connection.getFileMetadata(n)) ?? null) as Record<string, unknown> | null;
      return shape.metadataFor ? shape.metadataFor(n, m) : m;
    },
    downloadFile: (n) =>
      shape.downloadError ? Promise.reject(shape.downloadError) : connection.downloadFile(n),
  };
  const notAnswering: unknown[] = [];
  const opener = createProjectsDbOpener();
  const store = createDeviceBackupStore({
    db: () => opener.open(),
    folders: createMemoryDisk().store(DEVICE_BACKUPS_FOLDER),
    queue: createSerialQueue(),
  });
  const saved: Rig['saved'] = [];
  const notices: Notice[] = [];
  const events: Rig['events'] = [];
  const jobs = { open: 0 };
  const ops: BackupOperations = new BackupOperations({
    device: () => device,
    identity: () => ({
      model: options.model ?? 'EP-133',
      serial: 'S1',
      version: options.model === 'EP-40' ? '1.2.0' : undefined,
    }),
    beginDeviceJob: () => {
      jobs.open++;
      return () => jobs.open--;
    },
    cache: new SampleDataCache('backup-test-cache'),
    zones: { zonesForMetadata: async () => undefined },
    saveBackup: async (input) => {
      const s = await store.saveDeviceBackup(input);
      shape.afterStore?.(ops);
      return s;
    },
    saveFile: async (data, name) => {
      const result = shape.saveAnswer ?? 'saved';
      if (result !== 'cancelled') saved.push({ name, data });
      return result === 'saved' ? { result, path: `/out/${name}` } : ({ result } as ExportResult);
    },
    notify: (n) => notices.push(n),
    track: (e, p) => events.push([e, p]),
    trackError: () => {},
    appVersion: () => '1.0.0',
    now: () => FIXED,
    deviceNotAnswering: (e) => e instanceof NoFreeCounterError && notAnswering.push(e) > 0,
  });
  return {
    ops,
    saved,
    notices,
    events,
    store,
    sampler: setup.sampler,
    jobs,
    connection,
    notAnswering,
  };
}

const sounds = [
  { slot: 1, pcm: pcm(400, 3), metadata: { name: 'kick', channels: 1, samplerate: 46_875 } },
  { slot: 2, pcm: pcm(300, 5), metadata: { name: 'snare', channels: 1, samplerate: 46_875 } },
];

describe('a full device backup', () => {
  it('stores the archive with every sample and project, holding the device throughout', async () => {
    const r = await rig({ sounds, projects: { 3: projectArchive({ pads: { a: [[1, 1]] } }) } });
    expect(await r.ops.backupDevice()).toBe(true);
    expect(r.jobs.open).toBe(0);
    const [kept] = await r.store.listDeviceBackups('S1');
    expect(kept).toMatchObject({ type: 'full', filename: 'EP-133_S1_2026-05-03_backup.pak' });
    const parsed = parseBackupArchive((await r.store.readDeviceBackup(kept.id))!);
    expect([...parsed.samples.keys()]).toEqual([1, 2]);
    expect(parsed.samples.get(2)!.data).toEqual(sounds[1].pcm);
    expect([...parsed.projects.keys()].length).toBe(9);
    expect(r.ops.state).toMatchObject({
      operation: 'idle',
      lastDeviceBackup: 'saved',
      error: null,
    });
    expect(r.ops.state.disc).toMatchObject({ outcome: 'done', complete: true, slots: [1, 2] });
    expect(r.events).toContainEqual(['backup_created', { type: 'full' }]);
    expect(r.notices).toEqual([]);
  });

  it.each([
    ['no projects folder', 'none' as const, /^Backup complete: 2 samples/, []],
    ['an empty projects folder', 'empty' as const, NO_PROJECTS_FOUND, ['No Projects Found']],
  ])('with %s keeps the samples', async (_, projects, message, titles) => {
    const r = await rig({ sounds }, { projects });
    let last = '';
    r.ops.store.subscribe(() => {
      const p = r.ops.store.get().progress;
      if (p?.phase === 'complete') last = p.message;
    });
    expect(await r.ops.backupDevice()).toBe(true);
    expect(last).toMatch(message);
    expect(r.notices.map((n) => n.title)).toEqual(titles);
    const [kept] = await r.store.listDeviceBackups('S1');
    const parsed = parseBackupArchive((await r.store.readDeviceBackup(kept.id))!);
    expect(parsed.projects.size).toBe(0);
    expect(parsed.samples.size).toBe(2);
  });

  it('stops at a sample whose settings do not read and stores nothing', async () => {
    const r = await rig(
      { sounds },
      { metadataFor: (_node, m) => (m?.name === 'snare' ? null : m) },
    );
    expect(await r.ops.backupDevice()).toBe(false);
    expect(r.ops.state.error).toBe(
      "I couldn't read the settings for sample 2, so I stopped rather than save a backup without them. Check the USB connection and try again.",
    );
    expect(r.ops.state.disc).toMatchObject({ outcome: 'failed', stoppedAtSlot: 2 });
    expect(await r.store.listDeviceBackups()).toEqual([]);
  });

  it('keeps a backup cancelled after it was stored', async () => {
    const r = await rig({ sounds }, { afterStore: (ops) => ops.cancelOperation() });
    expect(await r.ops.backupDevice()).toBe(true);
    expect(r.ops.state.lastDeviceBackup).toBe('saved');
    expect((await r.store.listDeviceBackups('S1')).length).toBe(1);
  });

  it('answers the erase flows with the outcome, leaving the no-projects notice to them', async () => {
    const r = await rig({ sounds }, { projects: 'empty' });
    const told: string[] = [];
    expect(await r.ops.backupBeforeWipe({ onNoProjectsFound: (m) => told.push(m) })).toBe('saved');
    expect(told).toEqual([NO_PROJECTS_FOUND]);
    expect(r.notices).toEqual([]);
    // A fresh page: nothing cached, so the settings must be read.
    globalThis.indexedDB = new IDBFactory();
    const failing = await rig({ sounds }, { metadataFor: () => null });
    expect(await failing.ops.backupBeforeWipe()).toBe('failed');
  });

  it('reads a sample once: the second backup takes it from the cache', async () => {
    const r = await rig({ sounds }, { projects: 'none' });
    await r.ops.backupDevice();
    expect(r.ops.state.disc!.cached).toEqual([]);
    await r.ops.backupDevice();
    expect(r.ops.state.disc!.cached).toEqual([1, 2]);
  });

  it('refuses a second operation while one runs', async () => {
    const r = await rig({ sounds }, { projects: 'none' });
    const first = r.ops.backupDevice();
    await expect(r.ops.exportSamples()).rejects.toThrow('Operation already in progress');
    expect(await first).toBe(true);
  });
});

describe('project backups and exports', () => {
  it('backs up a project whose pads use no samples as one project and no sounds', async () => {
    const r = await rig({ sounds, projects: { 4: projectArchive({ bpm: 100 }) } });
    expect(await r.ops.backupProjectSamples('04')).toBe(true);
    expect(r.saved[0].name).toBe('EP-133_S1_2026-05-03_P04_backup.ppak');
    const parsed = parseBackupArchive(r.saved[0].data);
    expect(parsed.manifest).toMatchObject({ type: 'project', projectId: '04', sounds: [] });
    expect([...parsed.projects.keys()]).toEqual(['04']);
    expect(r.notices[0].message).toBe(
      'Saved the Project 04 backup as EP-133_S1_2026-05-03_P04_backup.ppak.',
    );
  });

  it('backs up a project with the samples its pads use', async () => {
    const r = await rig({ sounds, projects: { 1: projectArchive({ pads: { a: [[1, 2]] } }) } });
    expect(await r.ops.backupProjectSamples('01')).toBe(true);
    expect([...parseBackupArchive(r.saved[0].data).samples.keys()]).toEqual([2]);
  });

  it('exports every sample and reports the number exported', async () => {
    const r = await rig({ sounds }, { saveAnswer: 'downloaded' });
    expect(await r.ops.exportSamples()).toBe(true);
    expect(listZip(r.saved[0].data).map((e) => e.name)).toEqual(['001 kick.wav', '002 snare.wav']);
    expect(readZip(r.saved[0].data, BACKUP_ZIP_LIMITS).length).toBe(2);
    expect(r.events).toContainEqual(['samples_exported', { sampleCount: 2, exportType: 'zip' }]);
    expect(r.notices[0].message).toBe(
      'Downloaded every sample as EP-133_S1_2026-05-03_full_sample_export.zip.',
    );
  });

  it('lists a multisample without zones in the sentence', async () => {
    const multi = { channels: 1, samplerate: 46_875, 'sample.mode': 'multi' };
    const r = await rig(
      {
        model: 'EP-40',
        sounds: [500, 501, 502, 503, 504, 505, 506].map((slot, i) => ({
          slot,
          pcm: pcm(100, i + 2),
          metadata: { name: `m${slot}`, ...multi },
        })),
      },
      { projects: 'none' },
    );
    expect(await r.ops.backupDevice()).toBe(true);
    const notice = r.notices.find((n) => n.title === 'Multisample Zones Not Saved')!;
    expect(notice.message).toBe(
      zonesNotSavedText([500, 501, 502, 503, 504, 505, 506], 'EP-40', '1.2.0'),
    );
    expect(notice.message).toContain('so slots 500, 501, 502, 503, 504 and 2 more are saved');
    expect(notice.message).toContain(
      'Slots 500, 501, 502, 503 and 504 are factory multisample slots.',
    );
  });
});

describe('the zones sentence', () => {
  it.each([
    [
      [7],
      'EP-133',
      '2.0',
      "Teenage Engineering's EP-133 firmware (2.0) doesn't send multisample zones back over USB, so slot 7 is saved with its audio and settings but not its zones. Restoring it would bring back one sample, not the zones. Keep the original multisample file as well.",
    ],
    [
      [7, 8],
      'EP Device',
      '',
      "The device's firmware doesn't send multisample zones back over USB, so slots 7 and 8 are saved with their audio and settings but not their zones. Restoring them would bring back each one as a single sample, not its zones. Keep the original multisample files as well.",
    ],
  ])('%j on %s', (slots, model, version, text) => {
    expect(zonesNotSavedText(slots, model, version)).toBe(text);
  });
});

describe('a device that stops answering during an operation', () => {
  it.each([
    { case: 'a backup', error: new NoFreeCounterError(), notice: true },
    { case: 'a backup', error: new Error('cable out'), notice: false },
    { case: 'an export', error: new NoFreeCounterError(), notice: true },
    { case: 'an export', error: new Error('cable out'), notice: false },
  ])('$case failing with "$error.message"', async ({ case: what, error, notice }) => {
    const r = await rig({ sounds }, { downloadError: error });
    const ok = what === 'a backup' ? await r.ops.backupDevice() : await r.ops.exportSamples();
    expect(ok).toBe(false);
    // The shared notice says it once; otherwise the page's own alert does.
    expect(r.notAnswering).toEqual(notice ? [error] : []);
    expect(r.ops.state.error).toBe(notice ? null : 'cable out');
  });
});
