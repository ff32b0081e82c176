// An in-memory application data folder whose folder stores behave like the fs plugin's (a file
// needs its folder, a folder with entries needs `recursive` to go) and can fail or "crash" at a
// chosen call. Every call of every store on one disk is a step, counted from 1:
// - `failAt: k` makes step k throw (a disk-full error unless given) and lets later steps run;
// - `crashAt: k` makes step k and every later one never settle, as if the program had stopped
//   there: nothing after it runs, not even the caller's own clean-up. `disk.reopen()` then gives
//   a disk over the same files with no fault, for the next "launch".
import { FolderNameError, type FolderEntry, type FolderStore } from '../src/platform/files';

export interface FaultPlan {
  failAt?: number;
  crashAt?: number;
  /** What a failing step throws. */
  error?: unknown;
}

export const DISK_FULL =
  'failed to write file at path: /data/x with error: No space left on device (os error 28)';

export interface MemoryDisk {
  /** Paths of files ("project-library/a/project.tar") to their bytes. */
  readonly files: Map<string, Uint8Array>;
  readonly folders: Set<string>;
  /** Steps taken so far, and what each was ("writeFile project-library/x.pending"). */
  readonly steps: string[];
  readonly crashed: boolean;
  /** Settles once a step has "crashed", so a test waits on the stop itself. */
  readonly whenCrashed: Promise<void>;
  store(folder: string): FolderStore;
  /** The same files and folders, counted afresh, with no fault. */
  reopen(): MemoryDisk;
  /** Every path under the disk, folders ending in "/", sorted. */
  tree(): string[];
}

const never = () => new Promise<never>(() => {});

export function createMemoryDisk(
  plan: FaultPlan = {},
  files = new Map<string, Uint8Array>(),
  folders = new Set<string>(),
): MemoryDisk {
  const steps: string[] = [];
  let crashed = false;
  let markCrashed = () => {};
  const whenCrashed = new Promise<void>((resolve) => (markCrashed = resolve));

  const parentOf = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf('/')));
  const notFound = (op: string, path: string) =>
    new Error(
      `failed to ${op} at path: /data/${path} with error: No such file or directory (os error 2)`,
    );

  /** Runs one step under the plan. */
  function step<T>(what: string, run: () => T): Promise<T> {
    if (crashed) return never();
    steps.push(what);
    const n = steps.length;
    if (plan.crashAt === n) {
      crashed = true;
      markCrashed();
      return never();
    }
    if (plan.failAt === n) return Promise.reject(plan.error ?? new Error(DISK_FULL));
    try {
      return Promise.resolve(run());
    } catch (e) {
      return Promise.reject(e);
    }
  }

  const disk: MemoryDisk = {
    files,
    folders,
    steps,
    get crashed() {
      return crashed;
    },
    whenCrashed,
    reopen: () => createMemoryDisk({}, files, folders),
    tree: () => [...files.keys(), ...[...folders].map((f) => `${f}/`)].sort(),
    store(folder) {
      const path = (name?: string) => {
        if (name === undefined) return folder;
        const parts = name.split('/');
        if (parts.some((p) => p === '' || p === '.' || p === '..' || p.includes('\\')))
          throw new FolderNameError(folder, name);
        return `${folder}/${name}`;
      };
      const below = (p: string) => (k: string) => k.startsWith(`${p}/`);
      return {
        folder,
        mkdir: (name) =>
          step(`mkdir ${path(name)}`, () => {
            const p = path(name);
            if (files.has(p)) throw new Error(`failed to create directory at ${p}: File exists`);
            for (let at = p; at !== ''; at = parentOf(at)) folders.add(at);
          }),
        exists: (name) =>
          step(`exists ${path(name)}`, () => files.has(path(name)) || folders.has(path(name))),
        remove: (name, options = {}) =>
          step(`remove ${path(name)}`, () => {
            const p = path(name);
            if (files.delete(p)) return;
            if (!folders.has(p)) throw notFound('remove', p);
            const inside = [...files.keys(), ...folders].filter(below(p));
            if (inside.length > 0 && !options.recursive)
              throw new Error(`failed to remove directory at path: /data/${p}: not empty`);
            for (const f of [...files.keys()].filter(below(p))) files.delete(f);
            for (const f of [...folders].filter(below(p))) folders.delete(f);
            folders.delete(p);
          }),
        list: (name) =>
          step(`list ${path(name)}`, () => {
            const p = path(name);
            if (!folders.has(p)) throw notFound('read directory', p);
            const direct = (k: string) => below(p)(k) && !k.slice(p.length + 1).includes('/');
            const out: FolderEntry[] = [];
            for (const f of files.keys())
              if (direct(f))
                out.push({ name: f.slice(p.length + 1), isDirectory: false, isFile: true });
            for (const f of folders)
              if (direct(f))
                out.push({ name: f.slice(p.length + 1), isDirectory: true, isFile: false });
            return out;
          }),
        readFile: (name) =>
          step(`readFile ${path(name)}`, () => {
            const data = files.get(path(name));
            if (!data) throw notFound('open file', path(name));
            return data.slice();
          }),
        writeFile: (name, data) =>
          step(`writeFile ${path(name)}`, () => {
            const p = path(name);
            if (!folders.has(parentOf(p))) throw notFound('open file', p);
            files.set(p, data.slice());
          }),
        size: (name) =>
          step(`size ${path(name)}`, () => {
            const data = files.get(path(name));
            if (!data) throw notFound('stat', path(name));
            return data.length;
          }),
        readStart: (name, bytes) =>
          step(`readStart ${path(name)}`, () => {
            const data = files.get(path(name));
            if (!data) throw notFound('open file', path(name));
            return data.slice(0, bytes);
          }),
        rename: (from, to) =>
          step(`rename ${path(from)} ${path(to)}`, () => {
            const data = files.get(path(from));
            if (!data) throw notFound('rename', path(from));
            files.delete(path(from));
            files.set(path(to), data);
          }),
        absolutePath: (name) => step(`absolutePath ${path(name)}`, () => `/data/${path(name)}`),
      };
    },
  };
  return disk;
}
