// The USB Recorder's list of takes, `takes.json` in the recordings folder. The WAV files are the
// native recorder's; the index adds names and states, and the bookkeeping that repairs takes cut
// short by a crash (`recover`) and removes files reliably (`staleFiles`, retried at each start).
//
// Crash contract of a write: the new list goes to `takes.json.tmp`, the current good index is
// copied to `takes.json.bak`, then the temporary file is renamed over `takes.json`. A stop at any
// step leaves a readable `takes.json` or `.bak`; a file with no index entry is adopted again.
//
// Every write raises the index's `revision`. A page writes only over the revision it last read
// or wrote: finding a later one (another window wrote meanwhile) it applies its change to that
// list instead, and it never writes over an index of a newer format `version`.
import { findChunk } from '../audio';
import { errorMessage } from '../platform/errors';
import type { FolderStore } from '../platform/files';
import { log } from '../platform/log';
import { valueStore, type ValueStore } from '../platform/valueStore';
import type { CaptureClient } from './captureClient';
import {
  createdAtFromName,
  isPartFileName,
  isTakeFileName,
  nextTakeName,
  partFileName,
  partFileNames,
  printableTakeName,
  takeIdOf,
} from './takeNames';

export const INDEX_FILE = 'takes.json';
export const INDEX_TMP = 'takes.json.tmp';
export const INDEX_BAK = 'takes.json.bak';
export const MAX_TAKE_NAME = 80;
/** The format this page writes; a later one is never overwritten. */
export const INDEX_VERSION = 1;
const HEAD_BYTES = 256;

export interface TakeRecord {
  id: string;
  name: string;
  fileName: string;
  parts: number;
  frames: number;
  sampleRate: number;
  channels: number;
  createdAt: number;
  state: 'recording' | 'done';
  droppedFrames?: number;
  recovered?: true;
  interrupted?: true;
  deleted?: true;
  staleFiles?: string[];
}

export const takeParts = (t: TakeRecord): string[] => partFileNames(t.fileName, t.parts);

const count = (v: unknown, fallback: number, min = 0) =>
  typeof v === 'number' && Number.isFinite(v) && v >= min ? Math.floor(v) : fallback;

/** A record as read from a file, or null when it lacks an id, a name or a valid file name. */
function readRecord(v: unknown): TakeRecord | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.id !== 'string' || typeof o.name !== 'string' || !isTakeFileName(o.fileName))
    return null;
  const t: TakeRecord = {
    id: o.id,
    name: printableTakeName(o.name),
    fileName: o.fileName,
    parts: count(o.parts, 1, 1),
    frames: count(o.frames, 0),
    sampleRate: count(o.sampleRate, 0),
    channels: count(o.channels, 0),
    createdAt: count(o.createdAt, 0),
    state: o.state === 'done' ? 'done' : 'recording',
  };
  if (count(o.droppedFrames, 0) > 0) t.droppedFrames = count(o.droppedFrames, 0);
  if (o.recovered === true) t.recovered = true;
  if (o.interrupted === true) t.interrupted = true;
  if (o.deleted === true) t.deleted = true;
  if (Array.isArray(o.staleFiles)) {
    // A deleted take's own parts are exactly what is left to remove; a live take's are not stale.
    const own = t.deleted ? new Set<string>() : new Set(takeParts(t));
    const stale = [...new Set(o.staleFiles.filter(isTakeFileName))].filter((n) => !own.has(n));
    if (stale.length > 0) t.staleFiles = stale;
  }
  return t;
}

export interface IndexFile {
  takes: TakeRecord[];
  version: number;
  revision: number;
}

/** An index file's text read, or null when it is no index. */
export function parseIndexFile(text: string): IndexFile | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof v !== 'object' || v === null || !Array.isArray((v as { takes?: unknown }).takes))
    return null;
  const o = v as { takes: unknown[]; version?: unknown; revision?: unknown };
  return {
    takes: o.takes.map(readRecord).filter(Boolean) as TakeRecord[],
    version: count(o.version, INDEX_VERSION),
    revision: count(o.revision, 0),
  };
}

/** The takes of an index file's text, or null when it is no index. Any `version` is read. */
export function parseIndex(text: string): TakeRecord[] | null {
  return parseIndexFile(text)?.takes ?? null;
}

export function serialiseIndex(takes: readonly TakeRecord[], revision = 0): Uint8Array {
  return new TextEncoder().encode(JSON.stringify({ version: INDEX_VERSION, revision, takes }));
}

/** The index on disk is of a format this page does not know. */
export class NewerIndexError extends Error {
  constructor(version: number) {
    super(`takes.json was written by a newer version of Kestrin (format ${version}); it is kept`);
    this.name = 'NewerIndexError';
  }
}

/** The index on disk moved on since `known`: another page wrote it. */
export class StaleIndexError extends Error {
  constructor(readonly found: IndexFile) {
    super('takes.json was changed by another window');
    this.name = 'StaleIndexError';
  }
}

/** The channels and rate in a WAV file's first bytes; 0 for what cannot be read. */
export function formatOfHead(head: Uint8Array): { channels: number; sampleRate: number } {
  const none = { channels: 0, sampleRate: 0 };
  if (head.length < 12) return none;
  const tag = String.fromCharCode(...head.subarray(0, 4), ...head.subarray(8, 12));
  if (tag !== 'RIFFWAVE') return none;
  const fmt = findChunk(head, 'fmt ');
  if (!fmt || fmt.body + 8 > head.length) return none;
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  return {
    channels: view.getUint16(fmt.body + 2, true),
    sampleRate: view.getUint32(fmt.body + 4, true),
  };
}

/** Every part and stale file name some record uses. */
function namesInIndex(takes: readonly TakeRecord[]): Set<string> {
  const out = new Set<string>();
  for (const t of takes) for (const n of [...takeParts(t), ...(t.staleFiles ?? [])]) out.add(n);
  return out;
}

const liveParts = (takes: readonly TakeRecord[]) =>
  new Set(takes.filter((t) => !t.deleted).flatMap(takeParts));

async function plainFiles(folder: FolderStore): Promise<string[] | null> {
  try {
    return (await folder.list())
      .filter((e) => e.isFile)
      .map((e) => e.name)
      .sort();
  } catch (e) {
    log('warn', `[TakesIndex] Could not list the recordings folder: ${errorMessage(e)}`);
    return null;
  }
}

async function readIndexFile(folder: FolderStore, name: string): Promise<IndexFile | null> {
  try {
    return parseIndexFile(new TextDecoder().decode(await folder.readFile(name)));
  } catch {
    return null;
  }
}

/** The index as written (else its backup), with its format and revision; null when neither reads. */
export async function readIndex(folder: FolderStore): Promise<IndexFile | null> {
  return (await readIndexFile(folder, INDEX_FILE)) ?? (await readIndexFile(folder, INDEX_BAK));
}

/** Reads the index (else its backup, else nothing) and adopts files it does not know. */
export async function readTakes(
  folder: FolderStore,
  index?: IndexFile | null,
): Promise<TakeRecord[]> {
  const takes = (index === undefined ? await readIndex(folder) : index)?.takes ?? [];
  const files = await plainFiles(folder);
  if (!files) return takes;
  const present = new Set(files);
  const known = namesInIndex(takes);
  const adopted: TakeRecord[] = [];
  for (const name of files) {
    if (!isTakeFileName(name) || isPartFileName(name) || known.has(name)) continue;
    let parts = 1;
    while (present.has(partFileName(name, parts + 1))) parts++;
    let format = { channels: 0, sampleRate: 0 };
    try {
      format = formatOfHead(await folder.readStart(name, HEAD_BYTES));
    } catch {
      // An unreadable head leaves the format unknown; the repair reads the file itself.
    }
    adopted.push({
      id: takeIdOf(name),
      name: nextTakeName([...takes, ...adopted].map((t) => t.name)),
      fileName: name,
      parts,
      frames: 0,
      ...format,
      createdAt: createdAtFromName(name),
      state: 'recording',
    });
  }
  if (adopted.length === 0) return takes;
  return [...takes, ...adopted].sort((a, b) => b.createdAt - a.createdAt);
}

/** Repairs takes left "recording" with the plugin's `recover`. */
export async function recoverTakes(
  folder: FolderStore,
  takes: readonly TakeRecord[],
  client: Pick<CaptureClient, 'recover'>,
): Promise<{ takes: TakeRecord[]; changed: boolean; recovered: number }> {
  const pending = takes.filter((t) => t.state === 'recording' && !t.deleted);
  if (pending.length === 0) return { takes: [...takes], changed: false, recovered: 0 };
  const present = new Set((await plainFiles(folder)) ?? []);
  let recovered = 0;
  const out: TakeRecord[] = [];
  for (const t of takes) {
    if (t.state !== 'recording' || t.deleted) {
      out.push(t);
      continue;
    }
    let parts = 0;
    let frames = 0;
    let failed = false;
    for (let n = 1; present.has(partFileName(t.fileName, n)); n++) {
      try {
        frames += (await client.recover(partFileName(t.fileName, n))).frames;
        parts = n;
      } catch (e) {
        log(
          'warn',
          `[TakesIndex] Could not repair ${partFileName(t.fileName, n)}: ${errorMessage(e)}`,
        );
        failed = true;
        break;
      }
    }
    // A part that could not be repaired now is tried again at the next start.
    if (failed) out.push(t);
    // No audio: the record goes, its files stay and are adopted again later.
    else if (parts === 0 || frames === 0) continue;
    else {
      out.push({ ...t, state: 'done', parts, frames, recovered: true });
      recovered++;
    }
  }
  return { takes: out, changed: true, recovered };
}

/** Removes the stale files of one record; the names that could not be removed stay. */
async function removeStale(
  folder: FolderStore,
  stale: readonly string[],
  live: ReadonlySet<string>,
): Promise<string[]> {
  const left: string[] = [];
  for (const name of stale) {
    // A file another take still plays is struck from the list, never removed.
    if (live.has(name)) continue;
    try {
      await folder.remove(name);
    } catch (e) {
      const gone = await folder.exists(name).then(
        (there) => !there,
        () => false,
      );
      if (!gone) {
        log('warn', `[TakesIndex] Could not remove ${name}: ${errorMessage(e)}`);
        left.push(name);
      }
    }
  }
  return left;
}

function withStale(t: TakeRecord, stale: string[]): TakeRecord {
  const { staleFiles: _old, ...rest } = t;
  void _old;
  return stale.length > 0 ? { ...rest, staleFiles: stale } : rest;
}

/** Removes every stale file and drops deleted takes whose files are all gone. */
export async function cleanStale(
  folder: FolderStore,
  takes: readonly TakeRecord[],
): Promise<{ takes: TakeRecord[]; changed: boolean }> {
  const live = liveParts(takes);
  let changed = false;
  const out: TakeRecord[] = [];
  for (const t of takes) {
    const stale = t.staleFiles ?? [];
    if (stale.length === 0) {
      if (t.deleted) changed = true;
      else out.push(t);
      continue;
    }
    const left = await removeStale(folder, stale, live);
    if (left.length !== stale.length) changed = true;
    if (t.deleted && left.length === 0) continue;
    out.push(withStale(t, left));
  }
  return { takes: out, changed };
}

/**
 * Writes the whole list: temporary file, backup of the current index, rename; the revision
 * written. With `known` (the revision the caller last read or wrote), a later revision on disk
 * is refused with `StaleIndexError` carrying it; a newer format always with `NewerIndexError`.
 */
export async function writeTakes(
  folder: FolderStore,
  takes: readonly TakeRecord[],
  known?: number,
): Promise<number> {
  let revision = (known ?? 0) + 1;
  await folder.writeFile(INDEX_TMP, serialiseIndex(takes, revision));
  const current = await folder.readFile(INDEX_FILE).catch(() => null);
  const read = current ? parseIndexFile(new TextDecoder().decode(current)) : null;
  if (read && read.version > INDEX_VERSION) throw new NewerIndexError(read.version);
  if (read && known !== undefined && read.revision > known) throw new StaleIndexError(read);
  if (read && read.revision >= revision) {
    revision = read.revision + 1;
    await folder.writeFile(INDEX_TMP, serialiseIndex(takes, revision));
  }
  // Only an index that reads is worth keeping as the backup: a damaged one would replace a good
  // backup with rubbish.
  if (current && read) await folder.writeFile(INDEX_BAK, current);
  await folder.rename(INDEX_TMP, INDEX_FILE);
  return revision;
}

/**
 * The page's one holder of the list: every change is applied to the current list and written
 * whole, in call order, through one queue (a failed write rejects its caller only).
 */
export class TakesIndex {
  readonly takes: ValueStore<TakeRecord[]> = valueStore<TakeRecord[]>([]);
  private queue: Promise<unknown> = Promise.resolve();
  private perTake = new Map<string, Promise<unknown>>();
  /** The revision of the index this page last read or wrote. */
  private revision = 0;

  constructor(readonly folder: FolderStore) {}

  /** Read, adopt, recover, clean, and write once when anything changed; the recovered count. */
  async load(client: Pick<CaptureClient, 'recover'>): Promise<number> {
    const index = await readIndex(this.folder);
    this.revision = index?.revision ?? 0;
    const read = await readTakes(this.folder, index);
    const r = await recoverTakes(this.folder, read, client);
    const c = await cleanStale(this.folder, r.takes);
    this.takes.set(c.takes);
    if (r.changed || c.changed) await this.write(c.takes, () => c.takes);
    return r.recovered;
  }

  // Writes `next`, in call order; an index that moved on meanwhile gets the change applied to
  // it instead.
  private write(next: TakeRecord[], change: (takes: TakeRecord[]) => TakeRecord[]): Promise<void> {
    const run = this.queue.then(async () => {
      let takes = next;
      for (;;) {
        try {
          this.revision = await writeTakes(this.folder, takes, this.revision);
          return;
        } catch (e) {
          if (!(e instanceof StaleIndexError)) throw e;
          log(
            'warn',
            '[TakesIndex] takes.json changed in another window; applying this change there',
          );
          this.revision = e.found.revision;
          takes = change([...e.found.takes]);
          this.takes.set(takes);
        }
      }
    });
    this.queue = run.catch(() => {});
    return run;
  }

  /** Applies a change to the current list and writes it. */
  update(change: (takes: TakeRecord[]) => TakeRecord[]): Promise<void> {
    const next = change([...this.takes.get()]);
    this.takes.set(next);
    return this.write(next, change);
  }

  find(id: string): TakeRecord | undefined {
    return this.takes.get().find((t) => t.id === id);
  }

  /** Runs operations on one take one after another. */
  serial<T>(id: string, op: () => Promise<T>): Promise<T> {
    const run = (this.perTake.get(id) ?? Promise.resolve()).then(op);
    const tail = run.catch(() => {});
    this.perTake.set(id, tail);
    void tail.then(() => {
      if (this.perTake.get(id) === tail) this.perTake.delete(id);
    });
    return run;
  }

  /** Names in use by the index or present in the folder. */
  async namesTaken(): Promise<Set<string>> {
    const names = namesInIndex(this.takes.get());
    for (const n of (await plainFiles(this.folder)) ?? []) names.add(n);
    return names;
  }

  /** Removes a record's stale files and strikes the removed ones from the current list. */
  async removeStaleOf(id: string): Promise<void> {
    const t = this.find(id);
    const stale = t?.staleFiles ?? [];
    if (stale.length === 0) return;
    const left = new Set(await removeStale(this.folder, stale, liveParts(this.takes.get())));
    const now = this.find(id);
    if (!now) return;
    const remaining = (now.staleFiles ?? []).filter((n) => left.has(n) || !stale.includes(n));
    if (remaining.length === (now.staleFiles ?? []).length) return;
    await this.update((takes) =>
      takes.flatMap((x) => {
        if (x.id !== id) return [x];
        if (x.deleted && remaining.length === 0) return [];
        return [withStale(x, remaining)];
      }),
    );
  }

  /** Marks the take deleted, writes, removes its files, and writes again. */
  deleteTake(id: string): Promise<void> {
    return this.serial(id, async () => {
      if (!this.find(id)) return;
      await this.update((takes) =>
        takes.map((t) =>
          t.id === id
            ? {
                ...t,
                deleted: true as const,
                staleFiles: [...new Set([...(t.staleFiles ?? []), ...takeParts(t)])],
              }
            : t,
        ),
      );
      await this.removeStaleOf(id);
    });
  }

  /**
   * Points a take at its trimmed audio, already written as `fileName`; the old parts become
   * stale and are removed after the index names the new file.
   */
  async adoptEdit(
    id: string,
    fileName: string,
    format: { frames: number; sampleRate: number; channels: number },
  ): Promise<void> {
    const t = this.find(id);
    if (!t) {
      // The take is gone for good: the new file must not outlive it as an orphan.
      await this.folder.remove(fileName).catch(() => {});
      return;
    }
    await this.update((takes) =>
      takes.map((x) => {
        if (x.id !== id) return x;
        if (x.deleted) return withStale(x, [...new Set([...(x.staleFiles ?? []), fileName])]);
        const stale = [...new Set([...(x.staleFiles ?? []), ...takeParts(x)])].filter(
          (n) => n !== fileName,
        );
        return withStale({ ...x, fileName, parts: 1, ...format }, stale);
      }),
    );
  }
}
