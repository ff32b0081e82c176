// Which device projects use which sample slots (`kestrin-project-cache`), and the note shown
// when that is not known for sure: a write must never be waved through on a guess.
import { openDB, type IDBPDatabase } from 'idb';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { decodeProject } from '../../projects/codec';
import type { FileEntry } from '../../sampler/fileProtocol';
import { isConnectionError } from '../../sampler/errors';
import { projectList } from '../slotList';

export const PROJECT_CACHE_DB = 'kestrin-project-cache';
const STORE = 'projectCache';
export const UNREAD_STALE_MS = 24 * 60 * 60 * 1000;

export interface CachedProject {
  projectId: number;
  name: string;
  bpm: number | null;
  slotsUsed: number[];
  cachedAt: number;
}

export interface ProjectCacheRecord {
  serial: string;
  projects: [number, CachedProject][];
  slotToProjects: [number, number[]][];
  /** Milliseconds; 0 when some projects are unread. */
  lastUpdated: number;
  unread: number[];
}

export class ProjectCacheStore {
  private opening: Promise<IDBPDatabase> | null = null;
  constructor(private readonly name = PROJECT_CACHE_DB) {}

  private db(): Promise<IDBPDatabase> {
    if (!this.opening) {
      const attempt = openDB(this.name, 1, {
        upgrade(db) {
          if (!db.objectStoreNames.contains(STORE))
            db.createObjectStore(STORE, { keyPath: 'serial' }).createIndex(
              'lastUpdated',
              'lastUpdated',
            );
        },
      });
      this.opening = attempt;
      attempt.catch(() => {
        if (this.opening === attempt) this.opening = null;
      });
    }
    return this.opening;
  }

  async get(serial: string): Promise<ProjectCacheRecord | undefined> {
    try {
      return (await (await this.db()).get(STORE, serial)) as ProjectCacheRecord | undefined;
    } catch (e) {
      log('warn', `[ProjectCache] Could not read the cache: ${errorMessage(e)}`);
      return undefined;
    }
  }

  async save(record: ProjectCacheRecord): Promise<void> {
    await (await this.db()).put(STORE, record);
  }

  /** Forgets one device's projects, so the next read lists them afresh. */
  async clear(serial: string): Promise<void> {
    await (await this.db()).delete(STORE, serial);
  }

  async close(): Promise<void> {
    (await this.opening?.catch(() => null))?.close();
    this.opening = null;
  }
}

/** The unread projects, or null when that is not known. */
export function unreadProjects(
  record: ProjectCacheRecord | undefined,
  now: number,
): number[] | null {
  if (!record || !Array.isArray(record.unread)) return null;
  if (record.unread.length === 0 && now - record.lastUpdated > UNREAD_STALE_MS) return null;
  return record.unread;
}

export function usageBySlot(record: ProjectCacheRecord | undefined): Map<number, number[]> {
  return new Map(record?.slotToProjects ?? []);
}

// ---- the uncertainty note ---------------------------------------------------------------------------

export interface UncertaintyFacts {
  /** The model's projects are never opened (EP-1320). */
  neverOpened: boolean;
  unread: number[] | null;
  /** The user may read the projects now (offers Refresh). */
  canRefresh: boolean;
}

/** The note for "this slot" or "these slots"; none when usage is known. */
export function uncertaintyNote(
  what: 'this slot' | 'these slots',
  f: UncertaintyFacts,
): string | undefined {
  if (f.neverOpened) {
    if (f.unread !== null && f.unread.length === 0) return undefined;
    return `The projects on this device aren’t opened, so there’s no telling whether any of them use ${what}.`;
  }
  if (f.unread === null)
    return `I haven’t read the projects on the device, so I can’t tell whether any of them use ${what}.${f.canRefresh ? ' Use Refresh to read them.' : ''}`;
  if (f.unread.length === 0) return undefined;
  const one = f.unread.length === 1;
  return `I couldn’t read ${projectList(f.unread)} from the device, so I can’t tell whether ${one ? 'it uses' : 'they use'} ${what}. Use Refresh to read them again.`;
}

// ---- reading the projects ---------------------------------------------------------------------------

export interface ProjectDeviceReads {
  listFiles(node: number): Promise<FileEntry[]>;
  downloadFile(node: number): Promise<{ data: Uint8Array }>;
}

export interface SyncOptions {
  serial: string;
  device: ProjectDeviceReads;
  store: Pick<ProjectCacheStore, 'get' | 'save'>;
  /** Projects on this model are only listed, never opened. */
  listOnly: boolean;
  /** The automatic run after connecting (not a Refresh). */
  automatic: boolean;
  now?: () => number;
  signal?: AbortSignal;
}

export type SyncResult =
  | { kind: 'skipped'; reason: 'fresh' | 'never-opened' }
  | { kind: 'cancelled' }
  | { kind: 'lost-device'; record: ProjectCacheRecord }
  | { kind: 'done'; record: ProjectCacheRecord };

const slotsOfArchive = (bytes: Uint8Array, name: string): number[] => {
  const project = decodeProject(bytes, name);
  const used = new Set<number>();
  for (const group of ['a', 'b', 'c', 'd'] as const)
    for (const pad of project.groups[group] ?? [])
      if (pad.soundId >= 1 && pad.soundId <= 999) used.add(pad.soundId);
  return [...used].sort((a, b) => a - b);
};

/** Reads which projects use which slots; the caller holds the device job. */
export async function syncProjectCache(o: SyncOptions): Promise<SyncResult> {
  const now = o.now ?? Date.now;
  const earlier = await o.store.get(o.serial);
  if (o.automatic && o.listOnly) return { kind: 'skipped', reason: 'never-opened' };
  if (o.automatic && earlier && (unreadProjects(earlier, now()) ?? [1]).length === 0)
    return { kind: 'skipped', reason: 'fresh' };

  const root = await o.device.listFiles(0);
  const projectsFolder = root.find((e) => e.isDirectory && e.name.toLowerCase() === 'projects');
  const folders = projectsFolder
    ? (await o.device.listFiles(projectsFolder.nodeId))
        .filter((e) => e.isDirectory && /^\d\d$/.test(e.name))
        .sort((a, b) => a.name.localeCompare(b.name))
    : [];
  const projects = new Map<number, CachedProject>(earlier?.projects ?? []);
  const unread: number[] = [];
  let lost = false;
  for (const folder of folders) {
    const id = Number(folder.name);
    if (o.signal?.aborted) return { kind: 'cancelled' };
    if (o.listOnly || lost) {
      unread.push(id);
      continue;
    }
    try {
      const { data } = await o.device.downloadFile(folder.nodeId);
      const name = `P${folder.name}`;
      projects.set(id, {
        projectId: id,
        name,
        bpm: null,
        slotsUsed: slotsOfArchive(data, name),
        cachedAt: now(),
      });
    } catch (e) {
      log('warn', `[ProjectCache] Failed to process project ${folder.name}: ${errorMessage(e)}`);
      unread.push(id);
      if (isConnectionError(e)) lost = true;
    }
  }
  if (o.signal?.aborted) return { kind: 'cancelled' };
  const present = new Set(folders.map((f) => Number(f.name)));
  for (const id of [...projects.keys()]) if (!present.has(id)) projects.delete(id);
  const bySlot = new Map<number, number[]>();
  for (const p of projects.values())
    if (!unread.includes(p.projectId) || o.listOnly)
      for (const slot of p.slotsUsed) bySlot.set(slot, [...(bySlot.get(slot) ?? []), p.projectId]);
  const record: ProjectCacheRecord = {
    serial: o.serial,
    projects: [...projects.entries()].sort((a, b) => a[0] - b[0]),
    slotToProjects: [...bySlot.entries()].sort((a, b) => a[0] - b[0]),
    lastUpdated: unread.length > 0 ? 0 : now(),
    unread,
  };
  await o.store.save(record);
  return lost ? { kind: 'lost-device', record } : { kind: 'done', record };
}
