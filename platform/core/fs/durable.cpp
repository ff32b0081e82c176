/*
 * Makes file contents and folder entries last through a sudden stop, and adds guarded reads and
 * removals. A durable write goes through StagedFile: the bytes land under a temporary name, are
 * flushed, take the target's name by a rename, and the folder is flushed last. A StagedFile owns
 * its temporary file until that rename succeeds, and a failure before then tries to remove it.
 * Disk calls go through the Fs passed in, so the same steps run on a real volume or on a wrapper
 * that injects faults.
 */
#include "platform/core/fs/durable.h"

#include <fcntl.h>

#include <vector>

namespace kestrin::fs {

// Tries the folder itself first and climbs only when mkdir reports a missing parent. For a/b/c
// with only a present, it makes a/b and flushes a, then makes a/b/c and flushes a/b.
IoResult<void> create_dirs(Fs& fs, const Path& dir, mode_t mode) {
  if (dir.empty()) return {};
  // A new folder's entry lives in its parent: until the parent is flushed a power loss can take
  // the folder away with every file later made durable inside it.
  const Path parent = dir.parent_path();
  auto made = fs.mkdir(dir, mode);
  if (made) return sync_dir(fs, parent);
  if (made.error().exists()) {
    auto st = fs.stat(dir);
    if (st && st->is_dir()) return {};
    return std::unexpected(made.error());
  }
  if (!made.error().not_found()) return std::unexpected(made.error());
  // The root is its own parent, so without this test the recursion would not end.
  if (parent.empty() || parent == dir) return std::unexpected(made.error());
  if (auto p = create_dirs(fs, parent, mode); !p) return p;
  made = fs.mkdir(dir, mode);
  if (made) return sync_dir(fs, parent);
  if (made.error().exists()) return {};
  return std::unexpected(made.error());
}

// An empty path stands for the current folder, since parent_path of a bare relative name is empty.
IoResult<void> sync_dir(Fs& fs, const Path& dir) {
  auto f = File::open(fs, dir.empty() ? Path(".") : dir, O_RDONLY | O_DIRECTORY);
  if (!f) return std::unexpected(f.error());
  return fs.sync(f->fd());
}

IoResult<void> write_durable(Fs& fs, const Path& folder, std::string_view name,
                             std::string_view bytes, std::string_view tmp_name, bool* in_place,
                             mode_t mode) {
  if (in_place) *in_place = false;
  // Only the file gets `mode`; folders made here take the default of create_dirs.
  if (auto r = create_dirs(fs, folder); !r) return r;
  auto dir = File::open(fs, folder.empty() ? Path(".") : folder, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error());
  return write_durable_at(fs, dir->fd(), name, bytes, tmp_name, in_place, mode);
}

IoResult<void> write_durable_at(Fs& fs, int folder, std::string_view name, std::string_view bytes,
                                std::string_view tmp_name, bool* in_place, mode_t mode) {
  if (in_place) *in_place = false;
  // Creation is exclusive, so a file already at tmp_name is an error, and it is left alone because
  // no StagedFile came to own it.
  auto staged = StagedFile::create(fs, folder, std::string(name), std::string(tmp_name), mode);
  if (!staged) return std::unexpected(staged.error());
  if (auto w = staged->write(bytes.data(), bytes.size()); !w) return w;
  return staged->commit(in_place);
}

IoResult<StagedFile> StagedFile::create(Fs& fs, int folder, std::string name, std::string tmp_name,
                                        mode_t mode) {
  // open_at never follows a link: a link planted at the temporary name cannot take the bytes.
  auto fd = fs.open_at(folder, tmp_name, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!fd) return std::unexpected(fd.error());
  return StagedFile(fs, folder, File(fs, *fd), std::move(name), std::move(tmp_name));
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : fs_(o.fs_),
      folder_(o.folder_),
      file_(std::move(o.file_)),
      name_(std::move(o.name_)),
      tmp_(std::move(o.tmp_)),
      staged_(o.staged_) {
  // The moved-from object still runs its destructor, which would otherwise unlink the temporary
  // file the new owner is writing.
  o.staged_ = false;
}

IoResult<void> StagedFile::write(const void* data, std::size_t size) {
  if (!file_) return io_fail(EBADF);
  auto w = fs_->write_all(file_.fd(), data, size);
  // A failed write gives up the whole staging, so a later write or commit gets EBADF instead of
  // publishing partial bytes.
  if (!w) discard();
  return w;
}

IoResult<void> StagedFile::commit(bool* in_place) {
  if (in_place) *in_place = false;
  if (!file_) return io_fail(EBADF);
  // The bytes must be flushed before the rename; otherwise a power loss could leave the target's
  // name on a file whose content never reached the disk.
  if (auto s = fs_->sync(file_.fd()); !s) {
    discard();
    return s;
  }
  file_.reset();
  // A link at the target is replaced itself; what it led to is never touched.
  if (auto r = fs_->rename_at(folder_, tmp_, folder_, name_); !r) {
    discard();
    return r;
  }
  // From here the temporary name is no longer ours, so a failed folder flush must not lead the
  // destructor to unlink it.
  staged_ = false;
  if (in_place) *in_place = true;
  return fs_->sync(folder_);
}

// May be called repeatedly: the flag is cleared before the unlink, so the removal is tried once at
// most.
void StagedFile::discard() {
  file_.reset();
  if (!staged_) return;
  staged_ = false;
  (void)fs_->unlink_at(folder_, tmp_);
}

IoResult<File> create_dirs_no_follow(Fs& fs, const Path& dir, mode_t mode) {
  if (!dir.is_absolute()) return io_fail(EINVAL);
  Path target = dir.lexically_normal();
  // Normalizing "/a/b/" keeps the trailing slash as an empty file name; dropping it gives "/a/b".
  // The root has no relative part and stays as it is.
  if (target.filename().empty() && target.has_relative_path()) target = target.parent_path();
  // The deepest folder that is there already, then each missing one below it.
  std::vector<std::string> missing;
  Path existing = target;
  IoResult<int> fd = io_fail(ENOENT);
  // Climbs only on ENOENT. For /a/b/c with just /a present, `missing` ends as c, b and `existing`
  // as /a; another error, such as one for a link on the way, ends the search and is returned.
  for (;;) {
    fd = fs.open_no_links(existing, O_RDONLY | O_DIRECTORY);
    if (fd || fd.error().code != ENOENT || !existing.has_relative_path()) break;
    missing.push_back(existing.filename().string());
    existing = existing.parent_path();
  }
  if (!fd) return std::unexpected(fd.error());
  File cur(fs, *fd);
  // Collected deepest first, so walked backwards: b is made in /a, then c in b, each relative to
  // the folder just opened.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (*it == "." || *it == "..") return io_fail(EINVAL);
    auto made = fs.mkdir_at(cur.fd(), *it, mode);
    // EEXIST is fine when someone else made the name meanwhile; the open below decides whether it
    // is a folder.
    if (!made && !made.error().exists()) return std::unexpected(made.error());
    // The new folder's entry lives in its parent: until that is flushed a power loss can take the
    // folder away with everything later made durable inside it.
    if (made)
      if (auto s = fs.sync(cur.fd()); !s) return std::unexpected(s.error());
    auto next = fs.open_at(cur.fd(), *it, O_RDONLY | O_DIRECTORY);
    if (!next) {
      // A link where the folder should be: refused as every no-follow call refuses one.
      if (next.error().code == ENOTDIR) {
        auto st = fs.lstat_at(cur.fd(), *it);
        if (st && st->is_symlink()) return io_fail(ELOOP);
      }
      return std::unexpected(next.error());
    }
    cur = File(fs, *next);
  }
  return cur;
}

IoResult<void> remove_durable(Fs& fs, const Path& path, bool* removed) {
  if (removed) *removed = false;
  auto r = fs.unlink(path);
  if (!r) {
    if (r.error().not_found()) {
      if (removed) *removed = true;
      return {};
    }
    return r;
  }
  if (removed) *removed = true;
  if (path.has_parent_path()) return sync_dir(fs, path.parent_path());
  return {};
}

IoResult<void> rename_no_replace(Fs& fs, const Path& from, const Path& to) {
  auto r = fs.rename_noreplace(from, to);
  if (r) return r;
  int e = r.error().code;
  // Only codes that mean the exclusive rename is unsupported lead to the fallback; others, EEXIST
  // included, are the answer.
  if (e != EINVAL && e != ENOTSUP && e != ENOSYS) return r;
  // lstat also finds a dangling link, so such a name counts as taken.
  if (fs.lstat(to)) return io_fail(EEXIST);
  return fs.rename(from, to);
}

// Works depth first, since rmdir needs an empty folder. lstat makes a link to a folder count as a
// plain entry: the link is unlinked and its target is not entered.
IoResult<void> remove_tree(Fs& fs, const Path& path) {
  auto st = fs.lstat(path);
  if (!st) {
    if (st.error().not_found()) return {};
    return std::unexpected(st.error());
  }
  if (!st->is_dir()) {
    auto r = fs.unlink(path);
    if (!r && !r.error().not_found()) return r;
    return {};
  }
  auto names = fs.list_dir(path);
  if (!names) return std::unexpected(names.error());
  for (const auto& n : *names)
    if (auto r = remove_tree(fs, path / n); !r) return r;
  auto r = fs.rmdir(path);
  if (!r && !r.error().not_found()) return r;
  return {};
}

IoResult<std::string> read_file(Fs& fs, const Path& path, int extra_flags,
                                std::uint64_t max_bytes) {
  auto f = File::open(fs, path, O_RDONLY | extra_flags);
  if (!f) return std::unexpected(f.error());
  return read_all(fs, f->fd(), max_bytes);
}

IoResult<std::string> read_small_file(Fs& fs, const Path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK lets the open of a FIFO return at once, so the type check below can refuse it.
  auto f = File::open(fs, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!f) return std::unexpected(f.error());
  // Checks the open descriptor rather than the path, so the file examined is the file read.
  auto st = fs.fstat(f->fd());
  if (!st) return std::unexpected(st.error());
  if (!st->is_regular()) return io_fail(EINVAL);
  if (st->size > max_bytes) return io_fail(EFBIG);
  return read_all(fs, f->fd(), max_bytes);
}

IoResult<std::string> read_all(Fs& fs, int fd, std::uint64_t max_bytes) {
  // Sized by the file's length (one byte spare to see the end) so the result is read in one go.
  std::string out;
  auto st = fs.fstat(fd);
  // A file already past the limit is refused without reading any of it.
  if (st && st->is_regular() && st->size > max_bytes) return io_fail(EFBIG);
  // A 10-byte file gets an 11-byte buffer: one read takes the 10 bytes, the next finds the end in
  // the spare byte, and nothing grows. Larger files start empty and grow in read_rest.
  if (st && st->is_regular() && st->size < (std::uint64_t{1} << 30) && st->size < max_bytes)
    out.resize(static_cast<std::size_t>(st->size) + 1);
  auto n = read_rest(fs, fd, out, max_bytes);
  if (!n) return std::unexpected(n.error());
  out.resize(*n);
  return out;
}

IoResult<std::size_t> read_rest(Fs& fs, int fd, std::string& buf, std::uint64_t max_bytes) {
  std::size_t used = 0;
  for (;;) {
    // A full buffer must grow before the read, because a zero-length read returns 0 and would pass
    // for the end of the file.
    if (used == buf.size()) buf.resize(buf.size() + 65536);
    auto n = fs.read(fd, buf.data() + used, buf.size() - used);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return used;
    // `used` never exceeds max_bytes, so the subtraction cannot wrap, while adding first could.
    // With a cap of 100 and 60 used, a read of 50 is over the 40 left and fails.
    if (*n > max_bytes - used) return io_fail(EFBIG);
    used += *n;
  }
}

// `mode` matters only when the file is created; an existing file is truncated and keeps its
// permissions.
std::expected<void, WriteStepError> write_synced(Fs& fs, const Path& path, std::string_view bytes,
                                                 mode_t mode) {
  using Step = WriteStepError::Step;
  auto f = File::open(fs, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!f) return std::unexpected(WriteStepError{Step::kOpen, f.error()});
  if (auto w = fs.write_all(f->fd(), bytes.data(), bytes.size()); !w)
    return std::unexpected(WriteStepError{Step::kWrite, w.error()});
  if (auto s = fs.sync(f->fd()); !s)
    return std::unexpected(WriteStepError{Step::kFlush, s.error()});
  return {};
}

}  // namespace kestrin::fs
