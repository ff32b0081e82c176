#pragma once

// The library's limits, the one home of each: the core, its plugin and the interface read these.
// The interface build reads this file itself (web/buildtools/libraryLimits.ts) and fails when a
// line below is not in the form `inline constexpr std::uint64_t kName = digits;`, so a limit
// changed here changes on both sides at once and never drifts. Each name turns into the
// interface's constant by its words (kUploadLimit is UPLOAD_LIMIT).

#include <cstdint>

namespace kestrin::library {

// Sizes, in bytes.
// The largest upload, whatever road it takes (512 MiB).
inline constexpr std::uint64_t kUploadLimit = 536'870'912;
// One piece of a piecewise upload or read, and the longest JSON byte array `stage_bytes` takes.
inline constexpr std::uint64_t kPieceSize = 1'048'576;
// The longest base64 text that can hold one piece (4 × 349,526 characters).
inline constexpr std::uint64_t kChunkTextLimit = 1'398'104;

// Asset pages, in records.
inline constexpr std::uint64_t kDefaultPageSize = 200;
inline constexpr std::uint64_t kMaxPageSize = 1000;

// Times, in milliseconds.
// How long an entry stays in the bin (30 days).
inline constexpr std::uint64_t kBinRetentionMs = 2'592'000'000;
// How long settled journal operations are kept (30 days).
inline constexpr std::uint64_t kSettledOpRetentionMs = 2'592'000'000;
// The least time an entry imported from the older bin is kept (7 days).
inline constexpr std::uint64_t kLegacyMinRemainingMs = 604'800'000;
// Uploads untouched this long are swept by garbage collection (1 day).
inline constexpr std::uint64_t kStagingAgeLimitMs = 86'400'000;

}  // namespace kestrin::library
