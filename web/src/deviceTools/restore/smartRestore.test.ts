// @vitest-environment node
// Loading a backup into a review and running it, as the backup provider does, against a simulated
// EP-1320 whose factory slots cannot be written.
import { afterEach, describe, expect, it } from 'vitest';
import { crc32, plugSimulatedSampler } from '../../../test-support/sampler';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { readPadReferences } from '../../projects/padReferences';
import { EPDeviceConnection } from '../../sampler/connection';
import { checkDeviceSpace } from '../../sampler/deviceSpace';
import { samplePolicyHooks } from '../../sampler/writeGuard';
import { createBackupArchive } from '../backups/archive';
import type { BackupProgress } from '../backups/state';
import { SmartRestore, type SmartRestoreDeps } from './smartRestore';
import { connectSimulatedSampler } from '../../../test-support/device/samplerConnection';

let connections: EPDeviceConnection[] = [];
afterEach(() => {
  for (const c of connections) c.disconnect?.();
  connections = [];
});

const pcm = (seed: number) => Uint8Array.from({ length: 64 }, (_, i) => (i * seed + seed) & 0xff);

async function rig(options: { freeSpace?: number; deviceVersion?: string } = {}) {
  const setup = plugSimulatedSampler({
    model: 'EP-1320',
    serial: 'M1',
    sounds: [{ slot: 5, pcm: pcm(9), metadata: { name: 'Factory' } }],
  });
  const connection = await connectSimulatedSampler(
    setup,
    samplePolicyHooks({ addToNotice: () => {} }),
  );
  connections.push(connection);
  let generation = 0;
  const listeners: (() => void)[] = [];
  const notices: string[] = [];
  const state = { busy: false, error: null as string | null, progress: [] as BackupProgress[] };
  const deps: SmartRestoreDeps = {
    device: () => ({
      listFiles: (n) => connection.listAllFiles(n),
      getFileMetadata: async (n) => (await connection.getFileMetadata(n)) ?? null,
      downloadFile: (n) => connection.downloadFile(n),
      uploadRawFile: (...a) => connection.uploadRawFile(...a),
      setFileMetadata: (n, m, o) => connection.setFileMetadata(n, m, o),
      getStorageInfo: async () =>
        options.freeSpace === undefined
          ? connection.getStorageInfo()
          : { freeSpace: options.freeSpace },
      getSoundFormat: () => connection.getSoundFormat(),
    }),
    identity: () => ({ model: 'EP-1320', serial: 'M1', version: options.deviceVersion ?? '1.4.1' }),
    captureTarget: () => ({ serial: 'M1', generation }),
    beginJobFor: (t) => {
      if (!t || t.generation !== generation) throw new Error('stale');
      return () => {};
    },
    onDeviceChange: (l) => {
      listeners.push(l);
      return () => {};
    },
    admit: async (bytes) => {
      const check = checkDeviceSpace(bytes, options.freeSpace ?? 1e9);
      return {
        check,
        reservedBytes: 0,
        hold: { heldBytes: bytes, written: () => {}, release: () => {} },
      };
    },
    protectOverwrites: async () => true,
    keepProject: async () => {},
    clearCaches: async () => {},
    notify: (n) => notices.push(`${n.title}: ${n.message}`),
    wait: async () => {},
  };
  const restore = new SmartRestore(deps, {
    busy: () => state.busy,
    begin: () => void (state.busy = true),
    end: () => void (state.busy = false),
    progress: (p) => void (p && state.progress.push(p)),
    error: (e) => void (state.error = e),
  });
  const changeDevice = () => {
    generation++;
    for (const l of listeners) l();
  };
  return { restore, sampler: setup.sampler, state, notices, changeDevice };
}

/** A full backup of slot 5 (colliding with the factory sound) and a project that plays it. */
function backupFile(version = '1.4.1', name = 'mine.pak') {
  return {
    name,
    data: createBackupArchive({
      type: 'full',
      deviceModel: 'EP-1320',
      deviceVersion: version,
      samples: [{ slot: 5, filename: '005.pcm', data: pcm(5), metadata: { name: 'Mine' } }],
      projectTars: { '01': projectArchive({ pads: { a: [[1, 5]] } }) },
    }),
  };
}

describe('Smart Restore on an EP-1320', () => {
  it('reviews a factory-slot collision as a free slot, then restores with the pad following', async () => {
    const r = await rig();
    await r.restore.loadBackupFile(backupFile(), 'full');
    const preview = r.restore.state.restorePreview!;
    expect(preview.collisions).toMatchObject([{ slot: 5, reason: 'rom', deviceName: 'Factory' }]);
    expect(preview.review.plan.placements).toEqual([
      { kind: 'relocate', backupSlot: 5, targetSlot: 221 },
    ]);
    expect(await r.restore.executeRestore({})).toBe('completed');
    expect(crc32(r.sampler.sound(221)!.pcm)).toBe(crc32(pcm(5)));
    expect(crc32(r.sampler.sound(5)!.pcm)).toBe(crc32(pcm(9)));
    expect(readPadReferences(r.sampler.project(1)).references.map((x) => x.slot)).toEqual([221]);
    expect(r.restore.state.restoreRecord).toMatchObject({
      outcome: 'done',
      written: [{ slot: 5, to: 221 }],
      verified: [5],
      projectsWritten: ['01'],
    });
    expect(r.state.busy).toBe(false);
  });

  it.each([
    [
      'a full backup as a project',
      'project',
      'mine.pak',
      'mine.pak is a full device backup. Choose Full Device under Restore from Backup, then pick it again. Nothing was restored.',
    ],
    [
      'a zip as a full backup',
      'full',
      'mine.zip',
      "mine.zip isn't a full device backup. Choose a .pak file. Nothing was restored.",
    ],
  ] as const)('refuses %s before reading anything', async (_, type, name, error) => {
    const r = await rig();
    const before = r.sampler.log.length;
    await r.restore.loadBackupFile(backupFile('1.4.1', name), type);
    expect(r.state.error).toBe(error);
    expect(r.restore.state.restorePreview).toBeNull();
    expect(r.sampler.log.length).toBe(before);
  });

  it.each([
    ['2.0.0', 'newerMajor'],
    ['1.5', 'newer'],
    ['1.4.1', 'none'],
  ])('holds a backup from firmware %s (%s) until its risk is accepted', async (version, level) => {
    const r = await rig();
    await r.restore.loadBackupFile(backupFile(version), 'full');
    const risk = r.restore.state.restorePreview!.firmwareRisk;
    expect(risk.level).toBe(level);
    if (level === 'none') return;
    expect(await r.restore.executeRestore({})).toBe('cancelled');
    expect(r.sampler.soundSlots()).toEqual([5]);
    expect(await r.restore.executeRestore({ acceptedFirmwareRisk: risk })).toBe('completed');
  });

  it('closes the loaded backup when the EP changes, and refuses a space that does not fit', async () => {
    const r = await rig();
    await r.restore.loadBackupFile(backupFile(), 'full');
    r.changeDevice();
    expect(r.restore.state.restorePreview).toBeNull();
    expect(r.notices).toEqual([
      'Your EP Changed: Your EP changed, so the loaded backup was closed. Choose it again to check it against this EP.',
    ]);
    const small = await rig({ freeSpace: 10 });
    await small.restore.loadBackupFile(backupFile(), 'full');
    expect(await small.restore.executeRestore({})).toBe('failed');
    expect(small.restore.state.restoreSpaceRefusal?.status).toBe('doesNotFit');
    expect(small.restore.takeRestoreFailure()).toEqual({ reason: 'no_space' });
    expect(small.sampler.soundSlots()).toEqual([5]);
  });
});
