// The one error type of everything that touches the library, and the normalisation of any failure
// into it, so pages decide on a `code` and show a `message` whatever the failure looked like.

/** The native library's codes, then the two the interface adds. */
export const LIBRARY_ERROR_CODES = [
  'not-found',
  'unknown-kind',
  'invalid-name',
  'invalid-path',
  'name-taken',
  'slot-occupied',
  'relocation-refused',
  'invalid-transition',
  'recovery-not-verified',
  'recovery-invalid',
  'hash-mismatch',
  'corrupt',
  'locked',
  'library-locked',
  'dialog-missing',
  'busy',
  'share-failed',
  'out-of-scope',
  'restore-refused',
  'held',
  'invalid',
  'too-large',
  'unavailable',
  'io',
  'json',
  'fault',
  'unknown',
] as const;

export type LibraryErrorCode = (typeof LIBRARY_ERROR_CODES)[number];

const KNOWN = new Set<string>(LIBRARY_ERROR_CODES);

export function isKnownCode(code: unknown): code is LibraryErrorCode {
  return typeof code === 'string' && KNOWN.has(code);
}

export class LibraryError extends Error {
  readonly code: LibraryErrorCode;

  constructor(code: LibraryErrorCode, message: string) {
    super(message);
    this.name = 'LibraryError';
    this.code = code;
  }

  toJSON(): { code: LibraryErrorCode; message: string } {
    return { code: this.code, message: this.message };
  }
}

/** Any thrown value as a `LibraryError`. */
export function toLibraryError(e: unknown): LibraryError {
  if (e instanceof LibraryError) return e;
  if (typeof e === 'object' && e !== null && 'code' in e) {
    const { code, message } = e as { code: unknown; message?: unknown };
    const known = isKnownCode(code) ? code : 'unknown';
    return new LibraryError(known, typeof message === 'string' ? message : String(code));
  }
  if (typeof e === 'string') return new LibraryError('unknown', e);
  return new LibraryError('unknown', e instanceof Error ? e.message : String(e));
}

export function isLibraryError(e: unknown, code?: LibraryErrorCode): e is LibraryError {
  return e instanceof LibraryError && (code === undefined || e.code === code);
}
