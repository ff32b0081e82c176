// Files handed to the program by the system ("open with", a share): the shell leaves their
// addresses in session storage and the Sample Editor takes them once, loading them as a drop.
import { invoke, isNativeShell, listen } from '../platform/bridge';
import { NEW_INSTANCE_EVENT } from '../platform/native';
import type { EditorMode } from './document';
import { LIMITS } from './document';
import type { DroppedFile, LoadResult } from './loadFlows';

export const FILE_OPEN_URLS_KEY = 'ks-file-open-urls';
/** More addresses than any list mode holds are never worth reading. */
const MAX_URLS = 64;
const MAX_URL_LENGTH = 4096;
/** The largest file read; a size header above it is refused before anything is read. */
export const MAX_SHARED_BYTES = 256 * 1024 * 1024;
// What a share hands over; anything else (a page's own script could write the list) is refused.
// Local files are read through the shell, which reads only the files it was opened with.
const READABLE = new Set(['http:', 'https:', 'blob:', 'file:']);
/** Told to a Sample Editor already open when more files wait for it. */
export const FILES_WAITING_EVENT = 'ks-files-waiting';

export interface Notice {
  title: string;
  message: string;
}

/** Takes the list and removes it, so a reload does not load the files twice. */
export function takeSharedUrls(storage: Pick<Storage, 'getItem' | 'removeItem'>): string[] {
  let raw: string | null;
  try {
    raw = storage.getItem(FILE_OPEN_URLS_KEY);
    storage.removeItem(FILE_OPEN_URLS_KEY);
  } catch {
    return [];
  }
  if (!raw) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed
    .filter((u): u is string => typeof u === 'string' && u.length > 0 && u.length <= MAX_URL_LENGTH)
    .slice(0, MAX_URLS);
}

/** The last part of the address's path, decoded; "shared-audio.wav" when there is none. */
export function sharedFileName(url: string): string {
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    path = url.split(/[?#]/)[0];
  }
  const last = path.split('/').filter(Boolean).pop() ?? '';
  let name = last;
  try {
    name = decodeURIComponent(last);
  } catch {
    // A broken escape keeps the raw text.
  }
  // A decoded name never carries a path into the editor.
  name = name.replace(/[/\\]/g, '_').trim();
  return name || 'shared-audio.wav';
}

export type Fetcher = (url: string) => Promise<Response>;
export type LocalReader = (path: string) => Promise<Uint8Array>;

const readThroughShell: LocalReader = (path) => invoke<Uint8Array>('read_file_bytes', { path });

/** The path of a local file address (no host), or undefined. */
function localPath(url: string): string | undefined {
  try {
    const u = new URL(url);
    if (u.protocol !== 'file:' || (u.host !== '' && u.host !== 'localhost')) return undefined;
    const path = decodeURIComponent(u.pathname);
    return path.startsWith('/') && !path.includes('\0') ? path : undefined;
  } catch {
    return undefined;
  }
}

/** Reads each address; the ones that fail are named in `unreadable`. */
export async function readSharedFiles(
  urls: readonly string[],
  fetcher: Fetcher = (u) => fetch(u),
  readLocal: LocalReader = readThroughShell,
): Promise<{ files: DroppedFile[]; unreadable: string[] }> {
  const files: DroppedFile[] = [];
  const unreadable: string[] = [];
  for (const url of urls) {
    const name = sharedFileName(url);
    try {
      let scheme = '';
      try {
        scheme = new URL(url).protocol;
      } catch {
        throw new Error('Read failed (0)');
      }
      if (!READABLE.has(scheme)) throw new Error('Read failed (0)');
      if (scheme === 'file:') {
        const path = localPath(url);
        if (!path) throw new Error('Read failed (0)');
        const bytes = await readLocal(path);
        if (!(bytes instanceof Uint8Array) || bytes.length > MAX_SHARED_BYTES)
          throw new Error('Read failed (413)');
        files.push({ name, bytes });
        continue;
      }
      const response = await fetcher(url);
      if (!response.ok) throw new Error(`Read failed (${response.status})`);
      const declared = Number(response.headers.get('content-length') ?? NaN);
      if (declared > MAX_SHARED_BYTES) throw new Error('Read failed (413)');
      const bytes = new Uint8Array(await response.arrayBuffer());
      if (bytes.length > MAX_SHARED_BYTES) throw new Error('Read failed (413)');
      files.push({ name, bytes });
    } catch {
      unreadable.push(name);
    }
  }
  return { files, unreadable };
}

/** The file address of an absolute path, each part percent-encoded. */
export function fileUrl(path: string): string {
  return `file://${path.split('/').map(encodeURIComponent).join('/')}`;
}

export interface OpenedFileSources {
  /** The paths the program was opened with since the last call, once. */
  take(): Promise<unknown>;
  onNewInstance(handler: () => void): Promise<() => void>;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  /** Tells an open Sample Editor that files wait. */
  announce(): void;
}

const shellSources = (): OpenedFileSources => ({
  take: () => invoke('take_opened_files'),
  onNewInstance: (h) => listen(NEW_INSTANCE_EVENT, h),
  storage: sessionStorage,
  announce: () => window.dispatchEvent(new Event(FILES_WAITING_EVENT)),
});

/**
 * Takes the files the program was opened with (at start and with each later launch), leaves
 * their addresses for the Sample Editor and opens it. Answers whether any were waiting.
 */
export async function handOverOpenedFiles(
  sources: OpenedFileSources,
  open: (path: string) => void,
): Promise<boolean> {
  let taken: unknown;
  try {
    taken = await sources.take();
  } catch {
    return false;
  }
  if (!Array.isArray(taken)) return false;
  const urls = taken
    .filter((p): p is string => typeof p === 'string' && p.startsWith('/'))
    .map(fileUrl)
    .filter((u) => u.length <= MAX_URL_LENGTH);
  if (urls.length === 0) return false;
  let waiting: unknown = [];
  try {
    waiting = JSON.parse(sources.storage.getItem(FILE_OPEN_URLS_KEY) ?? '[]');
  } catch {
    // A damaged list is replaced.
  }
  const list = [...(Array.isArray(waiting) ? waiting : []), ...urls].slice(-MAX_URLS);
  try {
    sources.storage.setItem(FILE_OPEN_URLS_KEY, JSON.stringify(list));
  } catch {
    return false;
  }
  sources.announce();
  open('/sample-editor');
  return true;
}

/** Hands over the files of this launch and of every later one; answers the way to stop. */
export async function installOpenedFiles(
  open: (path: string) => void,
  sources: OpenedFileSources | null = isNativeShell() ? shellSources() : null,
): Promise<() => void> {
  if (!sources) return () => {};
  let off = () => {};
  try {
    off = await sources.onNewInstance(() => void handOverOpenedFiles(sources, open));
  } catch {
    // A host without single-instance events: only this launch's files arrive.
  }
  await handOverOpenedFiles(sources, open);
  return off;
}

/** "A", "A and B", "A, B and C", "A, B, C and 2 more". */
export function listNames(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  if (names.length <= 3) return `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
  return `${names.slice(0, 3).join(', ')} and ${names.length - 3} more`;
}

export function unreadableNotice(names: readonly string[]): Notice {
  const one = names.length === 1;
  return {
    title: one ? "Couldn't Open the File" : `Couldn't Open ${names.length} Files`,
    message: `${listNames(names)} couldn't be read. Share ${one ? 'it' : 'them'} to Kestrin again.`,
  };
}

const SINGLE_LABELS: Partial<Record<EditorMode, string>> = {
  single: 'One Shot',
  pitched: 'Key',
  loop: 'Loop',
};

/** What the editor says once the shared files were loaded into it. */
export function sharedResultNotice(
  result: LoadResult,
  shared: number,
  mode: EditorMode,
): Notice | undefined {
  const replaced = result.replaced ?? [];
  const inEditor = result.loaded.filter((n) => !replaced.includes(n));
  if (inEditor.length === 0) return undefined;
  const added = inEditor.length;
  const title =
    added < shared
      ? `${added} of ${shared} Files Added`
      : added === 1
        ? 'File Added'
        : `${added} Files Added`;
  const parts = [`${listNames(inEditor)} ${added === 1 ? 'is' : 'are'} in the editor.`];
  const overwritten = result.overwritten ?? [];
  if (overwritten.length)
    parts[0] += ` ${added === 1 ? 'It' : 'This'} replaced ${listNames(overwritten)}, which ${
      overwritten.length === 1 ? 'was' : 'were'
    } already there.`;
  const label = SINGLE_LABELS[mode];
  if (label && replaced.length) {
    parts.push(`${label} holds one sample, so the last file replaced ${listNames(replaced)}.`);
    parts.push('To use them all, switch to Multisample and share them again.');
  }
  const left = result.notAdded ?? [];
  if (!label && left.length) {
    const kit = mode === 'kit';
    const max = kit ? LIMITS.kitPads : LIMITS.multisampleFiles;
    parts.push(
      `${listNames(left)} ${left.length === 1 ? "wasn't" : "weren't"} added. ${
        kit ? 'The kit' : 'The editor'
      } holds up to ${max} samples, so remove some and share ${
        left.length === 1 ? 'it' : 'them'
      } again.`,
    );
  }
  return { title, message: parts.join(' ') };
}
