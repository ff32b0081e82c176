// Opening and saving files: native dialogs and file writes inside the shell, the file picker
// and browser downloads outside it.
import { isNativeShell, NOT_IN_SHELL } from './bridge';
import { errorMessage } from './errors';
import { log } from './log';
import {
  BaseDirectory,
  dialog,
  fs,
  isCommandUnavailable,
  resolveDirectory,
  type BaseDir,
  type FileFilter,
} from './native';

export type { FileFilter };
export type ExportResult =
  | { result: 'saved'; path: string }
  | { result: 'shared' }
  | { result: 'downloaded' }
  | { result: 'cancelled' };

export function resultVerb(r: ExportResult['result']): string {
  return r === 'saved'
    ? 'Saved'
    : r === 'shared'
      ? 'Shared'
      : r === 'downloaded'
        ? 'Downloaded'
        : '';
}

/** A path, or null when the user cancelled. Inside the native shell only. */
export async function openFileDialog(options: {
  title: string;
  multiple?: boolean;
  filters?: FileFilter[];
}): Promise<string | null> {
  const picked = await dialog.open({ ...options, multiple: options.multiple ?? false });
  if (picked === null) return null;
  return Array.isArray(picked) ? (picked[0] ?? null) : picked;
}

export function browserDownload(data: Uint8Array | Blob, fileName: string): void {
  const blob = data instanceof Blob ? data : new Blob([data as BlobPart]);
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The download has started from the click; the URL can go after this turn.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/** Saves exported data: a save dialog and a file write inside the shell, a download outside. */
export async function exportFile(
  data: Uint8Array,
  fileName: string,
  filters: FileFilter[],
  options: { title: string; kind?: string },
): Promise<ExportResult> {
  if (!isNativeShell()) {
    browserDownload(data, fileName);
    return { result: 'downloaded' };
  }
  let path: string | null;
  try {
    path = await dialog.save({ title: options.title, defaultPath: fileName, filters });
  } catch (e) {
    // A host without native dialogs still lets the user keep the file.
    if (!isCommandUnavailable(e, 'plugin:dialog|save')) throw e;
    browserDownload(data, fileName);
    return { result: 'downloaded' };
  }
  if (path === null || path === '') return { result: 'cancelled' };
  await fs.writeFile(path, data);
  return { result: 'saved', path };
}

/** A save dialog or the write after it failed. */
export class ShareFileError extends Error {
  constructor(name: string, cause?: unknown) {
    super(
      `Couldn't save ${name}. Check the location has space and can be saved to, then try again.`,
    );
    this.name = 'ShareFileError';
    this.cause = cause;
  }
}

/** Saves a copy of some bytes where the user chooses. */
export async function saveFileCopy(
  data: Uint8Array,
  fileName: string,
  filters: FileFilter[],
  title: string,
): Promise<ExportResult> {
  try {
    return await exportFile(data, fileName, filters, { title });
  } catch (e) {
    throw new ShareFileError(fileName, e);
  }
}

/** Files above this size travel in pieces of this size through an opened file. */
export const BULK_PIECE_BYTES = 4 * 1024 * 1024;

export interface FolderEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
}

/**
 * A folder of the application data folder (`project-library`, `sample-packs` …). Names inside it
 * are relative, '/'-separated, and never leave it.
 */
export interface FolderStore {
  /** The store's folder name in the application data folder. */
  readonly folder: string;
  /** Makes the folder of `name` (the store's own folder when absent), with its parents, each
   * flushed in its parent. */
  mkdir(name?: string): Promise<void>;
  exists(name?: string): Promise<boolean>;
  /** Removes a file, or a folder with everything in it when `recursive`. */
  remove(name: string, options?: { recursive?: boolean }): Promise<void>;
  list(name?: string): Promise<FolderEntry[]>;
  readFile(name: string): Promise<Uint8Array>;
  /**
   * Writes a file whole, replacing what was there only once the new bytes are flushed: after any
   * stop the file holds its old bytes or its new ones, and once this resolves the new ones survive
   * a power loss.
   */
  writeFile(name: string, data: Uint8Array): Promise<void>;
  /** A file's size in bytes. */
  size(name: string): Promise<number>;
  /** At most the first `bytes` bytes of a file. */
  readStart(name: string, bytes: number): Promise<Uint8Array>;
  /** Renames a file, replacing one of the new name; the move is flushed in its folder. */
  rename(from: string, to: string): Promise<void>;
  /** The absolute path of a name, for native commands that take one (a move into the bin). */
  absolutePath(name: string): Promise<string>;
}

export class FolderNameError extends Error {
  constructor(folder: string, name: string) {
    super(`"${name}" is not a name inside ${folder}`);
    this.name = 'FolderNameError';
  }
}

// Names come from database rows and folder listings: one that climbs out of the store, or
// names a folder by an absolute path, would let a recursive removal reach anything.
function checkedName(folder: string, name: string): string {
  const parts = name.split('/');
  const bad = parts.some(
    (p) => p === '' || p === '.' || p === '..' || p.includes('\\') || p.includes('\0'),
  );
  if (bad) throw new FolderNameError(folder, name);
  return name;
}

function refused(e: unknown, command: string): boolean {
  return isCommandUnavailable(e, command);
}

function logFallback(op: 'open' | 'stat', e: unknown): void {
  log('warn', `[BulkFileIO] fs.${op} refused; using whole-file IO instead: ${errorMessage(e)}`);
}

/** Reads a file; above one piece through an opened file, checking that all of it came. */
async function readInPieces(
  path: string,
  baseDir: BaseDir | undefined,
  piece: number,
): Promise<Uint8Array> {
  let size: number;
  try {
    size = (await fs.stat(path, baseDir)).size;
  } catch (e) {
    if (!refused(e, 'plugin:fs|stat')) throw e;
    logFallback('stat', e);
    return fs.readFile(path, baseDir);
  }
  if (size <= piece) return fs.readFile(path, baseDir);
  let rid: number;
  try {
    rid = await fs.open(path, { read: true }, baseDir);
  } catch (e) {
    if (!refused(e, 'plugin:fs|open')) throw e;
    logFallback('open', e);
    return fs.readFile(path, baseDir);
  }
  try {
    const out = new Uint8Array(size);
    let got = 0;
    while (got < size) {
      const part = await fs.read(rid, Math.min(piece, size - got));
      if (part.length === 0) break;
      const n = Math.min(part.length, size - got);
      out.set(part.subarray(0, n), got);
      got += n;
    }
    // A file cut short under us must not pass for a whole one padded with zeros.
    if (got < size) throw new Error(`Short read: expected ${size} bytes, got ${got} (${path})`);
    return out;
  } finally {
    await fs.close(rid).catch(() => {});
  }
}

/**
 * Writes a file durably: the old file stays whole until the new bytes are flushed and renamed
 * over it (and the folder flushed). Above one piece through an opened file, refusing a write
 * that stalls; nothing of a failed write reaches the file.
 */
async function writeInPieces(
  path: string,
  data: Uint8Array,
  baseDir: BaseDir | undefined,
  piece: number,
): Promise<void> {
  const durable = { durable: true };
  if (data.length <= piece) {
    await fs.writeFile(path, data, baseDir, durable);
    return;
  }
  let rid: number;
  try {
    rid = await fs.open(path, { write: true, create: true, truncate: true, ...durable }, baseDir);
  } catch (e) {
    if (!refused(e, 'plugin:fs|open')) throw e;
    logFallback('open', e);
    await fs.writeFile(path, data, baseDir, durable);
    return;
  }
  let committed = false;
  try {
    let offset = 0;
    while (offset < data.length) {
      const part = data.subarray(offset, offset + piece);
      const written = await fs.write(rid, part);
      // A write that makes no progress would otherwise loop for ever.
      if (!(typeof written === 'number' && written > 0))
        throw new Error(`Zero-byte write at offset ${offset} (${path})`);
      offset += Math.min(written, part.length);
    }
    await fs.commit(rid);
    committed = true;
  } finally {
    // Closed uncommitted, the temporary file goes and the old file stays as it was.
    if (!committed) await fs.close(rid).catch(() => {});
  }
}

/**
 * A folder in the application data folder. Inside the native shell only. `pieceBytes` is for
 * tests that check the pieces without moving megabytes.
 */
export function appDataStore(
  folder: string,
  { pieceBytes = BULK_PIECE_BYTES }: { pieceBytes?: number } = {},
): FolderStore {
  return nativeFolderStore(folder, folder, BaseDirectory.AppData, pieceBytes);
}

/**
 * A whole file named by its absolute path, in pieces above one piece: the native side refuses a
 * whole-file read past its size limit, so anything that may be large (a stem, a take) reads here.
 */
export function readWholeFile(path: string): Promise<Uint8Array> {
  return readInPieces(path, undefined, BULK_PIECE_BYTES);
}

/** A file read a piece at a time, for files too large to hold whole (a stem). */
export interface PieceReader {
  readonly size: number;
  /** The next bytes, at most `max`; empty at the end. */
  read(max: number): Promise<Uint8Array>;
  close(): Promise<void>;
}

/** Opens a file named by its absolute path for reading in pieces of at most one bulk piece. */
export async function openFilePieces(path: string): Promise<PieceReader> {
  const size = (await fs.stat(path)).size;
  const rid = await fs.open(path, { read: true });
  let got = 0;
  return {
    size,
    async read(max) {
      if (got >= size || max <= 0) return new Uint8Array(0);
      const part = await fs.read(rid, Math.min(max, BULK_PIECE_BYTES, size - got));
      // A file cut short under us must not pass for a whole one.
      if (part.length === 0)
        throw new Error(`Short read: expected ${size} bytes, got ${got} (${path})`);
      const n = Math.min(part.length, size - got);
      got += n;
      return n === part.length ? part : part.subarray(0, n);
    },
    close: async () => {
      await fs.close(rid).catch(() => {});
    },
  };
}

/** A folder named by its absolute path (one a native command answered). Inside the shell only. */
export function absoluteFolderStore(root: string): FolderStore {
  return nativeFolderStore(root, root, undefined, BULK_PIECE_BYTES);
}

function nativeFolderStore(
  folder: string,
  root: string,
  base: BaseDir | undefined,
  pieceBytes: number,
): FolderStore {
  const path = (name?: string) => (name ? `${root}/${checkedName(folder, name)}` : root);
  const inShell = () => {
    if (!isNativeShell()) throw new Error(NOT_IN_SHELL);
  };
  return {
    folder,
    async mkdir(name) {
      inShell();
      await fs.mkdir(path(name), base);
    },
    async exists(name) {
      inShell();
      return fs.exists(path(name), base);
    },
    async remove(name, options = {}) {
      inShell();
      await fs.remove(path(name), base, options.recursive ?? false);
    },
    async list(name) {
      inShell();
      const entries = await fs.readDir(path(name), base);
      return entries.map((e) => ({ name: e.name, isDirectory: e.isDirectory, isFile: e.isFile }));
    },
    async readFile(name) {
      inShell();
      return readInPieces(path(name), base, pieceBytes);
    },
    async writeFile(name, data) {
      inShell();
      await writeInPieces(path(name), data, base, pieceBytes);
    },
    async size(name) {
      inShell();
      return (await fs.stat(path(name), base)).size;
    },
    async readStart(name, bytes) {
      inShell();
      const rid = await fs.open(path(name), { read: true }, base);
      try {
        return await fs.read(rid, bytes);
      } finally {
        await fs.close(rid).catch(() => {});
      }
    },
    async rename(from, to) {
      inShell();
      await fs.rename(path(from), path(to), base);
    },
    async absolutePath(name) {
      inShell();
      return base === undefined ? path(name) : resolveDirectory(base, path(name));
    },
  };
}
