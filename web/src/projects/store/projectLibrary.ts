// The Project Library's record store: rows in `kestrin-projects`, bytes in a folder of
// `project-library` per record (inside the native shell; outside it the bytes stay in the rows).
// Every change runs on the stores' one queue; reads do not wait for it.
import type { IDBPDatabase } from 'idb';
import type { FolderStore } from '../../platform/files';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { checkProjectFolderName, projectFolderName } from '../folderName';
import { inTransaction, PROJECTS } from './db';
import {
  clearPendingMark,
  DISCARDED,
  removeFolder,
  rollBackFolder,
  writeRecordFolder,
  type FolderMember,
} from './recordFolder';
import {
  recordBpm,
  missingSoundsValid,
  ProjectModifiedError,
  type LibraryProject,
  type NewProject,
  type ProjectChanges,
  type ProjectMetadata,
  type ProjectSample,
  type ProjectSort,
} from './types';

export type SerialQueue = <T>(job: () => Promise<T>) => Promise<T>;

export interface StoreEvents {
  /** Writes an activity event; never fails the caller. */
  log(type: string, payload: Record<string, unknown>): void;
}

export interface ProjectStoreDeps {
  db: () => Promise<IDBPDatabase>;
  /** `project-library`; null outside the native shell. */
  folders: FolderStore | null;
  queue: SerialQueue;
  now?: () => number;
  uuid?: () => string;
  events?: StoreEvents;
}

export const PROJECT_TAR = 'project.tar';
const EMPTY = new Uint8Array(0);
const P = '[ProjectLibrary]';

/** The file of the i-th sample; a stored sound id that is not a number never becomes a name. */
export function sampleFileName(index: number, soundId: unknown): string {
  if (!Number.isSafeInteger(soundId) || (soundId as number) < 0)
    throw new Error(`A stored sound id was refused: ${JSON.stringify(soundId)}`);
  return `sample-${index}-${soundId as number}.wav`;
}

export function projectMembers(p: Pick<LibraryProject, 'tarData' | 'samples'>): FolderMember[] {
  return [
    { name: PROJECT_TAR, bytes: p.tarData },
    ...p.samples.map((s, i) => ({ name: sampleFileName(i, s.soundId), bytes: s.wavData })),
  ];
}

export function hasInlineBytes(p: Pick<LibraryProject, 'tarData' | 'samples'>): boolean {
  return (p.tarData?.length ?? 0) > 0 || p.samples.some((s) => (s.wavData?.length ?? 0) > 0);
}

/** The row of a record whose bytes are in `dir`. */
export function folderRow(p: LibraryProject, dir: string): LibraryProject {
  return {
    ...p,
    dataDir: dir,
    tarData: EMPTY,
    samples: p.samples.map((s) => ({ ...s, wavData: EMPTY })),
  };
}

export function metadataOf(p: LibraryProject): ProjectMetadata {
  const { tarData: _t, samples: _s, ...rest } = p;
  return rest;
}

export type ProjectChange = { type: 'changed' | 'flagged'; ids: string[] };

export interface DiscardResult {
  folderLeft: boolean;
  adoptable: boolean;
}

export interface ProjectPart {
  name: string;
  role: 'project' | 'audio';
  /** Where it lies (absolute), for a record in a folder. */
  path?: string;
  bytes?: Uint8Array;
}

export function createProjectLibrary(deps: ProjectStoreDeps) {
  const now = deps.now ?? (() => Date.now());
  const uuid = deps.uuid ?? (() => crypto.randomUUID());
  const folders = deps.folders;
  const listeners = new Set<(c: ProjectChange) => void>();
  const announce = (change: ProjectChange) => listeners.forEach((l) => l(change));
  const event = (type: string, projectId: string) => deps.events?.log(type, { projectId });
  const missingName = (name: string) => `Saved project is missing ${name}`;

  async function guard<T>(operation: string, run: () => Promise<T>): Promise<T> {
    try {
      return await run();
    } catch (e) {
      log('error', `${P} ${operation} failed: ${errorMessage(e)}`);
      throw e;
    }
  }

  async function row(id: string): Promise<LibraryProject | undefined> {
    return (await (await deps.db()).get(PROJECTS, id)) as LibraryProject | undefined;
  }

  /** The record with its bytes, read back from its folder when it has one. */
  async function withBytes(r: LibraryProject): Promise<LibraryProject> {
    if (r.dataDir === undefined || !folders) return r;
    const dir = checkProjectFolderName(r.dataDir);
    const tarData = await folders.readFile(`${dir}/${PROJECT_TAR}`);
    const samples: ProjectSample[] = [];
    for (const [i, s] of r.samples.entries())
      samples.push({
        ...s,
        wavData: await folders.readFile(`${dir}/${sampleFileName(i, s.soundId)}`),
      });
    return { ...r, tarData, samples };
  }

  /** Writes the record's new folder; the caller commits the row, then clears the mark. */
  async function writeFolder(record: LibraryProject): Promise<string> {
    const dir = projectFolderName(record.id, uuid());
    await writeRecordFolder(folders!, dir, projectMembers(record), P, missingName);
    return dir;
  }

  /** Stores a new record (its id and times set); the one path of add, duplicate and restore. */
  async function insert(record: LibraryProject): Promise<LibraryProject> {
    const db = await deps.db();
    if (!folders) {
      await inTransaction(db, [PROJECTS], 'readwrite', (tx) =>
        tx.objectStore(PROJECTS).add(record),
      );
      return record;
    }
    const dir = await writeFolder(record);
    try {
      await inTransaction(db, PROJECTS, 'readwrite', (tx) =>
        tx.objectStore(PROJECTS).add(folderRow(record, dir)),
      );
    } catch (e) {
      log('error', `${P} Add project failed: ${errorMessage(e)}`);
      await rollBackFolder(folders, dir, P);
      throw e;
    }
    await clearPendingMark(folders, dir, P);
    return { ...record, dataDir: dir };
  }

  async function addNow(
    input: NewProject & { id?: string; createdAt?: number; modifiedAt?: number },
    options: { logEvent?: boolean } = {},
  ): Promise<LibraryProject> {
    const at = now();
    const record: LibraryProject = {
      ...input,
      tags: input.tags ?? [],
      groups: input.groups ?? [],
      id: input.id ?? uuid(),
      createdAt: input.createdAt ?? at,
      modifiedAt: input.modifiedAt ?? at,
      soundsChecked: input.soundsChecked ?? true,
    };
    delete (record as { dataDir?: string }).dataDir;
    // A new record's missing-sounds list describes the bytes saved with it.
    if (record.missingSounds && input.modifiedAt === undefined)
      record.missingSounds = { ...record.missingSounds, asOf: record.modifiedAt };
    const stored = await insert(record);
    if (options.logEvent !== false) event('project_added', stored.id);
    announce({ type: 'changed', ids: [stored.id] });
    return stored;
  }

  /** The missing-sounds list after an update, by the rule of which fields changed. */
  function nextMissing(
    old: LibraryProject,
    changes: ProjectChanges,
    modifiedAt: number,
  ): LibraryProject['missingSounds'] {
    if ('missingSounds' in changes) {
      const m = changes.missingSounds;
      return m && m.sounds.length > 0 ? { ...m, asOf: modifiedAt } : undefined;
    }
    const onlyNaming = Object.keys(changes).every((k) => k === 'name' || k === 'tags');
    if (old.missingSounds && missingSoundsValid(old) && onlyNaming)
      return { ...old.missingSounds, asOf: modifiedAt };
    return old.missingSounds;
  }

  function merge(old: LibraryProject, changes: ProjectChanges): LibraryProject {
    const clean = { ...changes } as Record<string, unknown>;
    for (const k of ['id', 'createdAt', 'modifiedAt', 'dataDir']) delete clean[k];
    const modifiedAt = Math.max(now(), old.modifiedAt + 1);
    const merged: LibraryProject = {
      ...old,
      ...(clean as ProjectChanges),
      id: old.id,
      createdAt: old.createdAt,
      modifiedAt,
    };
    const missing = nextMissing(old, changes, modifiedAt);
    if (missing) merged.missingSounds = missing;
    else delete merged.missingSounds;
    return merged;
  }

  const notFound = (id: string) => new Error(`Project with id ${id} not found`);

  async function updateNow(
    id: string,
    changes: ProjectChanges,
    options: {
      ifModifiedAt?: number;
      check?: (record: LibraryProject) => Promise<void> | void;
    } = {},
  ): Promise<ProjectMetadata> {
    const db = await deps.db();
    const newBytes = changes.tarData !== undefined || changes.samples !== undefined;
    if (!newBytes) {
      if (options.check) throw new Error('A check needs new bytes to check');
      const stored = await inTransaction(db, PROJECTS, 'readwrite', async (tx) => {
        const old = (await tx.objectStore(PROJECTS).get(id)) as LibraryProject | undefined;
        if (!old) throw notFound(id);
        if (options.ifModifiedAt !== undefined && old.modifiedAt !== options.ifModifiedAt)
          throw new ProjectModifiedError();
        const merged = merge(old, changes);
        await tx.objectStore(PROJECTS).put(merged);
        return merged;
      });
      event('project_modified', id);
      announce({ type: 'changed', ids: [id] });
      return metadataOf(stored);
    }

    const old = await row(id);
    if (!old) throw notFound(id);
    if (options.ifModifiedAt !== undefined && old.modifiedAt !== options.ifModifiedAt)
      throw new ProjectModifiedError();
    const merged = merge(await withBytes(old), changes);
    const oldDir = old.dataDir === undefined ? undefined : checkProjectFolderName(old.dataDir);
    const guarded = async (put: LibraryProject) =>
      inTransaction(db, PROJECTS, 'readwrite', async (tx) => {
        // Another window may have changed the record while the bytes were written.
        const current = (await tx.objectStore(PROJECTS).get(id)) as LibraryProject | undefined;
        if (!current) throw notFound(id);
        if (current.modifiedAt !== old.modifiedAt) throw new ProjectModifiedError();
        await tx.objectStore(PROJECTS).put(put);
      });
    if (!folders) {
      await options.check?.(merged);
      await guarded(merged);
    } else {
      const dir = await writeFolder(merged);
      try {
        await options.check?.(await withBytes(folderRow(merged, dir)));
        await guarded(folderRow(merged, dir));
      } catch (e) {
        await rollBackFolder(folders, dir, P);
        throw e;
      }
      await clearPendingMark(folders, dir, P);
      if (oldDir !== undefined && oldDir !== dir) await removeFolder(folders, oldDir, P);
      merged.dataDir = dir;
    }
    event('project_modified', id);
    announce({ type: 'changed', ids: [id] });
    return metadataOf(merged);
  }

  /** Deletes the row, then its folder. */
  async function removeNow(id: string, options: { logEvent?: boolean } = {}): Promise<boolean> {
    const db = await deps.db();
    const old = await inTransaction(db, PROJECTS, 'readwrite', async (tx) => {
      const r = (await tx.objectStore(PROJECTS).get(id)) as LibraryProject | undefined;
      // A refused folder name keeps the row, so its folder is not orphaned for the rescan.
      if (r?.dataDir !== undefined) checkProjectFolderName(r.dataDir);
      if (r) await tx.objectStore(PROJECTS).delete(id);
      return r;
    });
    if (!old) return false;
    if (old.dataDir !== undefined && folders) await removeFolder(folders, old.dataDir, P);
    if (options.logEvent !== false) event('project_deleted', id);
    announce({ type: 'changed', ids: [id] });
    return true;
  }

  const sorters: Record<ProjectSort, (a: LibraryProject, b: LibraryProject) => number> = {
    name: (a, b) => a.name.localeCompare(b.name),
    bpm: (a, b) => recordBpm(a) - recordBpm(b),
    createdAt: (a, b) => a.createdAt - b.createdAt,
    modifiedAt: (a, b) => a.modifiedAt - b.modifiedAt,
  };

  async function allRows(): Promise<LibraryProject[]> {
    return (await (await deps.db()).getAll(PROJECTS)) as LibraryProject[];
  }

  return {
    folders,
    /** For the migration and the rescan, which run on the same queue and rows. */
    internals: { deps, now, uuid, withBytes, writeFolder, allRows },
    subscribe(listener: (c: ProjectChange) => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    /** Tells listeners that records changed outside the calls above (migration, rescan). */
    announce,

    add: (input: NewProject, options: { logEvent?: boolean } = {}) =>
      deps.queue(() => guard('Add project', () => addNow(input, options))),

    /** Stores a record that keeps its own id and times (a restore from the bin). */
    addExisting: (record: LibraryProject) =>
      guard('Add project', () => addNow(record, { logEvent: false })),

    get: (id: string) =>
      guard('Get project', async () => {
        const r = await row(id);
        return r ? withBytes(r) : undefined;
      }),

    getMetadata: (id: string) =>
      guard('Get project metadata', async () => {
        const r = await row(id);
        return r ? metadataOf(r) : undefined;
      }),

    /** The stored row itself (bytes empty when they live in the folder). */
    row,

    async list(
      options: { sort?: ProjectSort; descending?: boolean; withBytes?: boolean } = {},
    ): Promise<(LibraryProject | ProjectMetadata)[]> {
      try {
        const rows = await allRows();
        if (options.sort) {
          const by = sorters[options.sort];
          rows.sort((a, b) => (options.descending ? by(b, a) : by(a, b)));
        }
        if (!options.withBytes) return rows.map(metadataOf);
        const out: LibraryProject[] = [];
        for (const r of rows) out.push(await withBytes(r));
        return out;
      } catch (e) {
        log('error', `${P} List projects failed: ${errorMessage(e)}`);
        return [];
      }
    },

    async search(text: string): Promise<ProjectMetadata[]> {
      const needle = text.toLowerCase();
      try {
        return (await allRows())
          .filter(
            (r) =>
              r.name.toLowerCase().includes(needle) ||
              r.tags.some((t) => t.toLowerCase().includes(needle)) ||
              (r.sourceSlot ?? '').toLowerCase().includes(needle),
          )
          .map(metadataOf);
      } catch (e) {
        log('error', `${P} Search projects failed: ${errorMessage(e)}`);
        return [];
      }
    },

    async tags(): Promise<string[]> {
      try {
        return [...new Set((await allRows()).flatMap((r) => r.tags))].sort();
      } catch (e) {
        log('error', `${P} List tags failed: ${errorMessage(e)}`);
        return [];
      }
    },

    count: () => guard('Count projects', async () => (await deps.db()).count(PROJECTS)),

    update: (
      id: string,
      changes: ProjectChanges,
      options: {
        ifModifiedAt?: number;
        check?: (record: LibraryProject) => Promise<void> | void;
      } = {},
    ) => deps.queue(() => guard('Update project', () => updateNow(id, changes, options))),

    delete: (id: string) => deps.queue(() => guard('Delete project', () => removeNow(id))),

    /** Deletes a record without an activity event (it went to the bin). */
    removeNow,

    duplicate: (id: string, name: string) =>
      deps.queue(async () => {
        const source = await row(id);
        if (!source) {
          log('error', `${P} Duplicate project failed: source project not found`);
          throw notFound(id);
        }
        return guard('Duplicate project', async () => {
          const full = await withBytes(source);
          const {
            id: _id,
            createdAt: _c,
            modifiedAt: _m,
            dataDir: _d,
            sourceSlot: _s,
            binRestoreOp: _b,
            ...rest
          } = full;
          return addNow({ ...rest, name });
        });
      }),

    /** The archive and samples in bytes; counting stops once past `limit`. */
    size: (id: string, limit = Number.POSITIVE_INFINITY) =>
      guard('Project size', async () => {
        const r = await row(id);
        if (!r) throw notFound(id);
        let total = 0;
        if (r.dataDir === undefined || !folders) {
          total = r.tarData.length;
          for (const s of r.samples) {
            if (total > limit) break;
            total += s.wavData.length;
          }
          return total;
        }
        const dir = checkProjectFolderName(r.dataDir);
        for (const m of [PROJECT_TAR, ...r.samples.map((s, i) => sampleFileName(i, s.soundId))]) {
          if (total > limit) break;
          total += await folders.size(`${dir}/${m}`);
        }
        return total;
      }),

    /** What goes into the bin: each part with its path or bytes, and the names not on disk. */
    async binParts(r: LibraryProject): Promise<{ parts: ProjectPart[]; missing: string[] }> {
      const names = [PROJECT_TAR, ...r.samples.map((s, i) => sampleFileName(i, s.soundId))];
      const role = (n: string) => (n === PROJECT_TAR ? 'project' : 'audio') as ProjectPart['role'];
      if (r.dataDir === undefined || !folders) {
        const bytes = [r.tarData, ...r.samples.map((s) => s.wavData)];
        return {
          parts: names.map((name, i) => ({ name, role: role(name), bytes: bytes[i] })),
          missing: [],
        };
      }
      const dir = checkProjectFolderName(r.dataDir);
      const parts: ProjectPart[] = [];
      const missing: string[] = [];
      for (const name of names) {
        if (await folders.exists(`${dir}/${name}`))
          parts.push({
            name,
            role: role(name),
            path: await folders.absolutePath(`${dir}/${name}`),
          });
        else missing.push(name);
      }
      return { parts, missing };
    },

    /** Takes back a just-saved record whose copy failed its read-back check. */
    discard: (id: string): Promise<DiscardResult> =>
      deps.queue(async () => {
        const r = await row(id);
        if (!r) return { folderLeft: false, adoptable: false };
        const dir = r.dataDir === undefined ? undefined : checkProjectFolderName(r.dataDir);
        let marked = false;
        if (dir !== undefined && folders) {
          try {
            await folders.writeFile(`${dir}${DISCARDED}`, EMPTY);
            marked = true;
          } catch (e) {
            log('warn', `${P} Could not mark ${dir} as discarded: ${errorMessage(e)}`);
          }
        }
        await guard('Discard project', async () => {
          const db = await deps.db();
          await inTransaction(db, PROJECTS, 'readwrite', (tx) =>
            tx.objectStore(PROJECTS).delete(id),
          );
        });
        announce({ type: 'changed', ids: [id] });
        if (dir === undefined || !folders) return { folderLeft: false, adoptable: false };
        await removeFolder(folders, dir, P);
        const folderLeft = await folders.exists(dir).catch(() => true);
        if (!folderLeft) {
          if (marked) await folders.remove(`${dir}${DISCARDED}`).catch(() => {});
          return { folderLeft: false, adoptable: false };
        }
        log(
          'warn',
          marked
            ? `${P} A rolled-back save left ${dir} on disk; the rescan will remove it`
            : `${P} A rolled-back save left ${dir} on disk unmarked, so a rescan could adopt it`,
        );
        return { folderLeft: true, adoptable: !marked };
      }),
  };
}

export type ProjectLibrary = ReturnType<typeof createProjectLibrary>;
