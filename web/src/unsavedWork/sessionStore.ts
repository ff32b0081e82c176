// The store of work in progress: `kestrin-sessions` in the web engine's IndexedDB, one record per
// tool instance, found again by type and age and cleared after 7 days.
import { openDB, type DBSchema, type IDBPDatabase } from 'idb';
import { log } from '../platform/log';

export type SessionType = 'autosampler' | 'batch_processor' | 'multisample';
export const SESSION_TYPES: readonly SessionType[] = [
  'autosampler',
  'batch_processor',
  'multisample',
];

export interface SessionMetadata {
  /** The type, a hyphen and the time of the instance's first save. */
  id: string;
  type: SessionType;
  createdAt: number;
  updatedAt: number;
  lastAction?: string;
  itemCount: number;
  name?: string;
}

export interface SessionRecord {
  metadata: SessionMetadata;
  state: Record<string, unknown>;
}

interface SessionsSchema extends DBSchema {
  sessions: {
    key: string;
    value: SessionRecord;
    indexes: { type: string; updatedAt: number; type_updatedAt: [string, number] };
  };
}

export const DB_NAME = 'kestrin-sessions';
export const DB_VERSION = 2;
export const STORE = 'sessions';
export const OFFER_MS = 21_600_000;
export const KEEP_MS = 604_800_000;
export const NO_INDEXED_DB = 'IndexedDB is not available in this environment';

function errorText(e: unknown): string {
  return e instanceof Error ? `${e.name}: ${e.message}` : String(e);
}

export class SessionStore {
  private db: Promise<IDBPDatabase<SessionsSchema>> | null = null;
  private cleaning: Promise<number> | null = null;

  constructor(
    private readonly factory: () => IDBFactory | undefined = () => globalThis.indexedDB,
  ) {}

  /** Opens the database once; a failed open is tried again by the next call. */
  open(): Promise<IDBPDatabase<SessionsSchema>> {
    if (this.db) return this.db;
    if (!this.factory()) return Promise.reject(new Error(NO_INDEXED_DB));
    this.db = openDB<SessionsSchema>(DB_NAME, DB_VERSION, {
      upgrade(db, oldVersion, _newVersion, tx) {
        if (!db.objectStoreNames.contains(STORE)) {
          const s = db.createObjectStore(STORE, { keyPath: 'metadata.id' });
          s.createIndex('type', 'metadata.type');
          s.createIndex('updatedAt', 'metadata.updatedAt');
          s.createIndex('type_updatedAt', ['metadata.type', 'metadata.updatedAt']);
          return;
        }
        const s = tx.objectStore(STORE);
        if (oldVersion < 2 && !s.indexNames.contains('type_updatedAt'))
          s.createIndex('type_updatedAt', ['metadata.type', 'metadata.updatedAt']);
      },
      // Another page upgrading the database: let it, and open again next time.
      blocking: () => {
        void this.db?.then((d) => d.close()).catch(() => {});
        this.db = null;
      },
    }).catch((e) => {
      log('error', `[SessionStorage] Failed to open database: ${errorText(e)}`);
      this.db = null;
      throw e;
    });
    return this.db;
  }

  async save(record: SessionRecord): Promise<void> {
    const db = await this.open();
    try {
      await db.put(STORE, record);
    } catch (e) {
      log('error', `[SessionStorage] Failed to save session: ${errorText(e)}`);
      throw e;
    }
  }

  /** The newest record of a type updated strictly after `after`, or null. */
  async newestOfTypeAfter(type: SessionType, after: number): Promise<SessionRecord | null> {
    const db = await this.open();
    const range = IDBKeyRange.bound([type, after], [type, Infinity], true, false);
    const cursor = await db
      .transaction(STORE)
      .store.index('type_updatedAt')
      .openCursor(range, 'prev');
    return cursor?.value ?? null;
  }

  async get(id: string): Promise<SessionRecord | null> {
    return (await (await this.open()).get(STORE, id)) ?? null;
  }

  async delete(id: string): Promise<void> {
    try {
      await (await this.open()).delete(STORE, id);
    } catch (e) {
      log('error', `[SessionStorage] Failed to delete session: ${errorText(e)}`);
      throw e;
    }
  }

  /** Deletes every record not updated in the last 7 days; concurrent callers share one run. */
  cleanup(now = Date.now()): Promise<number> {
    this.cleaning ??= this.runCleanup(now).finally(() => {
      this.cleaning = null;
    });
    return this.cleaning;
  }

  private async runCleanup(now: number): Promise<number> {
    try {
      const db = await this.open();
      const tx = db.transaction(STORE, 'readwrite');
      // An aborted walk rejects the transaction's end too; it is reported here, not left unhandled.
      tx.done.catch(() => {});
      let deleted = 0;
      let cursor;
      try {
        cursor = await tx.store
          .index('updatedAt')
          .openCursor(IDBKeyRange.upperBound(now - KEEP_MS, true));
      } catch (e) {
        log('error', `[SessionStorage] Failed to open cursor for cleanup: ${errorText(e)}`);
        tx.abort();
        return 0;
      }
      while (cursor) {
        await cursor.delete();
        deleted++;
        cursor = await cursor.continue();
      }
      await tx.done;
      return deleted;
    } catch (e) {
      log('error', `[SessionStorage] Error cleaning up old sessions: ${errorText(e)}`);
      return 0;
    }
  }

  /** Closes the database (tests). */
  async close(): Promise<void> {
    const db = this.db;
    this.db = null;
    if (db) (await db.catch(() => null))?.close();
  }
}

export const sessionStore = new SessionStore();
