// The export saving service: one file through a save dialog that remembers the last folder per
// kind of export, several files into a picked folder without overwriting anything there, the
// ZIP fallback where no folder can be picked, and the words of receipts and failures.
import { isNativeShell } from './bridge';
import { errorMessage } from './errors';
import { fileNameWithExtension } from './fileNames';
import { browserDownload, ShareFileError, type ExportResult } from './files';
import { log } from './log';
import {
  BaseDirectory,
  dialog,
  fs,
  resolveDirectory,
  revealItems,
  type FileFilter,
} from './native';
import { saveFailureReason } from './saveFailures';
import { createZip, zipSizeEstimate } from './zip';

/** What one ZIP built in memory may take where no folder can be picked (a phone, a browser). */
export const EXPORT_ZIP_LIMIT = 200 * 1024 * 1024;
export const LAST_EXPORT_FOLDERS_KEY = 'kestrin_last_export_folders';
/** A name and its numbered copies: the name itself and copies 2 to 99. */
export const MAX_NUMBERED_NAMES = 99;

function readFolders(): Record<string, string> {
  try {
    const v = JSON.parse(localStorage.getItem(LAST_EXPORT_FOLDERS_KEY) ?? '{}') as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, string>) : {};
  } catch {
    return {};
  }
}

function parentOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? path.slice(0, 1) : '';
}

export function lastExportFolder(kind: string): string | undefined {
  const folder = readFolders()[kind];
  return typeof folder === 'string' && folder !== '' ? folder : undefined;
}

/** Remembers the folder of a saved file for the next export of the same kind. */
export function rememberExportFolder(kind: string, savedPath: string): void {
  // A URL is not a folder a save dialog can start in.
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(savedPath)) return;
  const folder = parentOf(savedPath);
  if (!folder) return;
  try {
    localStorage.setItem(
      LAST_EXPORT_FOLDERS_KEY,
      JSON.stringify({ ...readFolders(), [kind]: folder }),
    );
  } catch {
    // Only a convenience.
  }
}

export function extensionOf(fileName: string): string {
  const m = /\.([A-Za-z0-9]+)$/.exec(fileName);
  return m ? m[1].toLowerCase() : '';
}

export function filtersFor(fileName: string): FileFilter[] {
  const ext = extensionOf(fileName);
  if (!ext) return [];
  const name =
    ext === 'zip' ? 'ZIP Archive' : ext === 'wav' ? 'WAV Audio' : `${ext.toUpperCase()} File`;
  return [{ name, extensions: [ext] }];
}

export function mimeTypeFor(fileName: string): string {
  const ext = extensionOf(fileName);
  if (ext === 'wav') return 'audio/wav';
  if (ext === 'mid' || ext === 'midi') return 'audio/midi';
  if (ext === 'zip') return 'application/zip';
  return 'application/octet-stream';
}

/** Saves one exported file: a save dialog and a write on the desktop, a download outside. */
export async function saveExportedFile(
  data: Uint8Array,
  fileName: string,
  options: { kind: string; title: string; filters?: FileFilter[] },
): Promise<ExportResult> {
  if (!isNativeShell()) {
    browserDownload(data, fileName);
    return { result: 'downloaded' };
  }
  const last = lastExportFolder(options.kind);
  let path: string | null;
  try {
    path = await dialog.save({
      title: options.title,
      defaultPath: last ? `${last}/${fileName}` : fileName,
      filters: options.filters ?? filtersFor(fileName),
    });
    if (path === null || path === '') return { result: 'cancelled' };
    await fs.writeFile(path, data);
  } catch (e) {
    log('error', `[ExportSaving] Saving ${fileName} failed: ${errorMessage(e)}`);
    throw new ShareFileError(fileName, e);
  }
  rememberExportFolder(options.kind, path);
  return { result: 'saved', path };
}

/** "a", "a and b", "a, b and c", "a, b, c and 2 more". */
export function listNames(names: readonly string[]): string {
  if (names.length > 3) return `${names.slice(0, 3).join(', ')} and ${names.length - 3} more`;
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export interface ExportNotice {
  tone: 'done' | 'partial' | 'failed';
  message: string;
}

/** The notice of an export that failed, or stopped after saving some of its files. */
export function exportFailureNotice(
  what: string,
  error: unknown,
  options: { desktop?: boolean; planned?: number } = {},
): ExportNotice {
  const message = errorMessage(error);
  const stopped = /Saved (\d+) of (\d+) files, then stopped: ([\s\S]*)$/.exec(message);
  const cause = stopped ? stopped[3] : message;
  const failure = saveFailureReason(cause);
  const ending = failure
    ? ` because ${failure.reason}.`
    : options.desktop
      ? '. Check the folder and try again.'
      : '. Try again.';
  if (stopped) {
    const k = Number(stopped[1]);
    const n = Number(stopped[2]);
    if (k >= 1 && k < n && (options.planned === undefined || options.planned === n))
      return {
        tone: 'partial',
        message: `Saved ${k} of ${n} ${what}. Couldn't save the rest${ending}`,
      };
  }
  return { tone: 'failed', message: `Couldn't save the ${what}${ending}` };
}

export interface FileToSave {
  name: string;
  data: Uint8Array;
}

/** A file whose bytes are made only when it is written, so large files never wait together. */
export interface FileToMake {
  name: string;
  make: () => Promise<Uint8Array>;
}

export type SavedFileOutcome =
  | { name: string; status: 'saved'; savedAs: string; path: string }
  | { name: string; status: 'failed'; error: string }
  | { name: string; status: 'skipped' };

export type FolderSaveResult =
  { result: 'cancelled' } | { result: 'saved'; folder: string; files: SavedFileOutcome[] };

/** "<stem> 2.<ext>" … : the n-th name tried for a file whose name is taken. */
export function numberedName(name: string, n: number): string {
  if (n <= 1) return name;
  const m = /^(.+?)(\.[A-Za-z0-9]{1,10})?$/.exec(name)!;
  return `${m[1]} ${n}${m[2] ?? ''}`;
}

const taken = (e: unknown) =>
  /already exists|file exists|os error (17|80|183)\b/i.test(errorMessage(e));

/** Writes a file under its name or the first free numbered copy; never replaces a file. */
async function createWithoutOverwrite(folder: string, name: string, data: Uint8Array) {
  for (let n = 1; n <= MAX_NUMBERED_NAMES; n++) {
    const candidate = numberedName(name, n);
    const path = `${folder}/${candidate}`;
    try {
      await fs.writeFile(path, data, undefined, { createNew: true });
      return { savedAs: candidate, path };
    } catch (e) {
      if (!taken(e)) throw e;
    }
  }
  throw new Error(
    `${name} and ${MAX_NUMBERED_NAMES - 1} numbered copies already exist in that folder.`,
  );
}

/** Saves several files into a folder the user picks (the given one first, else Downloads). */
export async function saveFilesToFolder(
  files: readonly (FileToSave | FileToMake)[],
  options: { title: string; folder?: string },
): Promise<FolderSaveResult> {
  const start =
    options.folder ?? (await resolveDirectory(BaseDirectory.Download).catch(() => undefined));
  const picked = await dialog.open({
    title: options.title,
    directory: true,
    ...(start ? { defaultPath: start } : {}),
  });
  const folder = Array.isArray(picked) ? picked[0] : picked;
  if (!folder) return { result: 'cancelled' };
  const out: SavedFileOutcome[] = [];
  for (const file of files) {
    // A name from a project or a pack is one plain file name, never a path.
    const name = fileNameWithExtension(file.name.split(/[/\\]/).pop() ?? '', 'file');
    try {
      const data = 'make' in file ? await file.make() : file.data;
      const saved = await createWithoutOverwrite(folder, name, data);
      out.push({ name, status: 'saved', ...saved });
    } catch (e) {
      log('warn', `[ExportSaving] Saving ${name} failed: ${errorMessage(e)}`);
      out.push({ name, status: 'failed', error: errorMessage(e) });
    }
  }
  return { result: 'saved', folder, files: out };
}

/** Where no folder can be picked: one file alone, or all of them in one ZIP within a limit. */
export function zipFallback(
  files: readonly FileToSave[],
  zipName: string,
  limitBytes: number,
):
  | { result: 'tooLarge'; total: number; limit: number }
  | { result: 'file'; name: string; data: Uint8Array } {
  if (files.length === 1) return { result: 'file', name: files[0].name, data: files[0].data };
  const total = zipSizeEstimate(files.map((f) => ({ name: f.name, bytes: f.data.length })));
  if (total > limitBytes) return { result: 'tooLarge', total, limit: limitBytes };
  const name = fileNameWithExtension(`${zipName.trim() || 'Export'}.zip`, 'Export');
  return {
    result: 'file',
    name,
    data: createZip(
      files.map((f) => ({ name: f.name, data: f.data })),
      0,
    ),
  };
}

/** The notice after saving several files into a folder. */
export function folderSaveNotice(
  files: readonly SavedFileOutcome[],
  folder: string,
  options: { nextStep?: string; hint?: string } = {},
): ExportNotice {
  const folderName = folder.split(/[/\\]/).filter(Boolean).pop() ?? folder;
  const saved = files.filter((f) => f.status === 'saved');
  const failed = files.filter((f) => f.status === 'failed');
  const skipped = files.filter((f) => f.status === 'skipped');
  let failure = '';
  if (failed.length > 0) {
    const names = listNames(failed.map((f) => f.name));
    const reasons = failed.map((f) => saveFailureReason(f.error));
    const shared =
      reasons[0] && reasons.every((r) => r?.reason === reasons[0]!.reason) ? reasons[0] : undefined;
    failure = shared
      ? `Couldn't save ${names} because ${shared.reason}. ${shared.nextStep}`
      : `Couldn't save ${names}. ${
          options.nextStep ??
          (failed.length === 1 ? options.hint : undefined) ??
          'Choose another folder and try again.'
        }`;
    if (failed.length === 1 && !shared && /numbered copies already exist/.test(failed[0].error))
      failure = `Couldn't save ${names}. ${failed[0].error}`;
  }
  if (skipped.length > 0)
    failure += `${failure ? ' ' : ''}Stopped with ${skipped.length} ${skipped.length === 1 ? 'file' : 'files'} left.`;
  if (saved.length === 0) return { tone: 'failed', message: failure };
  if (failure === '') {
    const renamed = saved[0];
    if (saved.length === 1 && renamed.status === 'saved' && renamed.savedAs !== renamed.name)
      return {
        tone: 'done',
        message: `Saved as ${renamed.savedAs} in ${folderName}, so the ${renamed.name} already there is kept.`,
      };
    const what =
      saved.length === 1 ? (saved[0] as { savedAs: string }).savedAs : `${saved.length} files`;
    return { tone: 'done', message: `Saved ${what} to ${folderName}.` };
  }
  return {
    tone: 'partial',
    message: `Saved ${saved.length} of ${files.length} files to ${folderName}. ${failure}`,
  };
}

/** The label of the action that shows saved files in the system's file manager. */
export function revealLabel(platform: string): string {
  return platform === 'macos'
    ? 'Show in Finder'
    : platform === 'windows'
      ? 'Show in Explorer'
      : 'Show in Files';
}

/** Shows saved files in the file manager; the words to show when that fails. */
export async function revealSavedFiles(paths: string[]): Promise<string | undefined> {
  try {
    await revealItems(paths);
    return undefined;
  } catch (e) {
    log('warn', `[ExportSaving] Showing the saved files failed: ${errorMessage(e)}`);
    return "Couldn't open the folder.";
  }
}
