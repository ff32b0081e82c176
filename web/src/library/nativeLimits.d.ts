// The library's limits, read by the build from the native core's lib/library/shared_limits.h
// (buildtools/libraryLimits.ts); a test holds these names to the header's.
declare module 'virtual:library-limits' {
  /** The largest upload the library takes (512 MiB). */
  export const UPLOAD_LIMIT: number;
  /** One piece of a piecewise transfer (1 MiB). */
  export const PIECE_SIZE: number;
  /** The longest base64 text of one piece. */
  export const CHUNK_TEXT_LIMIT: number;
  export const DEFAULT_PAGE_SIZE: number;
  export const MAX_PAGE_SIZE: number;
  /** How long an entry stays in the bin: 30 days. */
  export const BIN_RETENTION_MS: number;
  /** How long settled journal ops are kept: 30 days. */
  export const SETTLED_OP_RETENTION_MS: number;
  /** The least time an entry imported from the older bin is kept: 7 days. */
  export const LEGACY_MIN_REMAINING_MS: number;
  /** Uploads untouched this long are swept: 1 day. */
  export const STAGING_AGE_LIMIT_MS: number;
}
