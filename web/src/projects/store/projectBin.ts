// Library projects in the Recycle Bin: a project goes in as an application item (its record as
// JSON, its archive and its samples, moved from its folder or staged from its row) and comes
// back through the bin's restore. Without a Recycle Bin (outside the shell) rows move into the
// older `project_bin` store. Every change runs on the stores' one queue.
import type { LibraryClient } from '../../library/client';
import {
  importLegacyEntries,
  LEGACY_BATCH_SIZE,
  legacyExpiry,
  reconcileAppItems,
  type LegacyImportSummary,
  type LegacyItem,
} from '../../library/flows';
import { isLibraryError } from '../../library/errors';
import type { AppItemEntry, MemberInput } from '../../library/types';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { inTransaction, OLD_PROJECT_BIN, PROJECTS } from './db';
import { PROJECT_TAR, sampleFileName, type ProjectLibrary } from './projectLibrary';
import { removeFolder } from './recordFolder';
import { checkProjectFolderName } from '../folderName';
import type { LibraryProject, ProjectSample } from './types';
import { plural } from '../../platform/plural';

export const PROJECT_KIND = 'ep:project';
export const PROJECT_APP_STORE = 'ep-projects';
export const PROJECT_RECORD = 'project.json';
export const OLD_BIN_KEY = 'kestrin-projects/project_bin';
const P = '[ProjectBin]';

/** A row of the older `project_bin` store. */
interface OldBinRow {
  id: string;
  deletedAt?: unknown;
  pinned?: unknown;
  project?: LibraryProject;
}

export interface ProjectBinDeps {
  library: ProjectLibrary;
  /** The Recycle Bin's client, or nothing where there is none. */
  client: () => Promise<LibraryClient | undefined>;
}

/** The record as the bin keeps it: no bytes, no folder, no restore mark. */
function recordJson(p: LibraryProject): Uint8Array {
  const { tarData: _t, dataDir: _d, binRestoreOp: _b, ...rest } = p;
  const record = { ...rest, samples: p.samples.map(({ wavData: _w, ...s }) => s) };
  return new TextEncoder().encode(JSON.stringify(record));
}

export function createProjectBin(deps: ProjectBinDeps) {
  const { library } = deps;
  const queue = library.internals.deps.queue;
  const db = library.internals.deps.db;
  /** What the last move put in the bin, for its undo. */
  let lastMove: { entryId: string; undoToken?: string }[] = [];
  let lastOldBinMove: string[] = [];

  async function members(client: LibraryClient, r: LibraryProject) {
    const { parts, missing } = await library.binParts(r);
    const out: MemberInput[] = [
      {
        path: PROJECT_RECORD,
        role: 'record',
        source: { staged: (await client.stageBytes(recordJson(r))).id },
      },
    ];
    for (const part of parts)
      out.push({
        path: part.name,
        role: part.role,
        source: part.path
          ? { move: part.path }
          : { staged: (await client.stageBytes(part.bytes ?? new Uint8Array(0))).id },
      });
    return { members: out, complete: missing.length === 0 };
  }

  /** The bin's item for a record, when it already holds one. */
  async function itemFor(client: LibraryClient, recordId: string) {
    return (await client.recycleList()).find(
      (e): e is AppItemEntry =>
        e.type === 'app-item' &&
        e.kind === PROJECT_KIND &&
        e.item.origin.appStore === PROJECT_APP_STORE &&
        e.item.origin.recordId === recordId,
    );
  }

  /**
   * Moves one record in. A record whose folder lost files, or whose files the bin could not
   * find, was most likely moved in before by a run that stopped before its row went: the bin's
   * item stands for it and only the row goes.
   */
  async function moveOne(client: LibraryClient, r: LibraryProject) {
    if ((await library.binParts(r)).missing.length > 0) {
      const known = await itemFor(client, r.id);
      if (known) return { entryId: known.id };
    }
    try {
      const entry = await put(client, r, { sourceDeviceModel: r.sourceDeviceModel ?? null });
      return { entryId: entry.id, undoToken: entry.undoToken };
    } catch (e) {
      if (!isLibraryError(e, 'not-found')) throw e;
      const known = await itemFor(client, r.id);
      if (!known) throw e;
      return { entryId: known.id };
    }
  }

  async function put(client: LibraryClient, r: LibraryProject, metadata: Record<string, unknown>) {
    const { members: m, complete } = await members(client, r);
    return client.recyclePutAppItem({
      kind: PROJECT_KIND,
      name: r.name.trim() || 'Untitled project',
      origin: { appStore: PROJECT_APP_STORE, recordId: r.id },
      members: m,
      metadata,
      completeness: complete ? 'complete' : 'partial',
    });
  }

  /** Brings the older bin's rows across, one call per batch so staging stays small. */
  async function importOldBin(client: LibraryClient, retentionDays: unknown, now: number) {
    const rows = (await (await db()).getAll(OLD_PROJECT_BIN)) as OldBinRow[];
    const total: LegacyImportSummary = { imported: 0, alreadyImported: 0, expired: 0, failed: [] };
    let unbuilt = 0;
    let items: LegacyItem[] = [];
    const flush = async () => {
      const s = await importLegacyEntries(client, items);
      items = [];
      total.imported += s.imported;
      total.alreadyImported += s.alreadyImported;
      total.expired += s.expired;
      total.failed.push(...s.failed);
    };
    for (const row of rows) {
      try {
        items.push(await oldBinItem(client, row, retentionDays, now));
      } catch (e) {
        unbuilt++;
        log('warn', `${P} A project couldn't go to the bin: ${errorMessage(e)}`);
      }
      if (items.filter((x) => x.entry !== 'expired').length === LEGACY_BATCH_SIZE) await flush();
    }
    if (items.length > 0) await flush();
    if (rows.length > 0)
      log(
        'info',
        `${P} Old bin: ${total.imported} imported, ${total.alreadyImported} already in, ` +
          `${total.expired} expired, ${total.failed.length + unbuilt} kept for next time`,
      );
    return total;
  }

  async function oldBinItem(
    client: LibraryClient,
    row: OldBinRow,
    retentionDays: unknown,
    now: number,
  ): Promise<LegacyItem> {
    const remove = async () => {
      await (await db()).delete(OLD_PROJECT_BIN, row.id);
      const dir = row.project?.dataDir;
      if (dir !== undefined && library.folders)
        await removeFolder(library.folders, checkProjectFolderName(dir), P);
    };
    // A row without its project has nothing left to keep.
    if (!row.project || typeof row.project !== 'object') return { entry: 'expired', remove };
    const r: LibraryProject = { ...row.project, id: row.id };
    const deletedAt =
      typeof row.deletedAt === 'number' && Number.isFinite(row.deletedAt) ? row.deletedAt : now;
    const { members: m, complete } = await members(client, r);
    return {
      entry: {
        legacyKey: `${OLD_BIN_KEY}/${row.id}/${String(row.deletedAt)}`,
        type: 'app-item',
        kind: PROJECT_KIND,
        name: (typeof r.name === 'string' ? r.name.trim() : '') || 'Untitled project',
        deletedAt,
        pinned: row.pinned === true,
        members: m,
        metadata: { sourceDeviceModel: r.sourceDeviceModel ?? null },
        completeness: complete ? 'complete' : 'partial',
        origin: { appStore: PROJECT_APP_STORE, recordId: row.id },
        expiresAt: legacyExpiry(deletedAt, retentionDays, now),
      },
      remove,
    };
  }

  /** Settles records whose bin step or restore was cut short. */
  async function reconcile(client: LibraryClient) {
    const result = await reconcileAppItems(client, PROJECT_APP_STORE, {
      exists: async (id) => (await library.row(id)) !== undefined,
      remove: async (id) => {
        await library.removeNow(id, { logEvent: false });
      },
      restoredBy: async (id) => (await library.row(id))?.binRestoreOp,
    });
    log(
      'info',
      `${P} Reconciled: ${result.deleted.length} deleted, ${result.finished.length} restored` +
        (result.skipped !== undefined ? `, skipped (${result.skipped})` : ''),
    );
    return result;
  }

  return {
    /**
     * The launch step beside the Recycle Bin's own: the older bin comes across, then records
     * are reconciled with their bin items. The first failure is rethrown so the next launch
     * import tries again.
     */
    launchStep: (options: { retentionDays?: unknown; now?: number } = {}) =>
      queue(async () => {
        const client = await deps.client();
        if (!client) return;
        let failure: unknown;
        try {
          await importOldBin(client, options.retentionDays, options.now ?? Date.now());
        } catch (e) {
          failure = e;
          log('warn', `${P} The old bin couldn't be brought across: ${errorMessage(e)}`);
        }
        try {
          await reconcile(client);
        } catch (e) {
          failure ??= e;
          log('warn', `${P} Reconcile failed: ${errorMessage(e)}`);
        }
        if (failure !== undefined) throw failure;
      }),

    /** Moves projects to the bin; answers the ids moved. */
    moveToBin: (ids: string[]) =>
      queue(async () => {
        const client = await deps.client();
        const rows: LibraryProject[] = [];
        for (const id of ids) {
          const r = await library.row(id);
          if (r) rows.push(r);
        }
        if (!client) {
          const at = Date.now();
          await inTransaction(await db(), [PROJECTS, OLD_PROJECT_BIN], 'readwrite', async (tx) => {
            for (const r of rows) {
              await tx
                .objectStore(OLD_PROJECT_BIN)
                .put({ id: r.id, deletedAt: at, pinned: false, project: r });
              await tx.objectStore(PROJECTS).delete(r.id);
            }
          });
          lastOldBinMove = rows.map((r) => r.id);
          lastMove = [];
          log('info', `${P} Moved ${plural(rows.length, 'project')} to the old bin`);
          library.announce({ type: 'changed', ids: lastOldBinMove });
          return lastOldBinMove;
        }
        const moved: string[] = [];
        const remembered: { entryId: string; undoToken?: string }[] = [];
        let firstError: unknown;
        for (const r of rows) {
          try {
            remembered.push(await moveOne(client, r));
            await library.removeNow(r.id, { logEvent: false });
            moved.push(r.id);
          } catch (e) {
            firstError ??= e;
            log('warn', `${P} A project couldn't go to the bin: ${errorMessage(e)}`);
          }
        }
        if (moved.length === 0 && firstError !== undefined) throw firstError;
        lastMove = remembered;
        lastOldBinMove = [];
        log('info', `${P} Moved ${plural(moved.length, 'project')} to the bin`);
        return moved;
      }),

    /** Puts back what the last move took. */
    undo: () =>
      queue(async () => {
        if (lastOldBinMove.length > 0) {
          const ids = lastOldBinMove;
          lastOldBinMove = [];
          await inTransaction(await db(), [PROJECTS, OLD_PROJECT_BIN], 'readwrite', async (tx) => {
            for (const id of ids) {
              const row = (await tx.objectStore(OLD_PROJECT_BIN).get(id)) as
                { project: LibraryProject } | undefined;
              if (!row) continue;
              await tx.objectStore(PROJECTS).put(row.project);
              await tx.objectStore(OLD_PROJECT_BIN).delete(id);
            }
          });
          library.announce({ type: 'changed', ids });
          return ids.length;
        }
        const client = await deps.client();
        if (!client)
          throw new Error("The Recycle Bin isn't available, so the projects stay in it.");
        const entries = lastMove;
        lastMove = [];
        let n = 0;
        for (const e of entries) {
          try {
            await restoreEntry(client, e.entryId, e.undoToken);
            n++;
          } catch (err) {
            log('warn', `${P} Undo couldn't put a project back: ${errorMessage(err)}`);
          }
        }
        return n;
      }),

    /** Keeps a device slot's project before it is written over. */
    keepReplacedSlot: (project: LibraryProject, slot: string) =>
      queue(async () => {
        const client = await deps.client();
        if (!client) throw new Error("The Recycle Bin isn't available.");
        const entry = await put(client, project, {
          sourceDeviceModel: project.sourceDeviceModel ?? null,
          replacedSlot: slot,
        });
        log('info', `${P} Kept ${slot}'s project in the bin`);
        return entry;
      }),

    /** Restores project items from the bin into the Project Library; answers the ids back. */
    restoreBinProjects: (entryIds: string[]) =>
      queue(async () => {
        const client = await deps.client();
        if (!client) throw new Error("The Recycle Bin isn't available.");
        const out: string[] = [];
        for (const id of entryIds) out.push(await restoreEntry(client, id));
        return out;
      }),
  };

  async function restoreEntry(client: LibraryClient, entryId: string, undoToken?: string) {
    const entry = (await client.recycleList()).find((e) => e.id === entryId);
    if (!entry || entry.type !== 'app-item' || entry.kind !== PROJECT_KIND)
      throw new Error('That project is no longer in the bin.');
    const op = await client.recycleBeginAppRestore(entryId, undoToken);
    try {
      const record = await rebuild(client, entry);
      await library.addExisting({ ...record, binRestoreOp: op.id });
      await client.recycleFinishAppRestore(entryId, op.id);
      library.announce({ type: 'changed', ids: [record.id] });
      return record.id;
    } catch (e) {
      await client.recycleCancelAppRestore(op.id, errorMessage(e)).catch(() => {});
      throw e;
    }
  }

  async function rebuild(client: LibraryClient, entry: AppItemEntry): Promise<LibraryProject> {
    const byPath = new Map(entry.item.members.map((m) => [m.path, m]));
    const read = async (path: string) => {
      const m = byPath.get(path);
      if (!m) throw new Error(`${entry.name} is missing ${path} in the bin`);
      return client.readObject(m.hash, m.bytes);
    };
    if (!byPath.has(PROJECT_RECORD))
      throw new Error(`${entry.name} has no project record in the bin`);
    const json = JSON.parse(new TextDecoder().decode(await read(PROJECT_RECORD))) as LibraryProject;
    const samples: ProjectSample[] = [];
    for (const [i, s] of (Array.isArray(json.samples) ? json.samples : []).entries())
      samples.push({ ...s, wavData: await read(sampleFileName(i, s.soundId)) });
    const record: LibraryProject = {
      ...json,
      id: entry.item.origin.recordId,
      tags: Array.isArray(json.tags) ? json.tags : [],
      groups: Array.isArray(json.groups) ? json.groups : [],
      tarData: await read(PROJECT_TAR),
      samples,
    };
    delete record.dataDir;
    return record;
  }
}

export type ProjectBin = ReturnType<typeof createProjectBin>;
