// @vitest-environment node
// The device backup store over fake-indexeddb and the in-memory fault disk.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { createSerialQueue } from '../../library/binServices';
import { createMemoryDisk, type MemoryDisk } from '../../../test-support/folderStore';
import { createProjectsDbOpener } from '../../projects/store/db';
import { createZip } from '../../platform/zip';
import { createBackupArchive } from './archive';
import { createDeviceBackupStore, DEVICE_BACKUPS_FOLDER, type DeviceBackupStore } from './store';

const NOW = 1_700_000_000_000;
let uuidCount = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++uuidCount).padStart(12, '0')}`;

function openStore(disk: MemoryDisk | null): DeviceBackupStore {
  const opener = createProjectsDbOpener();
  let clock = NOW;
  return createDeviceBackupStore({
    db: () => opener.open(),
    folders: disk ? disk.store(DEVICE_BACKUPS_FOLDER) : null,
    queue: createSerialQueue(),
    now: () => (clock += 1000),
    uuid,
  });
}

const archive = (serial: string) =>
  createBackupArchive({ type: 'full', deviceModel: 'EP-133', deviceSerial: serial, samples: [] });

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

const save = (store: DeviceBackupStore, serial: string, n = 1) =>
  store.saveDeviceBackup({
    data: new Uint8Array(n).fill(7),
    serial,
    model: 'EP-133',
    filename: 'b.pak',
  });

describe('saving and reading', () => {
  it.each([
    ['in a folder', true],
    ['in the row', false],
  ])('keeps the bytes %s', async (_, withDisk) => {
    const disk = withDisk ? createMemoryDisk() : null;
    const store = openStore(disk);
    const s = await store.saveDeviceBackup({
      data: new Uint8Array([1, 2, 3]),
      serial: '  ',
      model: 'EP-40',
      filename: 'x.pak',
      appVersion: '1.0',
    });
    expect(s).toMatchObject({ serial: 'unknown', model: 'EP-40', sizeBytes: 3, type: 'full' });
    expect(s).not.toHaveProperty('data');
    expect(s).not.toHaveProperty('dataDir');
    expect(await store.readDeviceBackup(s.id)).toEqual(new Uint8Array([1, 2, 3]));
    expect((await store.listDeviceBackups('')).map((b) => b.id)).toEqual([s.id]);
    if (disk)
      expect(disk.tree().filter((p) => !p.endsWith('/'))).toEqual([
        expect.stringMatching(
          new RegExp(`^${DEVICE_BACKUPS_FOLDER}/${s.id}__[0-9a-f-]{36}/backup\\.bin$`),
        ),
      ]);
    expect(await store.readDeviceBackup('nope')).toBeNull();
  });

  it('leaves no folder behind when the write fails', async () => {
    const disk = createMemoryDisk({ failAt: 3 });
    const store = openStore(disk);
    await expect(save(store, 'A')).rejects.toThrow(/No space left/);
    expect(disk.tree().filter((p) => p !== `${DEVICE_BACKUPS_FOLDER}/`)).toEqual([]);
    expect(await store.listDeviceBackups()).toEqual([]);
  });
});

describe('a stored folder name', () => {
  it('reaches only a plain folder inside device-backups', async () => {
    const disk = createMemoryDisk();
    const outside = 'project-library/x__00000000-0000-4000-8000-000000000001';
    disk.folders.add('project-library');
    disk.folders.add(outside);
    disk.files.set(`${outside}/project.tar`, new Uint8Array([1]));
    const store = openStore(disk);
    const db = await createProjectsDbOpener().open();
    const row = (id: string, dataDir: string) => ({
      id,
      serial: 'A',
      model: 'EP-133',
      createdAt: 1,
      type: 'full',
      sizeBytes: 1,
      filename: 'x.pak',
      data: new Uint8Array(0),
      dataDir,
    });
    await db.put('device_backups', row('up', `../${outside}`));
    await db.put('device_backups', row('dots', 'a/..'));
    await expect(store.readDeviceBackup('dots')).rejects.toThrow('refused');
    await expect(store.readDeviceBackup('up')).rejects.toThrow();
    await store.deleteDeviceBackup('up');
    await store.deleteDeviceBackup('dots');
    expect(disk.files.has(`${outside}/project.tar`)).toBe(true);
    expect(await store.listDeviceBackups()).toEqual([]);
  });
});

describe('retention', () => {
  it('keeps five unpinned per device and never counts or removes pinned ones', async () => {
    const disk = createMemoryDisk();
    const store = openStore(disk);
    const a: string[] = [];
    for (let i = 0; i < 5; i++) a.push((await save(store, 'A')).id);
    await store.updateDeviceBackup(a[0], { pinned: true });
    for (let i = 0; i < 5; i++) await save(store, 'B');
    a.push((await save(store, 'A')).id);
    // Five unpinned of A besides the pinned one: nothing goes yet.
    expect((await store.listDeviceBackups('A')).length).toBe(6);
    a.push((await save(store, 'A')).id);
    const left = (await store.listDeviceBackups('A')).map((b) => b.id);
    expect(left).toEqual([a[6], a[5], a[4], a[3], a[2], a[0]]);
    expect((await store.listDeviceBackups('B')).length).toBe(5);
    // The pruned backup's folder went with it.
    expect(disk.tree().some((p) => p.includes(a[1]))).toBe(false);
  });

  it('keeps a backup pinned after it was listed for pruning', async () => {
    const store = openStore(createMemoryDisk());
    const { id } = await save(store, 'A');
    await store.updateDeviceBackup(id, { pinned: true });
    expect(await store.pruneDelete(id, 'A')).toBe(false);
    expect(await store.readDeviceBackup(id)).not.toBeNull();
  });
});

describe('updating', () => {
  it('stores tags trimmed, without empty ones or repeats; a missing backup is ignored', async () => {
    const store = openStore(null);
    const { id } = await save(store, 'A');
    await store.updateDeviceBackup(id, { tags: [' gig ', 'gig', '', '  ', 'studio'] });
    await store.updateDeviceBackup('missing', { pinned: true });
    expect((await store.latestDeviceBackup('A'))?.tags).toEqual(['gig', 'studio']);
    await store.updateDeviceBackup(id, { tags: [] });
    expect(await store.latestDeviceBackup('A')).not.toHaveProperty('tags');
  });
});

describe('the rescan', () => {
  it('adopts orphaned archives and skips known ids, invalid and empty ones', async () => {
    const disk = createMemoryDisk();
    const store = openStore(disk);
    const kept = await save(store, 'A');
    const put = (dir: string, bytes: Uint8Array) => {
      disk.folders.add(`${DEVICE_BACKUPS_FOLDER}/${dir}`);
      disk.files.set(`${DEVICE_BACKUPS_FOLDER}/${dir}/backup.bin`, bytes);
    };
    const orphan = 'abcdef12-aaaa__11111111-2222-4333-8444-555555555555';
    const orphanBytes = archive(' Z9 ');
    put(orphan, orphanBytes);
    put(
      'bad__11111111-2222-4333-8444-555555555556',
      createZip([{ name: 'x.txt', data: new Uint8Array(1) }]),
    );
    put('empty__11111111-2222-4333-8444-555555555557', new Uint8Array(0));
    put('not-a-backup-folder', archive('Q'));
    expect(await store.rescanDeviceBackups()).toBe(1);
    const adopted = await store.latestDeviceBackup('Z9');
    expect(adopted).toMatchObject({
      id: 'abcdef12-aaaa',
      serial: 'Z9',
      model: 'EP-133',
      filename: 'recovered-backup-abcdef12.pak',
      type: 'full',
    });
    expect(await store.readDeviceBackup('abcdef12-aaaa')).toEqual(orphanBytes);
    // A second rescan finds every id known.
    expect(await store.rescanDeviceBackups()).toBe(0);
    expect((await store.listDeviceBackups()).map((b) => b.id).sort()).toEqual(
      [kept.id, 'abcdef12-aaaa'].sort(),
    );
  });

  it('finds nothing outside the shell', async () => {
    expect(await openStore(null).rescanDeviceBackups()).toBe(0);
  });
});
