// The project sets store: rows of `project_sets` in `kestrin-projects`, changed on the stores'
// one queue so a set edit never interleaves with a library change it depends on.
import type { IDBPDatabase } from 'idb';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { inTransaction, PROJECT_SETS } from '../store/db';
import type { SerialQueue, StoreEvents } from '../store/projectLibrary';
import { cleanProjectIds, sortSets, type ProjectSet, type SetChanges } from './records';

export interface SetStoreDeps {
  db: () => Promise<IDBPDatabase>;
  queue: SerialQueue;
  now?: () => number;
  uuid?: () => string;
  events?: StoreEvents;
}

const P = '[ProjectSets]';

export class SetNotFoundError extends Error {
  constructor(id: string) {
    super(`Project set with id ${id} not found`);
    this.name = 'SetNotFoundError';
  }
}

export function createSetStore(deps: SetStoreDeps) {
  const now = deps.now ?? (() => Date.now());
  const uuid = deps.uuid ?? (() => crypto.randomUUID());
  const listeners = new Set<() => void>();
  const announce = () => listeners.forEach((l) => l());

  async function get(id: string): Promise<ProjectSet | undefined> {
    return (await (await deps.db()).get(PROJECT_SETS, id)) as ProjectSet | undefined;
  }

  async function put(record: ProjectSet): Promise<void> {
    const db = await deps.db();
    await inTransaction(db, PROJECT_SETS, 'readwrite', (tx) =>
      tx.objectStore(PROJECT_SETS).put(record),
    );
  }

  return {
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    get,

    /** Every set, newest change first; an unreadable store reads as none. */
    async list(): Promise<ProjectSet[]> {
      try {
        return sortSets((await (await deps.db()).getAll(PROJECT_SETS)) as ProjectSet[]);
      } catch (e) {
        log('error', `${P} List sets failed: ${errorMessage(e)}`);
        return [];
      }
    },

    create: (name: string, projectIds: readonly unknown[], description?: string) =>
      deps.queue(async () => {
        const at = now();
        const record: ProjectSet = {
          id: uuid(),
          name: name.trim(),
          projectIds: cleanProjectIds(projectIds),
          createdAt: at,
          modifiedAt: at,
          ...(description?.trim() ? { description: description.trim() } : {}),
        };
        await put(record);
        deps.events?.log('project_set_created', {
          setId: record.id,
          projectCount: record.projectIds.length,
        });
        log('info', `${P} Created set ${record.id} (${record.projectIds.length} projects)`);
        announce();
        return record;
      }),

    update: (id: string, changes: SetChanges) =>
      deps.queue(async () => {
        const old = await get(id);
        if (!old) throw new SetNotFoundError(id);
        const record: ProjectSet = {
          ...old,
          ...(changes.name !== undefined ? { name: changes.name.trim() } : {}),
          ...(changes.projectIds !== undefined
            ? { projectIds: cleanProjectIds(changes.projectIds) }
            : {}),
          ...(changes.description !== undefined ? { description: changes.description } : {}),
          id: old.id,
          createdAt: old.createdAt,
          modifiedAt: Math.max(now(), old.modifiedAt),
        };
        await put(record);
        log('info', `${P} Updated set ${id}`);
        announce();
        return record;
      }),

    /** Removes the set only; the projects it names stay in the library. */
    delete: (id: string) =>
      deps.queue(async () => {
        const old = await get(id);
        if (!old) throw new SetNotFoundError(id);
        const db = await deps.db();
        await inTransaction(db, PROJECT_SETS, 'readwrite', (tx) =>
          tx.objectStore(PROJECT_SETS).delete(id),
        );
        deps.events?.log('project_set_deleted', {
          setId: id,
          projectCount: old.projectIds.length,
        });
        log('info', `${P} Deleted set ${id}`);
        announce();
      }),
  };
}

export type SetStore = ReturnType<typeof createSetStore>;
