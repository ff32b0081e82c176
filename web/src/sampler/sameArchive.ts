// Whether two project archives hold the same project: byte-equal up to trailing zero blocks, or
// the same files with the same contents.
import { sessionLog } from './log';
import { LOG } from './projectSlots';

function endOfArchive(bytes: Uint8Array): number | null {
  let at = 0;
  while (at + 1024 <= bytes.length) {
    if (isZero(bytes, at, at + 1024)) return at + 1024;
    const size = headerSize(bytes, at);
    if (size === null) return null;
    at += 512 + Math.ceil(size / 512) * 512;
  }
  return null;
}

function isZero(bytes: Uint8Array, from: number, to: number): boolean {
  for (let i = from; i < to; i++) if (bytes[i] !== 0) return false;
  return true;
}

function text(bytes: Uint8Array, from: number, to: number): string {
  let end = from;
  while (end < to && bytes[end] !== 0) end++;
  return String.fromCharCode(...bytes.subarray(from, end));
}

function headerSize(bytes: Uint8Array, at: number): number | null {
  const field = text(bytes, at + 124, at + 136).trim();
  if (field === '') return 0;
  if (!/^[0-7]+$/.test(field)) return null;
  return parseInt(field, 8);
}

function trimmed(bytes: Uint8Array): Uint8Array {
  const end = endOfArchive(bytes);
  return end !== null && isZero(bytes, end, bytes.length) ? bytes.subarray(0, end) : bytes;
}

function filesOf(bytes: Uint8Array): Map<string, Uint8Array> | null {
  const files = new Map<string, Uint8Array>();
  const seen = new Set<string>();
  let at = 0;
  for (;;) {
    if (at === bytes.length) return files;
    if (at + 512 > bytes.length) return null;
    if (isZero(bytes, at, at + 512)) return isZero(bytes, at, bytes.length) ? files : null;
    const size = headerSize(bytes, at);
    if (size === null) return null;
    let path = text(bytes, at, at + 100);
    if (text(bytes, at + 257, at + 263).startsWith('ustar')) {
      const prefix = text(bytes, at + 345, at + 500);
      if (prefix) path = `${prefix}/${path}`;
    }
    path = path.replace(/^\.\//, '');
    const type = String.fromCharCode(bytes[at + 156]);
    if (seen.has(path)) return null;
    seen.add(path);
    const start = at + 512;
    const end = start + Math.ceil(size / 512) * 512;
    if (end > bytes.length) return null;
    if (type === '0' || type === '\0') files.set(path, bytes.subarray(start, start + size));
    else if (type !== '5') return null;
    at = end;
  }
}

const sameBytes = (a: Uint8Array, b: Uint8Array) =>
  a.length === b.length && a.every((v, i) => v === b[i]);

/** Byte-equal up to trailing zero blocks, or the same files with the same contents. */
export function sameArchive(a: Uint8Array, b: Uint8Array): boolean {
  if (sameBytes(trimmed(a), trimmed(b))) return true;
  const fa = filesOf(a);
  const fb = filesOf(b);
  if (!fa || !fb || fa.size === 0 || fa.size !== fb.size) return false;
  for (const [path, data] of fa) {
    const other = fb.get(path);
    if (!other || !sameBytes(data, other)) return false;
  }
  sessionLog('info', `${LOG} Project files match, though the tar headers differ`);
  return true;
}
