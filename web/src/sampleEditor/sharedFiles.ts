// Files handed to the program by the system ("open with", a share): the shell leaves their
// addresses in session storage and the Sample Editor takes them once, loading them as a drop.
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
const READABLE = new Set(['http:', 'https:', 'blob:']);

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

/** Reads each address; the ones that fail are named in `unreadable`. */
export async function readSharedFiles(
  urls: readonly string[],
  fetcher: Fetcher = (u) => fetch(u),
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
