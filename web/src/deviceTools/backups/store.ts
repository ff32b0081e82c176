// The device backup store: full device backups kept inside the application, per device. Rows live
// in `device_backups` of the projects database; the archive bytes in
// `device-backups/<id>__<uuid>/backup.bin` (inside the row when there is no application data
// folder). Only the last five unpinned backups of a device are kept.
import type { IDBPDatabase } from 'idb';
import { asBytes } from '../../audio/riff';
import { errorMessage } from '../../platform/errors';
import type { FolderStore } from '../../platform/files';
import { log } from '../../platform/log';
import { parseProjectFolderName } from '../../projects/folderName';
import { DEVICE_BACKUPS, inTransaction } from '../../projects/store/db';
import {
  clearPendingMark,
  listFolder,
  PENDING,
  removeFolder,
  rollBackFolder,
  writeRecordFolder,
} from '../../projects/store/recordFolder';
import { getBackupInfo } from './archive';
import { plural } from '../../platform/plural';

export const DEVICE_BACKUPS_FOLDER = 'device-backups';
export const BACKUP_FILE = 'backup.bin';
export const KEEP_PER_DEVICE = 5;
export const LARGE_LIBRARY_BYTES = 2_147_483_648;
export const ROWS_PER_PAGE = 10;

const P = '[DeviceBackups]';
const EMPTY = new Uint8Array(0);

export interface DeviceBackupRecord {
  id: string;
  serial: string;
  model: string;
  createdAt: number;
  type: 'full' | 'project';
  projectId?: string;
  sizeBytes: number;
  filename: string;
  appVersion?: string;
  tags?: string[];
  pinned?: boolean;
  data: Uint8Array;
  dataDir?: string;
}

export type DeviceBackupSummary = Omit<DeviceBackupRecord, 'data' | 'dataDir'>;

export interface SaveBackupInput {
  data: Uint8Array | Blob;
  serial?: string | null;
  model?: string | null;
  type?: 'full' | 'project';
  projectId?: string;
  filename: string;
  appVersion?: string;
  createdAt?: number;
}

export interface DeviceBackupStoreDeps {
  db: () => Promise<IDBPDatabase>;
  /** `device-backups`; null outside the native shell. */
  folders: FolderStore | null;
  queue: <T>(job: () => Promise<T>) => Promise<T>;
  now?: () => number;
  uuid?: () => string;
}

export const normaliseSerial = (serial: string | null | undefined): string =>
  (serial ?? '').trim() || 'unknown';

/** Tags as stored: trimmed, no empty ones, the first of each kept. */
export function cleanTags(tags: readonly string[]): string[] {
  const out: string[] = [];
  for (const t of tags) {
    const tag = t.trim();
    if (tag && !out.includes(tag)) out.push(tag);
  }
  return out;
}

export function summaryOf(r: DeviceBackupRecord): DeviceBackupSummary {
  const { data: _d, dataDir: _dir, tags, pinned, ...rest } = r;
  return {
    ...rest,
    ...(tags && tags.length > 0 ? { tags: [...tags] } : {}),
    ...(pinned ? { pinned: true } : {}),
  };
}

const newestFirst = (a: { createdAt: number }, b: { createdAt: number }) =>
  b.createdAt - a.createdAt;

/** The folder a row names, checked: only "<id>__<uuid>" is ever joined into a path. */
function folderOf(dataDir: string): string {
  const last = dataDir.split('/').pop() ?? '';
  if (!parseProjectFolderName(last)) throw new Error(`A stored backup folder name was refused`);
  return last;
}

function parsedTime(v: unknown): number | undefined {
  if (typeof v !== 'string') return undefined;
  const t = Date.parse(v);
  return Number.isFinite(t) ? t : undefined;
}

export function createDeviceBackupStore(deps: DeviceBackupStoreDeps) {
  const now = deps.now ?? (() => Date.now());
  const uuid = deps.uuid ?? (() => crypto.randomUUID());
  const folders = deps.folders;

  async function rows(serial?: string | null): Promise<DeviceBackupRecord[]> {
    const db = await deps.db();
    const all = (
      serial === undefined
        ? await db.getAll(DEVICE_BACKUPS)
        : await db.getAllFromIndex(DEVICE_BACKUPS, 'serial', normaliseSerial(serial))
    ) as DeviceBackupRecord[];
    return all.sort(newestFirst);
  }

  async function dropFolder(r: DeviceBackupRecord) {
    if (!folders || r.dataDir === undefined) return;
    try {
      await removeFolder(folders, folderOf(r.dataDir), P);
    } catch (e) {
      log('warn', `${P} Failed to remove spilled folder ${r.dataDir}: ${errorMessage(e)}`);
    }
  }

  /** Removes a backup unless it was pinned or removed since it was listed. */
  async function pruneDelete(id: string, serial: string): Promise<boolean> {
    const db = await deps.db();
    const removed = await inTransaction(db, DEVICE_BACKUPS, 'readwrite', async (tx) => {
      const store = tx.objectStore(DEVICE_BACKUPS);
      const r = (await store.get(id)) as DeviceBackupRecord | undefined;
      if (!r || r.pinned) return undefined;
      await store.delete(id);
      return r;
    });
    if (!removed) return false;
    await dropFolder(removed);
    log('info', `${P} Pruned old backup ${id} for ${serial}`);
    return true;
  }

  async function retain(serial: string, keepId: string) {
    try {
      let unpinned = 0;
      for (const r of await rows(serial)) {
        if (r.pinned) continue;
        if (++unpinned <= KEEP_PER_DEVICE || r.id === keepId) continue;
        await pruneDelete(r.id, serial);
      }
    } catch (e) {
      log('error', `${P} Retention prune failed for ${serial}: ${errorMessage(e)}`);
    }
  }

  function save(input: SaveBackupInput): Promise<DeviceBackupSummary> {
    return deps.queue(async () => {
      const bytes =
        input.data instanceof Uint8Array
          ? input.data
          : new Uint8Array(await input.data.arrayBuffer());
      const record: DeviceBackupRecord = {
        id: uuid(),
        serial: normaliseSerial(input.serial),
        model: input.model?.trim() || 'EP Device',
        createdAt: input.createdAt ?? now(),
        type: input.type ?? 'full',
        ...(input.projectId !== undefined ? { projectId: input.projectId } : {}),
        sizeBytes: bytes.length,
        filename: input.filename,
        ...(input.appVersion !== undefined ? { appVersion: input.appVersion } : {}),
        data: folders ? EMPTY : bytes,
      };
      let dir: string | undefined;
      if (folders) {
        dir = `${record.id}__${uuid()}`;
        await writeRecordFolder(
          folders,
          dir,
          [{ name: BACKUP_FILE, bytes }],
          P,
          (name) => `Saved backup is missing ${name}`,
        );
        record.dataDir = dir;
      }
      try {
        const db = await deps.db();
        await db.put(DEVICE_BACKUPS, record);
      } catch (e) {
        if (folders && dir) await rollBackFolder(folders, dir, P);
        throw e;
      }
      if (folders && dir) await clearPendingMark(folders, dir, P);
      log(
        'info',
        `${P} Saved ${record.type} backup ${record.id} for ${record.serial} (${bytes.length} bytes)`,
      );
      await retain(record.serial, record.id);
      return summaryOf(record);
    });
  }

  async function list(serial?: string | null): Promise<DeviceBackupSummary[]> {
    return (await rows(serial)).map(summaryOf);
  }

  async function latest(serial: string | null | undefined): Promise<DeviceBackupSummary | null> {
    const all = await rows(serial ?? null);
    return all[0] ? summaryOf(all[0]) : null;
  }

  async function totalSize(serial?: string | null): Promise<number> {
    return (await rows(serial)).reduce((n, r) => n + (r.sizeBytes || 0), 0);
  }

  async function read(id: string): Promise<Uint8Array | null> {
    const db = await deps.db();
    const r = (await db.get(DEVICE_BACKUPS, id)) as DeviceBackupRecord | undefined;
    if (!r) return null;
    if (r.dataDir === undefined) return r.data ? asBytes(r.data) : EMPTY;
    if (!folders) throw new Error('That backup is kept in a folder this page cannot read.');
    return folders.readFile(`${folderOf(r.dataDir)}/${BACKUP_FILE}`);
  }

  function update(id: string, changes: { tags?: readonly string[]; pinned?: boolean }) {
    return deps.queue(async () => {
      const db = await deps.db();
      const done = await inTransaction(db, DEVICE_BACKUPS, 'readwrite', async (tx) => {
        const store = tx.objectStore(DEVICE_BACKUPS);
        const r = (await store.get(id)) as DeviceBackupRecord | undefined;
        if (!r) return false;
        if (changes.tags !== undefined) r.tags = cleanTags(changes.tags);
        if (changes.pinned !== undefined) r.pinned = changes.pinned;
        await store.put(r);
        return true;
      });
      if (done) log('info', `${P} Updated backup ${id} metadata`);
    });
  }

  function remove(id: string) {
    return deps.queue(async () => {
      const db = await deps.db();
      const r = (await db.get(DEVICE_BACKUPS, id)) as DeviceBackupRecord | undefined;
      await db.delete(DEVICE_BACKUPS, id);
      if (r) await dropFolder(r);
      log('info', `${P} Deleted backup ${id}`);
    });
  }

  function rescan(): Promise<number> {
    if (!folders) return Promise.resolve(0);
    return deps.queue(async () => {
      let entries: { name: string; dir: boolean }[];
      try {
        entries = await listFolder(folders);
      } catch {
        return 0;
      }
      const db = await deps.db();
      const names = new Set(entries.map((e) => e.name));
      let adopted = 0;
      for (const { name, dir } of entries) {
        const parsed = parseProjectFolderName(name);
        if (!parsed || !dir) continue;
        try {
          if (names.has(`${name}${PENDING}`)) {
            // A save that never finished: nothing was stored, so nothing is adopted.
            await rollBackFolder(folders, name, P);
            continue;
          }
          if (await db.get(DEVICE_BACKUPS, parsed.id)) continue;
          const record = await adoptable(name, parsed.id);
          if (!record) continue;
          await inTransaction(db, DEVICE_BACKUPS, 'readwrite', async (tx) => {
            await tx.objectStore(DEVICE_BACKUPS).add(record);
          }).catch((e: unknown) => {
            throw new Error('Adopt backup transaction aborted', { cause: e });
          });
          adopted++;
        } catch (e) {
          log('warn', `${P} Could not adopt folder ${name}: ${errorMessage(e)}`);
        }
      }
      if (adopted > 0) log('info', `${P} Rescan adopted ${plural(adopted, 'orphaned backup')}`);
      return adopted;
    });
  }

  async function adoptable(dir: string, id: string): Promise<DeviceBackupRecord | undefined> {
    let bytes: Uint8Array;
    try {
      bytes = await folders!.readFile(`${dir}/${BACKUP_FILE}`);
    } catch {
      log('warn', `${P} Skipping unreadable archive in ${dir}`);
      return undefined;
    }
    if (bytes.length === 0) return undefined;
    const info = getBackupInfo(bytes);
    if (!info.isValid) {
      log('warn', `${P} Skipping invalid archive in ${dir}`);
      return undefined;
    }
    const { manifest, meta } = info;
    return {
      id,
      serial: normaliseSerial(manifest.deviceSerial),
      model: manifest.deviceModel || meta?.device_name || 'unknown',
      createdAt: parsedTime(manifest.timestamp) ?? parsedTime(meta?.generated_at) ?? now(),
      type: 'full',
      sizeBytes: bytes.length,
      filename: `recovered-backup-${id.slice(0, 8)}.pak`,
      data: EMPTY,
      dataDir: dir,
    };
  }

  return {
    saveDeviceBackup: save,
    listDeviceBackups: list,
    latestDeviceBackup: latest,
    deviceBackupsSize: totalSize,
    readDeviceBackup: read,
    updateDeviceBackup: update,
    deleteDeviceBackup: remove,
    rescanDeviceBackups: rescan,
    pruneDelete,
  };
}

export type DeviceBackupStore = ReturnType<typeof createDeviceBackupStore>;
