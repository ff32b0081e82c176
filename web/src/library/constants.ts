// The library's shared constants, as the native library uses them.

export const RECORD_SCHEMA_VERSION = 1;
/** How long an entry stays in the bin: 30 days. */
export const BIN_RETENTION_MS = 2_592_000_000;
/** The least time an entry imported from the older bin is kept: 7 days. */
export const LEGACY_MIN_REMAINING_MS = 604_800_000;
/** How long settled journal ops are kept: 30 days. */
export const SETTLED_OP_RETENTION_MS = 2_592_000_000;
/** Uploads untouched this long are swept: 1 day. */
export const STAGING_AGE_LIMIT_MS = 86_400_000;
/** The device id of a capture whose device was not identified. */
export const UNASSIGNED_DEVICE = 'unassigned';
export const DEFAULT_PAGE_SIZE = 200;
export const MAX_PAGE_SIZE = 1000;
export const DAY_MS = 86_400_000;

/** The largest upload the library takes (512 MiB). */
export const UPLOAD_LIMIT = 536_870_912;
/** One piece of a piecewise transfer (1 MiB). */
export const PIECE_SIZE = 1_048_576;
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
