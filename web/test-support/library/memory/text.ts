// The native library's texts and name rules, for the in-memory library that answers alike.
import { compareBytes } from '../../../src/library/binRules';
import {
  cutToBytes,
  foldName,
  trimName,
  trimNameEnd,
  utf8Length,
} from '../../../src/library/names';

export interface Failure {
  code: string;
  message: string;
}

const PREFIX: Record<string, string> = {
  'not-found': 'not found: ',
  'unknown-kind': 'unknown kind: ',
  'invalid-name': 'invalid name: ',
  'invalid-path': 'invalid path: ',
  'name-taken': 'name taken: ',
  'slot-occupied': 'slot occupied: ',
  'relocation-refused': 'this kind cannot be renamed that way: ',
  'recovery-invalid': 'recovery copy is not usable: ',
  'hash-mismatch': 'content does not match its hash: ',
  corrupt: 'record is damaged: ',
  'library-locked': "the library isn't available: ",
  'dialog-missing': 'no folder picker: ',
  busy: 'a share sheet is already open: ',
  'share-failed': 'the share failed: ',
  'out-of-scope': 'path is outside the allowed folders: ',
  'restore-refused': 'restore refused: ',
  held: 'entry is held by an unsettled operation: ',
  invalid: 'invalid request: ',
  'too-large': 'too large: ',
  io: 'io: ',
};

/** A library error as the native bridge rejects with it. */
export class LibFailure {
  readonly code: string;
  readonly message: string;

  constructor(code: string, detail: string) {
    this.code = code;
    this.message = (PREFIX[code] ?? '') + detail;
  }

  toJSON(): Failure {
    return { code: this.code, message: this.message };
  }
}

export const fail = (code: string, detail: string) => new LibFailure(code, detail);

const STATE_NAMES: Record<string, string> = {
  planned: 'Planned',
  'recovery-verified': 'RecoveryVerified',
  writing: 'Writing',
  verifying: 'Verifying',
  committed: 'Committed',
  interrupted: 'Interrupted',
  'recovery-required': 'RecoveryRequired',
};

export function stateName(state: string): string {
  return STATE_NAMES[state] ?? state;
}

export function kindName(kind: string): string {
  return kind
    .split('-')
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join('');
}

export function transitionFailure(from: string, to: string): LibFailure {
  const f = new LibFailure('invalid-transition', '');
  return Object.assign(f, {
    message: `cannot move an operation from ${stateName(from)} to ${stateName(to)}`,
  });
}

export function fixedFailure(code: 'locked' | 'recovery-not-verified'): LibFailure {
  const f = new LibFailure(code, '');
  return Object.assign(f, {
    message:
      code === 'locked'
        ? 'the library is open in another process'
        : 'destructive operation has no verified recovery copy',
  });
}

const ESCAPE = /[\p{C}\p{Zl}\p{Zp}\p{Grapheme_Extend}]/u;

/** The debug form of a text: double quotes, with quotes, backslashes and controls escaped. */
export function quoted(text: string): string {
  let out = '"';
  for (const ch of text) {
    if (ch === '"') out += '\\"';
    else if (ch === '\\') out += '\\\\';
    else if (ch === '\t') out += '\\t';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\0') out += '\\0';
    else if (ESCAPE.test(ch)) out += `\\u{${ch.codePointAt(0)!.toString(16)}}`;
    else out += ch;
  }
  return `${out}"`;
}

// Control characters (C0, DEL and C1) are exactly what this pattern looks for.
// eslint-disable-next-line no-control-regex
export const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/** The cleaned name, or the `invalid-name` failure. */
export function validateName(name: string, maxBytes?: number): string {
  const cleaned = trimName(name).normalize('NFC');
  if (cleaned === '') throw fail('invalid-name', 'the name is empty');
  if (CONTROL.test(cleaned) || cleaned.includes('/') || cleaned.includes('\\'))
    throw fail('invalid-name', `${quoted(cleaned)} has a slash or a control character`);
  if (maxBytes !== undefined && utf8Length(cleaned) > maxBytes)
    throw fail('invalid-name', `${quoted(cleaned)} is longer than ${maxBytes} bytes`);
  return cleaned;
}

export function numbered(base: string, ext: string, n: number, maxBytes?: number): string {
  const suffix = ` ${n}${ext}`;
  let b = base;
  if (maxBytes !== undefined) {
    const room = Math.max(0, maxBytes - utf8Length(suffix));
    if (utf8Length(b) > room) b = cutToBytes(b, room);
  }
  return trimNameEnd(b) + suffix;
}

export interface KindRule {
  id: string;
  label: string;
  relocation: 'keep-both' | 'none' | 'in-place-shorter';
  maxNameBytes?: number;
  caseInsensitiveNames: boolean;
  appItemsToLibrary: boolean;
}

/** The name to use when `name` may be taken, and whether it was numbered. */
export function resolveNameClash(
  kind: KindRule,
  name: string,
  refuse: boolean,
  inUse: Set<string>,
): { name: string; numbered: boolean } {
  const fold = (t: string) => foldName(t, kind.caseInsensitiveNames);
  if (!inUse.has(fold(name))) return { name, numbered: false };
  if (refuse || kind.relocation !== 'keep-both') throw fail('name-taken', name);
  for (let n = 2; n <= 99_999; n++) {
    const candidate = numbered(name, '', n, kind.maxNameBytes);
    if (candidate === '' || candidate.startsWith(' ')) break;
    if (!inUse.has(fold(candidate))) return { name: candidate, numbered: true };
  }
  throw fail('name-taken', name);
}

/** A free numbered form of a device locator ("sounds/kick 2.pcm"), or nothing. */
export function keepBothLocator(
  locator: string,
  kind: KindRule,
  occupied: Set<string>,
): string | undefined {
  const cut = Math.max(locator.lastIndexOf('/'), locator.lastIndexOf('\\'));
  const folder = locator.slice(0, cut + 1);
  const file = locator.slice(cut + 1);
  const dot = file.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [file.slice(0, dot), file.slice(dot)] : [file, ''];
  for (let n = 2; n <= 99_999; n++) {
    const part = numbered(stem, ext, n, kind.maxNameBytes);
    if (utf8Length(part) <= utf8Length(ext) + 2) return undefined;
    const candidate = folder + part;
    if (!occupied.has(foldName(candidate, kind.caseInsensitiveNames))) return candidate;
  }
  return undefined;
}

/** A device text trimmed, or the `invalid` failure naming its field. */
export function requiredText(field: string, value: string): string {
  const t = trimName(value);
  if (t === '' || CONTROL.test(t))
    throw fail('invalid', `${field} is empty or has a control character`);
  return t;
}

export function sortedUnique(ids: Iterable<string>): string[] {
  return [...new Set(ids)].sort(compareBytes);
}

const CANONICAL_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export function isCanonicalUuid(id: string): boolean {
  return CANONICAL_UUID.test(id);
}

export function randomUuid(): string {
  return crypto.randomUUID();
}
