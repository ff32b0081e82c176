#pragma once
// Job folders laid out by hand for the recent-splits tests: a record, stem files of any size
// (sparse, so gigabytes cost nothing) and modification times set to the second.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/core/json.h"
#include "platform/core/testing/temp_dir.h"

namespace vantorel_stem_engine::testing {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

inline kestrin::Json record_json(const std::string& id, std::uint64_t completed_at) {
  return kestrin::Json{{"version", 1},
                       {"jobId", id},
                       {"sourceName", "song.wav"},
                       {"model", "htdemucs"},
                       {"durationSeconds", 12.5},
                       {"bitDepth", 16},
                       {"completedAt", completed_at},
                       {"stems", {{{"key", "drums"}, {"file", "target_0_drums.wav"}}}}};
}

// Sets a path's own modification time (a link's own, not its target's).
inline void set_mtime(const std::filesystem::path& p, std::int64_t sec, long nsec = 0) {
  timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A finished split of `bytes` bytes of stems, completed at `completed_at` ms, its folder last
// modified at `completed_at` too.
inline std::filesystem::path make_split(const std::filesystem::path& jobs, const std::string& id,
                                        std::uint64_t completed_at, std::uint64_t bytes = 1000) {
  const auto dir = jobs / id;
  std::filesystem::create_directories(dir);
  kestrin::testing::spit(dir / "target_0_drums.wav", "");
  std::filesystem::resize_file(dir / "target_0_drums.wav", bytes);
  kestrin::testing::spit(dir / "ks-recent-split.json", record_json(id, completed_at).dump(2));
  set_mtime(dir, static_cast<std::int64_t>(completed_at / 1000));
  return dir;
}

}  // namespace vantorel_stem_engine::testing
