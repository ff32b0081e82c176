/*
 * Carries out file operations on a mounted volume, given volume-relative paths. Each path
 * operation first resolves its path against the root, then calls the file system and turns a
 * failure into a message. Changes to names are followed by a flush of the parent folder whose
 * result is dropped, so success there means the change was made, not that the folder flush worked.
 * Capacity questions go to the volume system instead.
 */
#include "src/ep2350/volume_ops.h"

#include <fcntl.h>

#include "platform/core/fs/durable.h"
#include "platform/core/os_error.h"
#include "src/ep2350/paths.h"

namespace kestrin::ep2350 {

namespace {

std::string quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

// The system would read a path only up to a NUL byte, which would name another file.
bool has_nul(const fs::Path& p) {
  return p.native().find('\0') != std::string::npos;
}

}  // namespace

RealVolume::RealVolume(fs::Path root, fs::Fs& fs, volumes::VolumeSystem& system)
    : root_(std::move(root)), fs_(fs), system_(system) {
  // Read once here and kept, unlike the free and total sizes, which are asked for at each call.
  if (auto c = volume_capacity(system_, root_)) cluster_bytes_ = c->cluster_bytes;
}

OpResult<Inventory> RealVolume::inventory() {
  return inventory_dir(fs_, root_);
}

OpResult<std::string> RealVolume::read(std::string_view path) {
  if (auto r = resolve_within_root(root_, path); !r) return std::unexpected(r.error());
  // Dereferenced below without a test: this relies on resolve_within_root having accepted the same
  // path just above.
  auto segments = safe_relative_segments(path);
  auto bytes = read_volume_file(fs_, root_, *segments);
  if (!bytes)
    return std::unexpected("Could not read " + quoted(path) + ": " + bytes.error().text());
  return std::move(*bytes);
}

OpResult<void> RealVolume::write_flushed(std::string_view path, std::string_view bytes) {
  if (auto r = resolve_within_root(root_, path); !r) return std::unexpected(r.error());
  auto segments = safe_relative_segments(path);
  // An existing file is emptied as it is opened, so a failure further down leaves it empty or cut
  // short under this name. Callers that must keep the old content need to write under another name
  // and rename.
  auto f = open_on_volume(fs_, root_, *segments, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!f) return std::unexpected("Could not create " + quoted(path) + ": " + f.error().text());
  if (auto w = fs_.write_all(f->fd(), bytes.data(), bytes.size()); !w)
    return std::unexpected("Could not write " + quoted(path) + ": " + w.error().text());
  // A successful write may still sit in the system's cache; only after this call succeeds is the
  // file reported as written.
  if (auto s = fs_.sync(f->fd()); !s)
    return std::unexpected("Could not flush " + quoted(path) + " to the mic: " + s.error().text());
  return {};
}

// Both paths are resolved before anything changes, so a bad destination leaves the source alone.
// Unlike rename_noreplace, this does not guard a file already at the destination.
OpResult<void> RealVolume::rename(std::string_view from, std::string_view to) {
  auto a = resolve_within_root(root_, from);
  if (!a) return std::unexpected(a.error());
  auto b = resolve_within_root(root_, to);
  if (!b) return std::unexpected(b.error());
  auto fail = [&](const std::string& err) {
    return std::unexpected("Could not rename " + quoted(from) + " to " + quoted(to) + ": " + err);
  };
  // Reported with the system's own text for an invalid argument, so it reads like any other failed
  // rename.
  if (has_nul(*a) || has_nul(*b)) return fail(os_error_text(EINVAL));
  if (auto r = fs_.rename(*a, *b); !r) return fail(r.error().text());
  (void)fs::sync_dir(fs_, b->parent_path());
  return {};
}

std::expected<void, RenameError> RealVolume::rename_noreplace(std::string_view from,
                                                              std::string_view to) {
  auto a = resolve_within_root(root_, from);
  if (!a) return std::unexpected(RenameError::failed(a.error()));
  auto b = resolve_within_root(root_, to);
  if (!b) return std::unexpected(RenameError::failed(b.error()));
  if (has_nul(*a) || has_nul(*b))
    return std::unexpected(RenameError::failed("A path held a NUL byte"));
  if (auto r = fs::rename_no_replace(fs_, *a, *b); !r) {
    // Kept apart from other failures so that a caller can tell a taken name from a device error
    // without reading the message.
    if (r.error().exists()) return std::unexpected(RenameError::exists());
    return std::unexpected(RenameError::failed(r.error().text()));
  }
  (void)fs::sync_dir(fs_, b->parent_path());
  return {};
}

OpResult<void> RealVolume::remove_file(std::string_view path) {
  auto p = resolve_within_root(root_, path);
  if (!p) return std::unexpected(p.error());
  // A path with a NUL byte becomes an EINVAL result instead of a system call, so both kinds of
  // failure share the message below. remove_dir and create_dir do the same.
  fs::IoResult<void> r = has_nul(*p) ? fs::IoResult<void>(fs::io_fail(EINVAL)) : fs_.unlink(*p);
  if (!r) return std::unexpected("Could not delete " + quoted(path) + ": " + r.error().text());
  // Flushed like a rename: a run's journal that says a step is done must not outlive the change.
  (void)fs::sync_dir(fs_, p->parent_path());
  return {};
}

// Makes one level only: the parent must exist, and a folder already there is a failure.
OpResult<void> RealVolume::create_dir(std::string_view path) {
  auto p = resolve_within_root(root_, path);
  if (!p) return std::unexpected(p.error());
  fs::IoResult<void> r =
      has_nul(*p) ? fs::IoResult<void>(fs::io_fail(EINVAL)) : fs_.mkdir(*p, 0777);
  if (!r)
    return std::unexpected("Could not create folder " + quoted(path) + ": " + r.error().text());
  (void)fs::sync_dir(fs_, p->parent_path());
  return {};
}

// The folder must be empty; its contents have to be removed first.
OpResult<void> RealVolume::remove_dir(std::string_view path) {
  auto p = resolve_within_root(root_, path);
  if (!p) return std::unexpected(p.error());
  fs::IoResult<void> r = has_nul(*p) ? fs::IoResult<void>(fs::io_fail(EINVAL)) : fs_.rmdir(*p);
  if (!r)
    return std::unexpected("Could not remove folder " + quoted(path) + ": " + r.error().text());
  (void)fs::sync_dir(fs_, p->parent_path());
  return {};
}

// False also covers a path that does not resolve, one with a NUL byte and any failed stat, so it
// does not prove that the name is free.
bool RealVolume::exists(std::string_view path) {
  auto p = resolve_within_root(root_, path);
  return p && !has_nul(*p) && fs_.stat(*p).has_value();
}

OpResult<std::uint64_t> RealVolume::free_bytes() {
  // Asked afresh because each write changes the answer.
  auto c = volume_capacity(system_, root_);
  if (!c) return std::unexpected(std::string("Could not read the mic's free space"));
  return c->free_bytes;
}

OpResult<std::uint64_t> RealVolume::total_bytes() {
  auto c = volume_capacity(system_, root_);
  if (!c) return std::unexpected(std::string("Could not read the mic's capacity"));
  return c->total_bytes;
}

}  // namespace kestrin::ep2350
