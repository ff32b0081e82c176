// The one tar module: the samplers' project archives, the backups that carry them, Smart Restore
// and the empty-project writer all read and write tar through it. Archives arrive from devices,
// backup files and other programs, so every size and count is checked before anything is
// allocated, and no entry name that could leave a folder is handed out or written.

export const TAR_BLOCK = 512;
const END_OF_ARCHIVE = 2 * TAR_BLOCK;

export interface TarLimits {
  /** Largest archive read or written, in bytes. */
  maxArchiveBytes: number;
  /** Most entries read or written. */
  maxEntries: number;
}

// A sampler project holds about 460 entries and rarely more than a few MiB; these leave room
// for unknown entries without letting a hostile archive make us allocate without bound.
export const DEFAULT_TAR_LIMITS: TarLimits = {
  maxArchiveBytes: 64 * 1024 * 1024,
  maxEntries: 4096,
};

export class TarError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TarError';
  }
}

/** One entry as read: its name, a copy of its data, its type character and its 512-byte header. */
export interface TarEntry {
  name: string;
  buffer: Uint8Array;
  typeflag: string;
  header: Uint8Array;
}

/** One entry to write. A header as read is reused when its size field still fits the data. */
export interface TarInputEntry {
  name: string;
  buffer: Uint8Array;
  typeflag: string;
  /** Permission bits; 0755 for directories and 0644 for files when absent. */
  mode?: number;
  header?: Uint8Array;
}

export const TAR_FILE = '0';
export const TAR_DIRECTORY = '5';

const utf8Decoder = new TextDecoder('utf-8');
const utf8Encoder = new TextEncoder();

/** A name that would leave the folder it is extracted into (absolute, a drive, or a ".." part). */
export function isUnsafeEntryName(name: string): boolean {
  if (name === '' || name.startsWith('/') || name.startsWith('\\')) return true;
  if (/^[A-Za-z]:/.test(name)) return true;
  return name.split(/[/\\]/).some((part) => part === '..');
}

function cString(bytes: Uint8Array, start: number, end: number): string {
  let stop = start;
  while (stop < end && bytes[stop] !== 0) stop++;
  return utf8Decoder.decode(bytes.subarray(start, stop));
}

function isRegular(typeflag: string): boolean {
  return typeflag === TAR_FILE || typeflag === '\0' || typeflag === '';
}

/** Octal digits of a field with spaces and zero bytes taken out; null when that is not octal. */
function octalField(bytes: Uint8Array, start: number, end: number): number | null {
  let text = '';
  for (let i = start; i < end; i++) {
    const c = bytes[i];
    if (c === 0 || c === 0x20) continue;
    text += String.fromCharCode(c);
  }
  if (!/^[0-7]+$/.test(text)) return text === '' ? 0 : null;
  return parseInt(text, 8);
}

function padTo512(n: number): number {
  return Math.ceil(n / TAR_BLOCK) * TAR_BLOCK;
}

function checkArchiveSize(size: number, limits: TarLimits): void {
  if (size > limits.maxArchiveBytes)
    throw new TarError(
      `The archive is ${size} bytes, more than the ${limits.maxArchiveBytes} bytes allowed.`,
    );
}

function tooManyEntries(limits: TarLimits): TarError {
  return new TarError(`The archive holds more than ${limits.maxEntries} entries.`);
}

/**
 * Reads every entry, through `walkTar`: the names (after a ustar prefix) and sizes are the ones
 * every other reader of the module sees. The walk ends quietly at a short tail, an empty name or
 * a header it cannot read; an entry whose data would run past the end is listed without data.
 * Long names and other entry types are not interpreted.
 */
export function extractTar(bytes: Uint8Array, limits: TarLimits = DEFAULT_TAR_LIMITS): TarEntry[] {
  checkArchiveSize(bytes.length, limits);
  const walk = walkTar(bytes, limits);
  if (walk.ending === 'too-many-entries') throw tooManyEntries(limits);
  const entry = (at: number, name: string, typeflag: string, data: Uint8Array): TarEntry => {
    if (isUnsafeEntryName(name))
      throw new TarError(
        `The archive holds an entry that leaves its folder: ${JSON.stringify(name)}`,
      );
    return { name, buffer: data, typeflag, header: bytes.slice(at, at + TAR_BLOCK) };
  };
  const entries = walk.entries.map((e) =>
    entry(
      e.headerOffset,
      e.name,
      e.typeflag,
      isRegular(e.typeflag) ? bytes.slice(e.dataOffset, e.dataOffset + e.size) : new Uint8Array(0),
    ),
  );
  // The header the walk stopped at, when it has a name, is listed without data.
  const last = walk.ending === 'data-past-end' || walk.ending === 'bad-header';
  const cut = last ? headerAt(bytes, walk.endOffset) : null;
  if (cut && cut.name !== '')
    entries.push(entry(walk.endOffset, cut.name, cut.typeflag, new Uint8Array(0)));
  return entries;
}

function writeAscii(target: Uint8Array, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) target[offset + i] = text.charCodeAt(i);
}

function buildHeader(entry: TarInputEntry): Uint8Array {
  const header = new Uint8Array(TAR_BLOCK);
  header.set(utf8Encoder.encode(entry.name).subarray(0, 100), 0);
  const mode = entry.mode ?? (entry.typeflag === TAR_DIRECTORY ? 0o755 : 0o644);
  writeAscii(header, 100, (mode & 0o7777777).toString(8).padStart(7, '0'));
  if (entry.buffer.length > 0) writeAscii(header, 124, entry.buffer.length.toString(8));
  header[156] = entry.typeflag.length > 0 ? entry.typeflag.charCodeAt(0) & 0xff : 0;
  header.fill(0x20, 148, 156);
  let sum = 0;
  for (const b of header) sum += b;
  const digits = sum.toString(8);
  header.fill(0, 148, 156);
  writeAscii(header, 148, digits);
  header[148 + digits.length] = 0;
  header.fill(0x20, 149 + digits.length, 156);
  return header;
}

/** Writes the entries, each header followed by its data padded to 512 bytes, then two zero blocks. */
export function createTar(
  entries: readonly TarInputEntry[],
  limits: TarLimits = DEFAULT_TAR_LIMITS,
): Uint8Array {
  if (entries.length > limits.maxEntries) throw tooManyEntries(limits);
  let total = END_OF_ARCHIVE;
  for (const entry of entries) {
    if (isUnsafeEntryName(entry.name))
      throw new TarError(
        `Refusing to write an entry that leaves its folder: ${JSON.stringify(entry.name)}`,
      );
    // Twelve octal digits is all the size field holds.
    if (entry.buffer.length >= 8 ** 12)
      throw new TarError(`The entry ${entry.name} is too large for a tar header.`);
    total += TAR_BLOCK + padTo512(entry.buffer.length);
  }
  checkArchiveSize(total, limits);
  const out = new Uint8Array(total);
  let offset = 0;
  for (const entry of entries) {
    const kept =
      entry.header &&
      entry.header.length === TAR_BLOCK &&
      octalField(entry.header, 124, 136) === entry.buffer.length;
    out.set(kept ? entry.header! : buildHeader(entry), offset);
    out.set(entry.buffer, offset + TAR_BLOCK);
    offset += TAR_BLOCK + padTo512(entry.buffer.length);
  }
  return out;
}

/** One header met by `walkTar`, with where its data lies. */
export interface TarWalkEntry {
  /** The name field, joined after the ustar prefix field when the header says "ustar". */
  name: string;
  typeflag: string;
  size: number;
  headerOffset: number;
  dataOffset: number;
}

export type TarWalkEnding =
  /** Two zero blocks: the archive ends as tar says it must. */
  | 'end-marker'
  /** The bytes ran out before the end blocks. */
  | 'no-end-marker'
  /** A header without a name or with a size that is not octal. */
  | 'bad-header'
  /** An entry's data runs past the end of the bytes. */
  | 'data-past-end'
  | 'too-large'
  | 'too-many-entries';

export interface TarWalk {
  entries: TarWalkEntry[];
  ending: TarWalkEnding;
  /** Where the walk stopped: the offset of the end blocks or of the header it could not read. */
  endOffset: number;
}

/**
 * The one reading of a header's name, type and size: the name field joined after the ustar
 * prefix field when the header says "ustar", and all twelve bytes of the size field (null when
 * they are not octal).
 */
function headerAt(
  bytes: Uint8Array,
  offset: number,
): { name: string; typeflag: string; size: number | null } {
  let name = cString(bytes, offset, offset + 100);
  const size = octalField(bytes, offset + 124, offset + 136);
  if (name !== '' && cString(bytes, offset + 257, offset + 263).startsWith('ustar')) {
    const prefix = cString(bytes, offset + 345, offset + 500);
    if (prefix !== '') name = `${prefix}/${name}`;
  }
  return { name, typeflag: String.fromCharCode(bytes[offset + 156]), size };
}

function isZeroBlock(bytes: Uint8Array, offset: number): boolean {
  for (let i = offset; i < offset + TAR_BLOCK; i++) if (bytes[i] !== 0) return false;
  return true;
}

/**
 * Walks the headers without copying any data, reading ustar prefixes and the full 12-byte size
 * field, and says how the archive ended. Callers that check or patch archives in place use it.
 */
export function walkTar(bytes: Uint8Array, limits: TarLimits = DEFAULT_TAR_LIMITS): TarWalk {
  const entries: TarWalkEntry[] = [];
  let offset = 0;
  const stop = (ending: TarWalkEnding): TarWalk => ({ entries, ending, endOffset: offset });
  if (bytes.length > limits.maxArchiveBytes) return stop('too-large');
  for (;;) {
    if (bytes.length - offset < TAR_BLOCK) return stop('no-end-marker');
    if (isZeroBlock(bytes, offset)) {
      const full =
        bytes.length - offset >= END_OF_ARCHIVE && isZeroBlock(bytes, offset + TAR_BLOCK);
      return stop(full ? 'end-marker' : 'no-end-marker');
    }
    if (entries.length >= limits.maxEntries) return stop('too-many-entries');
    const { name, typeflag, size } = headerAt(bytes, offset);
    if (name === '' || size === null) return stop('bad-header');
    const dataOffset = offset + TAR_BLOCK;
    if (dataOffset + size > bytes.length) return stop('data-past-end');
    entries.push({ name, typeflag, size, headerOffset: offset, dataOffset });
    offset = dataOffset + padTo512(size);
  }
}
