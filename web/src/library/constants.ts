// The library's shared constants, as the native library uses them.

// The sizes and times the core also holds come from its own header at build time.
export {
  BIN_RETENTION_MS,
  CHUNK_TEXT_LIMIT,
  DEFAULT_PAGE_SIZE,
  LEGACY_MIN_REMAINING_MS,
  MAX_PAGE_SIZE,
  PIECE_SIZE,
  SETTLED_OP_RETENTION_MS,
  STAGING_AGE_LIMIT_MS,
  UPLOAD_LIMIT,
} from 'virtual:library-limits';

export const RECORD_SCHEMA_VERSION = 1;
/** The device id of a capture whose device was not identified. */
export const UNASSIGNED_DEVICE = 'unassigned';
export const DAY_MS = 86_400_000;

/** Reads switch to pieces above this size where pieces are used (32 MiB). */
export const PIECE_READ_THRESHOLD = 33_554_432;
/** Piecewise transfers running at once. */
export const MAX_PIECE_TRANSFERS = 2;

const HASH = /^sha256:[0-9a-f]{64}$/;
const KIND_ID = /^[a-z0-9][a-z0-9-]*:[a-z0-9][a-z0-9-]*$/;

export function isContentHash(v: unknown): v is string {
  return typeof v === 'string' && HASH.test(v);
}

export function isKindId(v: unknown): v is string {
  return typeof v === 'string' && KIND_ID.test(v);
}

export function isDeviceOpKind(kind: string): boolean {
  return kind.startsWith('device-');
}
