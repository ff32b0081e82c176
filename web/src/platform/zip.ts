// The one ZIP module: a capped reader and a writer over fflate. Archives come from outside
// (backups, instrument files, pack imports), so the reader checks the entry count and the sizes
// the archive declares before a byte is inflated, an entry that inflates to more than it
// declared is refused rather than cut, and every entry's bytes must match the CRC-32 its record
// carries, so damage is never taken for data. Entry names are keys: nothing here turns one into
// a path.
import { inflateSync, zipSync, type Zippable } from 'fflate';
import { crc32 } from './hash';

export interface ZipLimits {
  /** Entries in the central directory, folders included. */
  maxEntries: number;
  /** Declared size of one chosen entry. */
  maxEntryBytes: number;
  /** Declared sizes of all chosen entries together. */
  maxTotalBytes: number;
}

export type ZipErrorCode =
  'damaged' | 'unsupported' | 'too-many-entries' | 'entry-too-large' | 'too-large';

export class ZipError extends Error {
  constructor(
    readonly code: ZipErrorCode,
    message: string,
  ) {
    super(message);
    this.name = 'ZipError';
  }
}

export interface ZipEntry {
  name: string;
  /** The uncompressed size the archive declares. */
  size: number;
  compressedSize: number;
  isDirectory: boolean;
}

export interface ZipFile {
  name: string;
  data: Uint8Array;
}

interface Located extends ZipEntry {
  method: number;
  flags: number;
  localOffset: number;
  crc: number;
}

const EOCD = 0x06054b50;
const EOCD64_LOCATOR = 0x07064b50;
const EOCD64 = 0x06064b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
const MAX32 = 0xffffffff;

const damaged = (why: string) => new ZipError('damaged', `The ZIP archive is damaged: ${why}.`);

function reader(b: Uint8Array) {
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const need = (at: number, n: number) => {
    if (at < 0 || at + n > b.length) throw damaged('a record runs past the end');
  };
  return {
    u16: (at: number) => (need(at, 2), v.getUint16(at, true)),
    u32: (at: number) => (need(at, 4), v.getUint32(at, true)),
    u64(at: number) {
      need(at, 8);
      const value = v.getBigUint64(at, true);
      if (value > BigInt(Number.MAX_SAFE_INTEGER)) throw damaged('a size is out of range');
      return Number(value);
    },
  };
}

function findEnd(b: Uint8Array, r: ReturnType<typeof reader>): number {
  const last = Math.max(0, b.length - 22 - 0xffff);
  for (let at = b.length - 22; at >= last; at--) if (r.u32(at) === EOCD) return at;
  throw new ZipError('damaged', 'This is not a ZIP archive.');
}

function centralDirectory(b: Uint8Array, maxEntries: number): Located[] {
  const r = reader(b);
  const end = findEnd(b, r);
  let count = r.u16(end + 10);
  let directorySize = r.u32(end + 12);
  let offset = r.u32(end + 16);
  if (end >= 20 && r.u32(end - 20) === EOCD64_LOCATOR) {
    const at = r.u64(end - 12);
    if (r.u32(at) !== EOCD64) throw damaged('the ZIP64 end record is missing');
    count = r.u64(at + 32);
    directorySize = r.u64(at + 40);
    offset = r.u64(at + 48);
  }
  if (count > maxEntries)
    throw new ZipError(
      'too-many-entries',
      `The ZIP archive has ${count} entries, more than the ${maxEntries} allowed.`,
    );
  const decoder = new TextDecoder();
  const out: Located[] = [];
  let at = offset;
  for (let i = 0; i < count; i++) {
    if (r.u32(at) !== CENTRAL) throw damaged('an entry record is missing');
    const flags = r.u16(at + 8);
    const method = r.u16(at + 10);
    const crc = r.u32(at + 16);
    let compressedSize = r.u32(at + 20);
    let size = r.u32(at + 24);
    const nameLength = r.u16(at + 28);
    const extraLength = r.u16(at + 30);
    const commentLength = r.u16(at + 32);
    let localOffset = r.u32(at + 42);
    const nameAt = at + 46;
    if (nameAt + nameLength > b.length) throw damaged('a name runs past the end');
    const name = decoder.decode(b.subarray(nameAt, nameAt + nameLength));
    // ZIP64: the sizes and offset that do not fit 32 bits follow in the extra field, in order.
    for (let x = nameAt + nameLength; x + 4 <= nameAt + nameLength + extraLength;) {
      const id = r.u16(x);
      const len = r.u16(x + 2);
      if (id === 1) {
        let f = x + 4;
        if (size === MAX32) {
          size = r.u64(f);
          f += 8;
        }
        if (compressedSize === MAX32) {
          compressedSize = r.u64(f);
          f += 8;
        }
        if (localOffset === MAX32) localOffset = r.u64(f);
      }
      x += 4 + len;
    }
    out.push({
      name,
      size,
      compressedSize,
      isDirectory: name.endsWith('/'),
      method,
      flags,
      localOffset,
      crc,
    });
    at = nameAt + nameLength + extraLength + commentLength;
  }
  // A count that disagrees with the directory's size would drop or invent entries silently.
  if (at !== offset + directorySize) throw damaged('the entry count does not fit the directory');
  return out;
}

/** The entries an archive declares, inflating nothing. */
export function listZip(bytes: Uint8Array, maxEntries = Number.MAX_SAFE_INTEGER): ZipEntry[] {
  return centralDirectory(bytes, maxEntries).map(({ name, size, compressedSize, isDirectory }) => ({
    name,
    size,
    compressedSize,
    isDirectory,
  }));
}

function dataOf(b: Uint8Array, e: Located): Uint8Array {
  const r = reader(b);
  const at = e.localOffset;
  if (r.u32(at) !== LOCAL) throw damaged(`the entry ${e.name} has no header`);
  // The entry's two records must tell the same story; damage to one of them shows here.
  const fits = (local: number, central: number) => local === central || local === MAX32;
  const nameLength = r.u16(at + 26);
  const sameName =
    at + 30 + nameLength <= b.length &&
    new TextDecoder().decode(b.subarray(at + 30, at + 30 + nameLength)) === e.name;
  const sameFacts =
    r.u16(at + 8) === e.method &&
    ((r.u16(at + 6) & 8) !== 0 ||
      (r.u32(at + 14) === e.crc &&
        fits(r.u32(at + 18), e.compressedSize) &&
        fits(r.u32(at + 22), e.size)));
  if (!sameName || !sameFacts) throw damaged(`the entry ${e.name} has two records that disagree`);
  const start = at + 30 + nameLength + r.u16(at + 28);
  if (start + e.compressedSize > b.length) throw damaged(`the entry ${e.name} runs past the end`);
  return b.subarray(start, start + e.compressedSize);
}

function checked(e: Located, data: Uint8Array): Uint8Array {
  if (crc32(data) !== e.crc) throw damaged(`the entry ${e.name} does not match its checksum`);
  return data;
}

function inflateEntry(b: Uint8Array, e: Located): Uint8Array {
  const raw = dataOf(b, e);
  if (e.method === 0) {
    if (raw.length !== e.size) throw damaged(`the entry ${e.name} is not the size it declares`);
    return checked(e, raw.slice());
  }
  // One byte of room shows an entry that inflates past its declared size.
  let out: Uint8Array;
  try {
    out = inflateSync(raw, { out: new Uint8Array(e.size + 1) });
  } catch {
    throw damaged(`the entry ${e.name} does not inflate`);
  }
  if (out.length !== e.size) throw damaged(`the entry ${e.name} is not the size it declares`);
  return checked(e, out.buffer.byteLength === out.length ? out : out.slice());
}

/**
 * The chosen entries (all files by default) with their bytes, in archive order. The count and
 * the declared sizes are checked against `limits` before anything is inflated.
 */
export function readZip(
  bytes: Uint8Array,
  limits: ZipLimits,
  choose: (entry: ZipEntry) => boolean = (e) => !e.isDirectory,
): ZipFile[] {
  const entries = centralDirectory(bytes, limits.maxEntries);
  const seen = new Set<string>();
  for (const e of entries) {
    if (seen.has(e.name)) throw damaged(`the name ${e.name} appears twice`);
    seen.add(e.name);
  }
  const chosen = entries.filter((e) => choose(e));
  let total = 0;
  for (const e of chosen) {
    if (e.flags & 1) throw new ZipError('unsupported', `The entry ${e.name} is encrypted.`);
    if (e.method !== 0 && e.method !== 8)
      throw new ZipError('unsupported', `The entry ${e.name} uses an unknown compression.`);
    if (e.size > limits.maxEntryBytes)
      throw new ZipError(
        'entry-too-large',
        `The entry ${e.name} is ${e.size} bytes, more than the ${limits.maxEntryBytes} allowed.`,
      );
    total += e.size;
  }
  if (total > limits.maxTotalBytes)
    throw new ZipError(
      'too-large',
      `The ZIP archive holds ${total} bytes, more than the ${limits.maxTotalBytes} allowed.`,
    );
  return chosen.map((e) => ({ name: e.name, data: inflateEntry(bytes, e) }));
}

/** A ZIP of the files in order: stored (level 0) or DEFLATE at the given level. */
export function createZip(files: readonly ZipFile[], level: 0 | 6 | 9 = 6): Uint8Array {
  // A prototype-free map, so a member named "__proto__" is a member like any other.
  const input = Object.create(null) as Zippable;
  for (const f of files) {
    if (f.name in input) throw new ZipError('damaged', `The name ${f.name} appears twice.`);
    input[f.name] = [f.data, { level }];
  }
  return zipSync(input);
}

/**
 * What saving files as one ZIP may take at its peak: the files, the archive's records, and the
 * files again inside the archive.
 */
export function zipSizeEstimate(files: readonly { name: string; bytes: number }[]): number {
  const encoder = new TextEncoder();
  let total = 22;
  for (const f of files) total += 2 * f.bytes + 92 + 2 * encoder.encode(f.name).length;
  return total;
}
