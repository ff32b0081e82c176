// Opening and saving files: native dialogs and file writes inside the shell, the file picker
// and browser downloads outside it.
import { isNativeShell, NOT_IN_SHELL } from './bridge';
import {
  BaseDirectory,
  dialog,
  fs,
  isCommandUnavailable,
  type DirEntry,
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

export class SaveCopyError extends Error {
  constructor(name: string, cause?: unknown) {
    super(
      `Couldn't save ${name}. Check the location has space and can be saved to, then try again.`,
    );
    this.name = 'SaveCopyError';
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
    throw new SaveCopyError(fileName, e);
  }
}

/** A folder in the application data folder. Inside the native shell only. */
export function appDataStore(folder: string) {
  const path = (name?: string) => (name ? `${folder}/${name}` : folder);
  const inShell = () => {
    if (!isNativeShell()) throw new Error(NOT_IN_SHELL);
  };
  return {
    async exists(name?: string) {
      inShell();
      return fs.exists(path(name), BaseDirectory.AppData);
    },
    async readFile(name: string) {
      inShell();
      return fs.readFile(path(name), BaseDirectory.AppData);
    },
    async writeFile(name: string, data: Uint8Array) {
      inShell();
      return fs.writeFile(path(name), data, BaseDirectory.AppData);
    },
    async mkdir() {
      inShell();
      return fs.mkdir(path(), BaseDirectory.AppData);
    },
    async list(): Promise<DirEntry[]> {
      inShell();
      return fs.readDir(path(), BaseDirectory.AppData);
    },
  };
}
