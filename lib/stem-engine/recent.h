#pragma once
// Recent splits: the job folders in `stems` whose record `ks-recent-split.json` reads back whole,
// with their stem files present. The record is the last file a finished job writes, so a folder
// with a valid record is complete; everything here reads the disk anew and treats a vanished
// entry as absence, since jobs, prunes and the launch sweep change the folder meanwhile.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"

namespace vantorel_stem_engine {

using kestrin::fs::Fs;
using kestrin::fs::IoResult;

inline constexpr char kRecordFileName[] = "ks-recent-split.json";
inline constexpr std::size_t kMaxRecordBytes = 65536;

struct RecentStem {
  std::string key;
  std::string path;  // absolute
};

struct RecentSplit {
  std::string job_id;
  std::string source_name;
  std::string model;
  double duration_seconds = 0;
  std::uint16_t bit_depth = 16;
  std::uint64_t completed_at = 0;  // ms since 1970
  std::uint64_t size_bytes = 0;
  std::vector<RecentStem> stems;
};
kestrin::Json to_json(const RecentSplit& split);

enum class RecordKind { kSplit, kMissing, kNewer, kInvalid, kUnreadable };
struct RecordOutcome {
  RecordKind kind = RecordKind::kMissing;
  RecentSplit split;  // kSplit only
};

// A time to the nanosecond (seconds since 1970, then nanoseconds).
using FileTime = std::pair<std::int64_t, std::uint32_t>;
FileTime file_time(std::chrono::system_clock::time_point t);

using SizeFn = std::function<IoResult<std::uint64_t>(const std::filesystem::path&)>;

// The folders directly in `jobs` (by the listing's own type: a link to a folder is not one), in
// listing order; empty when `jobs` cannot be listed.
std::vector<std::filesystem::path> job_dirs(Fs& fs, const std::filesystem::path& jobs);

// Reads a job folder's record; operating-system errors other than not-found are returned.
IoResult<RecordOutcome> read_record_sized(Fs& fs, const std::filesystem::path& dir,
                                          const SizeFn& size);
// The same measuring with dir_size_counted; every error is kUnreadable.
RecordOutcome read_record(Fs& fs, const std::filesystem::path& dir);

// Bytes of every non-folder entry below `dir`, not following links, saturating; vanished
// entries count 0, other errors are returned.
IoResult<std::uint64_t> dir_size(Fs& fs, const std::filesystem::path& dir);
// The same with every error counted as 0.
std::uint64_t dir_size_counted(Fs& fs, const std::filesystem::path& dir);

// The sort key of a recent split: a time in the future is not trusted, so a wrong clock cannot
// keep a split at the top for ever.
struct Rank {
  bool trusted = false;
  std::uint64_t effective_ms = 0;
  std::optional<FileTime> folder_time;
};
Rank make_rank(std::uint64_t completed_at, std::optional<FileTime> folder_time,
               std::uint64_t now_ms);
// Newer first: true when `a` sorts before `b`.
bool ranks_before(const Rank& a, const Rank& b);

// The folder's own modification time, not following links; none when it cannot be read.
std::optional<FileTime> own_mtime(Fs& fs, const std::filesystem::path& path);

// Every recent split, newest first. Never fails.
std::vector<RecentSplit> list_recent(Fs& fs, const std::filesystem::path& jobs,
                                     std::uint64_t now_ms);

// False for "", ".", "..", control characters and `"*/:<>?\|`.
bool is_plain_file_name(std::string_view name);

// Replaces the file so that a reader sees the old content or the new one, never a part.
std::expected<void, std::string> write_atomic(Fs& fs, const std::filesystem::path& path,
                                              std::string_view bytes);

// Removes a file, a link (never its target) or a whole folder tree.
IoResult<void> remove_entry(Fs& fs, const std::filesystem::path& path);

}  // namespace vantorel_stem_engine
