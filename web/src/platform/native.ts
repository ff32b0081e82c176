// The native commands and events the interface shell uses, with the exact argument shapes it
// sends. The native plugins are matched to this file: change a shape here and there together.
//
// Plugin commands are "plugin:<plugin>|<command>" with one JSON object of camelCase arguments.
// Resource ids (`rid`) are small integers handed out by `load`/`open` and released with
// `plugin:resources|close`.
import { toBase64 } from './base64';
import { invoke, type CommandArgs, type CommandPayload } from './bridge';

/** The interface's call of a native command: resolves with its reply, rejects with its error. */
export function callCommand<T = unknown>(
  command: string,
  payload?: CommandPayload,
  args?: CommandArgs,
): Promise<T> {
  return invoke<T>(command, payload, args);
}

// ---- key-value store -------------------------------------------------------------------------
// Store files live in the application data folder; `path` is a plain file name
// ("preferences.dat"). Values are any JSON.
//
//   plugin:store|load    { path, options: { defaults: {}, autoSave: false } } → rid
//   plugin:store|reload  { rid }                 → null; a missing file is the error
//                                                  { code: "not-found", message }, a file that
//                                                  does not parse { code: "corrupt", message }
//   plugin:store|entries { rid }                 → [[key, value], …]
//   plugin:store|get     { rid, key }            → [value, exists]
//   plugin:store|set     { rid, key, value }     → null
//   plugin:store|delete  { rid, key }            → bool (whether the key was there)
//   plugin:store|clear   { rid }                 → null (empties the store in memory)
//   plugin:store|save    { rid }                 → null (durable write of the whole file)

/** The error value the store plugin answers with; `code` is what callers test, never text. */
export interface StoreError {
  code: 'not-found' | 'corrupt' | 'io';
  message: string;
}

/**
 * Whether a call failed because the command is not there for this window: the dispatcher's own
 * refusals ("plugin {} not found", "Command {} not found", "Command {} not allowed by ACL"),
 * as opposed to a failure of the command itself.
 */
export function isCommandUnavailable(e: unknown, command: string): boolean {
  if (typeof e !== 'string') return false;
  // The dispatcher names a plugin command by its own part ("Command ready not allowed by ACL").
  const match = /^plugin:([^|]+)\|(.+)$/.exec(command);
  const name = match ? match[2] : command;
  return (
    e === `Command ${name} not found` ||
    e === `Command ${name} not allowed by ACL` ||
    (match !== null && e === `plugin ${match[1]} not found`)
  );
}

export function isStoreError(e: unknown, code: StoreError['code']): boolean {
  return typeof e === 'object' && e !== null && (e as { code?: unknown }).code === code;
}

export const store = {
  load: (path: string) =>
    callCommand<number>('plugin:store|load', {
      path,
      options: { defaults: {}, autoSave: false },
    }),
  reload: (rid: number) => callCommand<null>('plugin:store|reload', { rid }),
  entries: (rid: number) => callCommand<[string, unknown][]>('plugin:store|entries', { rid }),
  get: (rid: number, key: string) =>
    callCommand<[unknown, boolean]>('plugin:store|get', { rid, key }),
  set: (rid: number, key: string, value: unknown) =>
    callCommand<null>('plugin:store|set', { rid, key, value }),
  delete: (rid: number, key: string) => callCommand<boolean>('plugin:store|delete', { rid, key }),
  clear: (rid: number) => callCommand<null>('plugin:store|clear', { rid }),
  save: (rid: number) => callCommand<null>('plugin:store|save', { rid }),
};

// ---- log ---------------------------------------------------------------------------------------
//   plugin:log|log { level, message, location, file?, line?, keyValues? } → null
// level: 1 trace, 2 debug, 3 info, 4 warn, 5 error. `location` is the calling script location
// ("function@url:line:column"); the native log writes the line under the target
// "webview:<location>".
export const LogLevel = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;
export type NativeLogLevel = (typeof LogLevel)[keyof typeof LogLevel];

export function nativeLog(level: NativeLogLevel, message: string, location: string) {
  return callCommand<null>('plugin:log|log', { level, message, location });
}

// ---- file system -------------------------------------------------------------------------------
// Paths are absolute, or relative to `options.baseDir` (one of BaseDirectory). Every path must lie
// inside the window's folder scopes.
//   plugin:fs|read_dir        { path, options: { baseDir? } } → [{ name, isDirectory, isFile, isSymlink }]
//   plugin:fs|read_file       { path, options: { baseDir? } } → raw bytes
//   plugin:fs|read_text_file  { path, options: { baseDir? } } → raw bytes (UTF-8)
//   plugin:fs|write_file      raw bytes, args { path, options: { baseDir?, create: true,
//                                                 createNew?, durable? } } → null
//                             (createNew: fail when the file already exists; durable: the file
//                             is replaced only once its new bytes are flushed, see below)
//   plugin:fs|open            { path, options: { baseDir?, write, truncate, create, createNew?,
//                                                durable? } }
//                             → rid; plugin:fs|write raw bytes, args { rid } → bytes written;
//                             plugin:resources|close { rid } (files over WRITE_PIECE bytes)
//   plugin:fs|commit          { rid } → null: a durable write's bytes flushed, renamed over the
//                             target and the folder flushed; closing the rid instead drops them
//   plugin:fs|exists          { path, options: { baseDir? } } → bool
//   plugin:fs|mkdir           { path, options: { baseDir?, recursive? } } → null
//   plugin:fs|remove          { path, options: { baseDir?, recursive? } } → null
//                             (recursive: a folder with everything in it)
//   plugin:fs|stat            { path, options: { baseDir? } } → { size, isFile, isDirectory, … }
//   plugin:fs|rename          { oldPath, newPath, options: { oldPathBaseDir?, newPathBaseDir? } }
//                             → null (replaces a file at newPath)
//   plugin:fs|open            { path, options: { baseDir?, read?, write?, create?, truncate?,
//                                                createNew? } } → rid
//   plugin:fs|read            { rid, len } → raw bytes: up to `len` (at most 64 MiB) from where
//                                            the last read ended; empty at the end of the file
//   plugin:fs|write           raw bytes, args { rid } → the number of bytes written
//   plugin:resources|close    { rid } → null
export const BaseDirectory = {
  AppData: 14,
  AppCache: 16,
  AppLog: 17,
  Download: 7,
  Document: 6,
} as const;
export type BaseDir = (typeof BaseDirectory)[keyof typeof BaseDirectory];

export interface FileInfo {
  size: number;
  isFile: boolean;
  isDirectory: boolean;
}

export interface OpenOptions {
  read?: boolean;
  write?: boolean;
  create?: boolean;
  truncate?: boolean;
  createNew?: boolean;
  /** Writes go to a temporary file that `commit` puts in the target's place, flushed. */
  durable?: boolean;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

function opts(baseDir?: BaseDir, extra: CommandArgs = {}): CommandArgs {
  return baseDir === undefined ? extra : { baseDir, ...extra };
}

function asBytes(v: unknown): Uint8Array {
  // Checked by shape: bytes made in another realm fail `instanceof`.
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  if (Object.prototype.toString.call(v) === '[object ArrayBuffer]')
    return new Uint8Array(v as ArrayBuffer);
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  if (typeof v === 'string') return new TextEncoder().encode(v);
  throw new Error('the native side answered no bytes');
}

// The largest piece of a file that one call carries (the fs plugin's raw body limit).
export const WRITE_PIECE = 16 << 20;

export interface WriteOptions {
  /** Fail when the file is there already. */
  createNew?: boolean;
  /** Replace the file only with bytes that are flushed (temporary file, flush, rename). */
  durable?: boolean;
}

export const fs = {
  readDir: (path: string, baseDir?: BaseDir) =>
    callCommand<DirEntry[]>('plugin:fs|read_dir', { path, options: opts(baseDir) }),
  readFile: async (path: string, baseDir?: BaseDir) =>
    asBytes(await callCommand('plugin:fs|read_file', { path, options: opts(baseDir) })),
  readTextFile: async (path: string, baseDir?: BaseDir) =>
    new TextDecoder().decode(
      asBytes(await callCommand('plugin:fs|read_text_file', { path, options: opts(baseDir) })),
    ),
  /** Writes a file whole; above WRITE_PIECE through an opened file in pieces. */
  writeFile: async (
    path: string,
    data: Uint8Array,
    baseDir?: BaseDir,
    { createNew = false, durable = false }: WriteOptions = {},
  ) => {
    const flags = {
      create: true,
      ...(createNew ? { createNew } : {}),
      ...(durable ? { durable } : {}),
    };
    if (data.length <= WRITE_PIECE) {
      return callCommand<null>('plugin:fs|write_file', data, {
        path,
        options: opts(baseDir, flags),
      });
    }
    const rid = await callCommand<number>('plugin:fs|open', {
      path,
      options: opts(baseDir, { write: true, truncate: true, ...flags }),
    });
    let committed = false;
    try {
      await fs.write(rid, data);
      if (durable) {
        await callCommand<null>('plugin:fs|commit', { rid });
        committed = true;
      }
    } finally {
      if (!committed) await callCommand<null>('plugin:resources|close', { rid }).catch(() => null);
    }
    return null;
  },
  exists: (path: string, baseDir?: BaseDir) =>
    callCommand<boolean>('plugin:fs|exists', { path, options: opts(baseDir) }),
  mkdir: (path: string, baseDir?: BaseDir) =>
    callCommand<null>('plugin:fs|mkdir', { path, options: opts(baseDir, { recursive: true }) }),
  remove: (path: string, baseDir?: BaseDir, recursive = false) =>
    callCommand<null>('plugin:fs|remove', {
      path,
      options: opts(baseDir, recursive ? { recursive } : {}),
    }),
  rename: (oldPath: string, newPath: string, baseDir?: BaseDir) =>
    callCommand<null>('plugin:fs|rename', {
      oldPath,
      newPath,
      options: baseDir === undefined ? {} : { oldPathBaseDir: baseDir, newPathBaseDir: baseDir },
    }),
  stat: (path: string, baseDir?: BaseDir) =>
    callCommand<FileInfo>('plugin:fs|stat', { path, options: opts(baseDir) }),
  open: (path: string, options: OpenOptions, baseDir?: BaseDir) =>
    callCommand<number>('plugin:fs|open', { path, options: opts(baseDir, { ...options }) }),
  /** A durable write's end: its bytes take the target's place, flushed (the rid is closed). */
  commit: (rid: number) => callCommand<null>('plugin:fs|commit', { rid }),
  read: async (rid: number, len: number) =>
    asBytes(await callCommand('plugin:fs|read', { rid, len })),
  /** Writes at the file's position; a piece above WRITE_PIECE goes in several calls, since the
   * plugin refuses larger bodies. Answers the bytes written, stopping at a call that wrote none. */
  write: async (rid: number, data: Uint8Array) => {
    let written = 0;
    for (let at = 0; at < data.length || at === 0; at += WRITE_PIECE) {
      const piece = data.subarray(at, at + WRITE_PIECE);
      const n = await callCommand<number>('plugin:fs|write', piece, { rid });
      written += n;
      if (n < piece.length || data.length === 0) break;
    }
    return written;
  },
  close: (rid: number) => callCommand<null>('plugin:resources|close', { rid }),
};

// ---- dialogs -----------------------------------------------------------------------------------
//   plugin:dialog|save { options: { title, defaultPath?, filters: [{ name, extensions }] } } → path | null
//   plugin:dialog|open { options: { title, multiple, directory, defaultPath?, filters } } → path | [path] | null
export interface FileFilter {
  name: string;
  extensions: string[];
}

export const dialog = {
  save: (o: { title: string; defaultPath?: string; filters?: FileFilter[] }) =>
    callCommand<string | null>('plugin:dialog|save', { options: { filters: [], ...o } }),
  open: (o: {
    title: string;
    multiple?: boolean;
    directory?: boolean;
    defaultPath?: string;
    filters?: FileFilter[];
  }) =>
    callCommand<string | string[] | null>('plugin:dialog|open', {
      options: { multiple: false, directory: false, filters: [], ...o },
    }),
};

// ---- operating system, opener, process, window, app -------------------------------------------
//   plugin:os|platform | arch | version | os_type   {} → text
//   plugin:opener|open_url { url } → null
//   plugin:window|<query or action> { label } → value
//   plugin:app|version {} → text
export const os = {
  platform: () => callCommand<string>('plugin:os|platform', {}),
  arch: () => callCommand<string>('plugin:os|arch', {}),
  version: () => callCommand<string>('plugin:os|version', {}),
};

export const openUrl = (url: string) => callCommand<null>('plugin:opener|open_url', { url });

/** Opens a file with the system's default handler (scope: the Downloads folder). */
export const openPath = (path: string) => callCommand<null>('plugin:opener|open_path', { path });

//   plugin:opener|reveal_item_in_dir { paths } → null: shows the files in the system's file manager
export const revealItems = (paths: string[]) =>
  callCommand<null>('plugin:opener|reveal_item_in_dir', { paths });

//   plugin:ks-share|share_file { filename, dataBase64, mimeType } → { completed } (phones and
//   tablets; the desktop answers "Not supported on this platform")
export const shareFile = (filename: string, data: Uint8Array, mimeType: string) =>
  callCommand<{ completed?: boolean } | null>('plugin:ks-share|share_file', {
    filename,
    dataBase64: toBase64(data),
    mimeType,
  });

//   plugin:path|resolve_directory { directory: <BaseDir>, path? } → absolute path
export const resolveDirectory = (directory: BaseDir, path?: string) =>
  callCommand<string>(
    'plugin:path|resolve_directory',
    path === undefined ? { directory } : { directory, path },
  );

export const appVersion = () => callCommand<string>('plugin:app|version', {});

export type WindowCommand =
  | 'is_visible'
  | 'is_minimized'
  | 'show'
  | 'unminimize'
  | 'set_focus'
  | 'destroy'
  | 'close'
  | 'cancel_close';

export function windowCommand<T = unknown>(command: WindowCommand, label = 'main') {
  return callCommand<T>(`plugin:window|${command}`, { label });
}

// ---- review prompt (phones and tablets; the desktop window is not granted it) -----------------
//   plugin:vantorel-review|request_review {} → { requested: bool }
export const requestReview = () =>
  callCommand<{ requested?: boolean } | null>('plugin:vantorel-review|request_review', {});

// ---- HTTP client -------------------------------------------------------------------------------
// Every URL (and each redirect) is checked against the window's fetch scope before any traffic.
//   plugin:http|fetch            { clientConfig: { method, url, headers: [[name, value]],
//                                  maxRedirections?, connectTimeout? (ms), maxBodyBytes? } }
//                                → rid; with a request body, that is the raw body of the call
//   plugin:http|fetch_send       { rid } → { status, statusText, url, headers, rid (of the body) }
//                                as soon as the head is in
//   plugin:http|fetch_read_body  { rid } → the next piece of the body (raw bytes); empty at the
//                                end; "the response body is larger than N bytes" past the cap
//   plugin:http|fetch_cancel     { rid } → null; fetch_cancel_body { rid } → null
export interface HttpClientConfig {
  method: string;
  url: string;
  headers: [string, string][];
  data?: Uint8Array;
  connectTimeout?: number;
  /** The body is refused natively past this many bytes, declared or counted. */
  maxBodyBytes?: number;
}

/** The error text of a body read stopped by `maxBodyBytes`. */
export const BODY_OVER_CAP = /^the response body is larger than \d+ bytes$/;

export interface HttpFetchReply {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

export const http = {
  fetch: (c: HttpClientConfig) => {
    const clientConfig = {
      method: c.method,
      url: c.url,
      headers: c.headers,
      ...(c.connectTimeout ? { connectTimeout: c.connectTimeout } : {}),
      ...(c.maxBodyBytes !== undefined ? { maxBodyBytes: c.maxBodyBytes } : {}),
    };
    // A request body is the raw body of the call; the rest travels beside it.
    return c.data
      ? callCommand<number>('plugin:http|fetch', c.data, { clientConfig })
      : callCommand<number>('plugin:http|fetch', { clientConfig });
  },
  send: (rid: number) => callCommand<HttpFetchReply>('plugin:http|fetch_send', { rid }),
  /** The next piece of the body; empty at its end. */
  readBody: async (rid: number) =>
    asBytes(await callCommand('plugin:http|fetch_read_body', { rid })),
  cancel: (rid: number) => callCommand<null>('plugin:http|fetch_cancel', { rid }),
  cancelBody: (rid: number) => callCommand<null>('plugin:http|fetch_cancel_body', { rid }),
};

// ---- events from the native side ---------------------------------------------------------------
/** `{ args: string[], cwd: string }`: a second launch handed its arguments to this instance. */
export const NEW_INSTANCE_EVENT = 'newInstance';
/** `{ message }`: tray activity. */
export const SYSTEM_TRAY_EVENT = 'systemTray';
/**
 * The close button (or Quit) of window `main`. While the page listens to this event the host
 * does not close the window itself: it emits the event and the page ends it with
 * `plugin:window|destroy`, or keeps the window with `plugin:window|cancel_close`.
 */
export const CLOSE_REQUESTED_EVENT = 'window://close-requested';
