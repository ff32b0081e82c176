// The local activity log `kestrin-insights`: what the projects pages and other tools did, for
// the Insights page and the checklist. Nothing here leaves the machine, and a failure to log
// never stops the action that logged.
import { openDB, type IDBPDatabase } from 'idb';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';

export const INSIGHTS_DB = 'kestrin-insights';
export const INSIGHTS_DB_VERSION = 1;
export const EVENTS = 'library_events';
export const INSIGHTS_CACHE = 'insights_cache';
export const DEFAULT_RETENTION_YEARS = 5;
const YEAR_MS = 365.25 * 24 * 60 * 60 * 1000;

export interface ActivityEvent {
  id: string;
  timestamp: number;
  type: string;
  payload: Record<string, unknown>;
}

export interface EventQuery {
  since?: number;
  until?: number;
  types?: readonly string[];
}

export interface EventLogDeps {
  now?: () => number;
  uuid?: () => string;
}

export function createEventLog(deps: EventLogDeps = {}) {
  const now = deps.now ?? (() => Date.now());
  const uuid = deps.uuid ?? (() => crypto.randomUUID());
  let opening: Promise<IDBPDatabase> | null = null;
  let prunedThisLoad = false;

  function db(): Promise<IDBPDatabase> {
    if (!opening) {
      opening = openDB(INSIGHTS_DB, INSIGHTS_DB_VERSION, {
        upgrade(d) {
          if (!d.objectStoreNames.contains(EVENTS)) {
            const s = d.createObjectStore(EVENTS, { keyPath: 'id' });
            s.createIndex('timestamp', 'timestamp');
            s.createIndex('type', 'type');
          }
          if (!d.objectStoreNames.contains(INSIGHTS_CACHE))
            d.createObjectStore(INSIGHTS_CACHE, { keyPath: 'key' });
        },
        blocking() {
          // Another window upgrades: let go so it can.
          void opening?.then((c) => c.close()).catch(() => {});
          opening = null;
        },
      });
      opening.catch(() => (opening = null));
    }
    return opening;
  }

  async function pruneEventsOlderThan(years: number): Promise<number> {
    const span = years > 0 ? years * YEAR_MS : 0;
    const cutoff = now() - span;
    const conn = await db();
    const tx = conn.transaction(EVENTS, 'readwrite');
    let n = 0;
    let cursor = await tx.store.index('timestamp').openCursor(IDBKeyRange.upperBound(cutoff, true));
    while (cursor) {
      await cursor.delete();
      n++;
      cursor = await cursor.continue();
    }
    await tx.done;
    log('info', `[Insights] Pruned ${n} events older than ${years}y`);
    return n;
  }

  return {
    async logEvent(type: string, payload: Record<string, unknown> = {}): Promise<void> {
      try {
        const event: ActivityEvent = { id: uuid(), timestamp: now(), type, payload };
        await (await db()).put(EVENTS, event);
      } catch (e) {
        log('warn', `[Insights] logEvent failed: ${errorMessage(e)}`);
        return;
      }
      if (!prunedThisLoad) {
        prunedThisLoad = true;
        await pruneEventsOlderThan(DEFAULT_RETENTION_YEARS).catch((e) =>
          log('warn', `[Insights] prune failed: ${errorMessage(e)}`),
        );
      }
    },

    async getEvents(query: EventQuery = {}): Promise<ActivityEvent[]> {
      try {
        const lower = query.since ?? -Infinity;
        const upper = query.until ?? Infinity;
        const range =
          query.since === undefined && query.until === undefined
            ? undefined
            : query.since === undefined
              ? IDBKeyRange.upperBound(upper)
              : query.until === undefined
                ? IDBKeyRange.lowerBound(lower)
                : IDBKeyRange.bound(lower, upper);
        const rows = (await (
          await db()
        ).getAllFromIndex(EVENTS, 'timestamp', range)) as ActivityEvent[];
        const types = query.types ? new Set(query.types) : null;
        return rows
          .filter((e) => !types || types.has(e.type))
          .sort((a, b) => a.timestamp - b.timestamp);
      } catch (e) {
        log('warn', `[Insights] getEvents failed: ${errorMessage(e)}`);
        return [];
      }
    },

    async clearAllEvents(): Promise<void> {
      const conn = await db();
      const tx = conn.transaction([EVENTS, INSIGHTS_CACHE], 'readwrite');
      await Promise.all([tx.objectStore(EVENTS).clear(), tx.objectStore(INSIGHTS_CACHE).clear()]);
      await tx.done;
      log('info', '[Insights] Event log cleared');
    },

    pruneEventsOlderThan,

    /** Whether any event of these types was logged (the checklist's sends before its flags). */
    async hasEvent(types: readonly string[]): Promise<boolean> {
      const conn = await db();
      for (const type of types)
        if ((await conn.countFromIndex(EVENTS, 'type', type)) > 0) return true;
      return false;
    },

    /** A value the Insights page kept under `key`, or undefined (also on error). */
    async getCached(key: string): Promise<unknown> {
      try {
        const row = (await (await db()).get(INSIGHTS_CACHE, key)) as
          { value?: unknown } | undefined;
        return row?.value;
      } catch (e) {
        log('warn', `[Insights] cache read failed: ${errorMessage(e)}`);
        return undefined;
      }
    },

    /** Keeps a value for the next load; a failure only costs the next load time. */
    async putCached(key: string, value: unknown): Promise<void> {
      try {
        await (await db()).put(INSIGHTS_CACHE, { key, value });
      } catch (e) {
        log('warn', `[Insights] cache write failed: ${errorMessage(e)}`);
      }
    },

    /** Closes the connection (tests, and a page that is going away). */
    close(): void {
      void opening?.then((c) => c.close()).catch(() => {});
      opening = null;
    },
  };
}

export type EventLog = ReturnType<typeof createEventLog>;
