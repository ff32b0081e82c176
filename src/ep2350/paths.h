#pragma once

// The one rule that turns a volume-relative name into a place under a mic's mount folder, the
// one measurement of a volume's size, and opening a file on a volume without following links.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/volumes/volume_system.h"

namespace kestrin::ep2350 {

using fs::Path;

// Segments of a volume-relative path ("/" and "\" both separate), or
// "'{rel}' is not a valid path on the volume".
std::expected<std::vector<std::string>, std::string> safe_relative_segments(std::string_view rel);

// The root with the checked segments appended (lexical: nothing is touched, links are not
// resolved), or the message of safe_relative_segments, or "'{rel}' resolves outside the volume".
std::expected<Path, std::string> resolve_within_root(const Path& root, std::string_view rel);

using volumes::same_path;

struct VolumeCapacity {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;     // blocks available to an unprivileged user
  std::uint64_t cluster_bytes = 0;  // the fundamental block size
  bool operator==(const VolumeCapacity&) const = default;
};

// Nothing when the statistics cannot be read or both block sizes are 0; products saturate.
std::optional<VolumeCapacity> volume_capacity(volumes::VolumeSystem& system, const Path& path);

// What `n` bytes take on a volume of `cluster`-byte clusters: 0 for nothing, else whole clusters
// (a cluster of 0 counts as 1).
inline std::uint64_t in_clusters(std::uint64_t n, std::uint64_t cluster) {
  if (n == 0) return 0;
  if (cluster == 0) cluster = 1;
  return (n + cluster - 1) / cluster * cluster;
}

// The most file bytes a mic's volume holds; no read from a volume takes more.
inline constexpr std::uint64_t kMaxVolumeBytes = 8'388'608;

// Opens `segments` under `root`, following no link on the way: a volume that is listed but not
// confirmed may be any disk, and a link on it must not lead the read elsewhere. The root itself
// is opened as the scan found it.
fs::IoResult<fs::File> open_on_volume(fs::Fs& fs, const Path& root,
                                      std::span<const std::string> segments, int flags,
                                      mode_t mode = 0666);

// A regular file on a volume, whole, at most kMaxVolumeBytes (EFBIG past it; a folder gives
// EISDIR, a link ELOOP).
fs::IoResult<std::string> read_volume_file(fs::Fs& fs, const Path& root,
                                           std::span<const std::string> segments);

}  // namespace kestrin::ep2350
