// The projects database `kestrin-projects`: one connection per page, shared by the Project
// Library, the sample packs, the project sets, the device backups and the older project bin.
import { openDB, type IDBPDatabase, type IDBPTransaction } from 'idb';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';

export const PROJECTS_DB = 'kestrin-projects';
export const PROJECTS_DB_VERSION = 7;

export const PROJECTS = 'projects';
export const SAMPLE_PACKS = 'sample_packs';
export const PACK_SUMMARIES = 'sample_pack_metadata';
export const PROJECT_SETS = 'project_sets';
export const DEVICE_BACKUPS = 'device_backups';
export const OLD_PROJECT_BIN = 'project_bin';

/** The window event raised when another window upgrades the database under this page. */
export const DB_VERSION_CHANGED = 'db-version-changed';

type Index = [name: string, multiEntry?: boolean];

const STORES: [store: string, indexes: Index[]][] = [
  [
    PROJECTS,
    [
      ['name'],
      ['bpm'],
      ['createdAt'],
      ['modifiedAt'],
      ['tags', true],
      ['sourceDevice'],
      ['sourceDeviceModel'],
    ],
  ],
  [SAMPLE_PACKS, [['name'], ['createdAt'], ['modifiedAt'], ['tags', true]]],
  [PACK_SUMMARIES, [['name'], ['createdAt'], ['modifiedAt']]],
  [PROJECT_SETS, [['name'], ['createdAt'], ['modifiedAt']]],
  [DEVICE_BACKUPS, [['serial'], ['createdAt']]],
  [OLD_PROJECT_BIN, [['deletedAt']]],
];

/** Creates each missing store with its indexes, and each missing index of a store kept. */
export function upgradeProjectsDb(
  db: IDBPDatabase,
  tx: IDBPTransaction<unknown, string[], 'versionchange'>,
): void {
  for (const [name, indexes] of STORES) {
    const store = db.objectStoreNames.contains(name)
      ? tx.objectStore(name)
      : db.createObjectStore(name, { keyPath: 'id' });
    for (const [index, multiEntry] of indexes)
      // A version-1 `projects` store lacks `sourceDeviceModel`; the others are there already.
      if (!store.indexNames.contains(index))
        store.createIndex(index, index, { unique: false, multiEntry: multiEntry ?? false });
  }
}

export interface DbOpener {
  open(): Promise<IDBPDatabase>;
  /** Closes the shared connection; the next `open` makes a new one. */
  close(): void;
}

export function createProjectsDbOpener(): DbOpener {
  let opening: Promise<IDBPDatabase> | null = null;
  const opener: DbOpener = {
    open() {
      if (opening) return opening;
      const attempt = (async () => {
        if (typeof indexedDB === 'undefined' || !indexedDB)
          throw new Error('IndexedDB is not available in this environment');
        const db = await openDB(PROJECTS_DB, PROJECTS_DB_VERSION, {
          upgrade: (d, _old, _new, tx) =>
            upgradeProjectsDb(
              d as unknown as IDBPDatabase,
              tx as unknown as IDBPTransaction<unknown, string[], 'versionchange'>,
            ),
          blocked: () =>
            log(
              'warn',
              '[SharedDB] Database upgrade blocked by another tab/connection.  Close other Kestrin windows to continue.',
            ),
          blocking: () => {
            // Another window upgrades: this connection must let go, and the page must know
            // that what it holds is out of date.
            log('warn', '[SharedDB] versionchange — closing connection for upgrade');
            void attempt.then((d) => d.close()).catch(() => {});
            if (opening === attempt) opening = null;
            if (typeof window !== 'undefined') window.dispatchEvent(new Event(DB_VERSION_CHANGED));
          },
        });
        return db;
      })();
      opening = attempt;
      attempt.catch((e) => {
        log('error', `[SharedDB] Database open failed: ${errorMessage(e)}`);
        if (opening === attempt) opening = null;
      });
      return attempt;
    },
    close() {
      const was = opening;
      opening = null;
      void was?.then((d) => d.close()).catch(() => {});
    },
  };
  return opener;
}

/**
 * Runs `work` in one transaction; a throw aborts it, and the transaction's end is awaited. A
 * change is asked to be on disk when it completes ("strict"), so a row that names a new folder
 * is there after a power loss before the folder it replaced is removed.
 */
export async function inTransaction<T>(
  db: IDBPDatabase,
  stores: string | string[],
  mode: IDBTransactionMode,
  work: (tx: IDBPTransaction<unknown, string[], 'readwrite'>) => Promise<T>,
): Promise<T> {
  const tx = db.transaction(
    typeof stores === 'string' ? [stores] : stores,
    mode as 'readwrite',
    mode === 'readonly' ? undefined : { durability: 'strict' },
  ) as unknown as IDBPTransaction<unknown, string[], 'readwrite'>;
  let result: T;
  try {
    result = await work(tx);
  } catch (e) {
    try {
      tx.abort();
    } catch {
      // Already finished.
    }
    await tx.done.catch(() => {});
    throw e;
  }
  await tx.done;
  return result;
}
