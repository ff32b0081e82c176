#include "src/ep2350/paths.h"

#include <fcntl.h>

#include <limits>

#include "platform/core/fs/durable.h"

namespace kestrin::ep2350 {

std::expected<std::vector<std::string>, std::string> safe_relative_segments(std::string_view rel) {
  auto refuse = [&] {
    return std::unexpected("'" + std::string(rel) + "' is not a valid path on the volume");
  };
  if (rel.empty() || rel.front() == '/' || rel.front() == '\\' ||
      rel.find(':') != std::string_view::npos)
    return refuse();
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && rel[i] != '/' && rel[i] != '\\') continue;
    auto piece = rel.substr(start, i - start);
    if (piece.empty() || piece == "." || piece == "..") return refuse();
    out.emplace_back(piece);
    start = i + 1;
  }
  return out;
}

std::expected<Path, std::string> resolve_within_root(const Path& root, std::string_view rel) {
  auto segments = safe_relative_segments(rel);
  if (!segments) return std::unexpected(segments.error());
  Path out = root;
  for (const auto& s : *segments) out /= s;
  // Checked segments cannot climb, but the rule is kept explicit: whatever a later change to the
  // segment check lets through, nothing outside the root is ever answered.
  auto r = root.begin();
  auto o = out.begin();
  for (; r != root.end(); ++r, ++o) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (o == out.end() || *r != *o)
      return std::unexpected("'" + std::string(rel) + "' resolves outside the volume");
  }
  return out;
}

namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

std::optional<VolumeCapacity> volume_capacity(volumes::VolumeSystem& system, const Path& path) {
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  auto st = system.volume_stat(path);
  if (!st) return std::nullopt;
  const std::uint64_t unit = st->fragment_size != 0 ? st->fragment_size : st->block_size;
  if (unit == 0) return std::nullopt;
  return VolumeCapacity{saturating_mul(st->blocks, unit),
                        saturating_mul(st->blocks_available, unit), unit};
}

fs::IoResult<fs::File> open_on_volume(fs::Fs& fs, const Path& root,
                                      std::span<const std::string> segments, int flags,
                                      mode_t mode) {
  if (segments.empty()) return fs::io_fail(EINVAL);
  for (const auto& s : segments) {
    // The system would read a name only up to a NUL byte, which would name another file.
    if (s.find('\0') != std::string::npos) return fs::io_fail(EINVAL);
  }
  auto dir = fs::File::open(fs, root, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error());
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    auto next = fs.open_at(dir->fd(), segments[i], O_RDONLY | O_DIRECTORY);
    if (!next) return std::unexpected(next.error());
    *dir = fs::File(fs, *next);
  }
  auto fd = fs.open_at(dir->fd(), segments.back(), flags, mode);
  if (!fd) return std::unexpected(fd.error());
  return fs::File(fs, *fd);
}

fs::IoResult<std::string> read_volume_file(fs::Fs& fs, const Path& root,
                                           std::span<const std::string> segments) {
  // Non-blocking, so a pipe on a foreign disk cannot hold the open for ever.
  auto f = open_on_volume(fs, root, segments, O_RDONLY | O_NONBLOCK);
  if (!f) return std::unexpected(f.error());
  auto st = fs.fstat(f->fd());
  if (!st) return std::unexpected(st.error());
  if (st->is_dir()) return fs::io_fail(EISDIR);
  if (!st->is_regular()) return fs::io_fail(EINVAL);
  if (st->size > kMaxVolumeBytes) return fs::io_fail(EFBIG);
  // What is read must be what the device holds, not what the page cache remembers of it.
  (void)fs.drop_cached_pages(f->fd());
  return fs::read_all(fs, f->fd(), kMaxVolumeBytes);
}

}  // namespace kestrin::ep2350
