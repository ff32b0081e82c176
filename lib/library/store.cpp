#include "lib/library/store.h"

#include <fcntl.h>

#include <optional>
#include <vector>

namespace kestrin::library {

namespace {

constexpr std::uint64_t kSharedCopyBytes = 4 * 1024 * 1024;

}  // namespace

Path ObjectStore::object_path(std::string_view hex) const {
  return objects_dir() / std::string(hex.substr(0, 2)) / std::string(hex);
}

ObjectStore::Staged ObjectStore::stage(fs::File src, const Path& staging_path) {
  if (staging_path.has_parent_path()) make_folders(fs_, staging_path.parent_path());
  auto dst = ok(fs::File::open(fs_, staging_path, O_WRONLY | O_CREAT | O_EXCL, 0666));
  // A small file costs less on one thread than handing it between threads.
  if (!pool_ || ok(fs_.fstat(src.fd())).size < kSharedCopyBytes) {
    Hashed h = copy_hashing(fs_, std::move(src), dst.fd());
    ok(fs_.sync(dst.fd()));
    dst.reset();
    return check_staged(staging_path, h.hex, h.bytes);
  }
  // Hashing bounds a large copy: the read-back check hashes what is on disk on a second thread,
  // right behind the copy, instead of after it.
  CopyProgress progress;
  Hashed copied;
  std::optional<Hashed> reread;
  run_beside(
      pool_,
      [&] {
        try {
          copied = copy_hashing(fs_, std::move(src), dst.fd(), &progress, pool_);
          ok(fs_.sync(dst.fd()));
          dst.reset();
        } catch (...) {
          progress.finish(false);  // the reader stops instead of waiting for bytes never written
          throw;
        }
        progress.finish(true);
      },
      [&] { reread = hash_following(fs_, staging_path, progress); });
  if (!reread || reread->hex != copied.hex || reread->bytes != copied.bytes)
    raise(Error::hash_mismatch("staged file changed between write and re-read (" +
                               hash_text(copied.hex) + ")"));
  return Staged{staging_path, copied.hex, copied.bytes};
}

ObjectStore::Staged ObjectStore::check_staged(const Path& path, std::string_view hex,
                                              std::uint64_t size) {
  Hashed h = hash_file(fs_, path);
  if (h.hex != hex || h.bytes != size)
    raise(Error::hash_mismatch("staged file changed between write and re-read (" + hash_text(hex) +
                               ")"));
  return Staged{path, std::string(hex), size};
}

void ObjectStore::publish(const Staged& staged) {
  const Path object = object_path(staged.hex);
  const Path prefix = object.parent_path();
  make_store_folder(prefix);
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto linked = link_or_copy(staged.path, object);
    if (linked) {
      sync_folder(fs_, prefix);
      remove_staged(staged.path);
      return;
    }
    if (!linked.error().exists()) raise_io(linked.error());
    // Something is at the object's name already: trust it only if it hashes to the name.
    bool same = false;
    try {
      same = hash_file(fs_, object).hex == staged.hex;
    } catch (const Error& e) {
      if (e.kind() == ErrorKind::kFault) throw;
    }
    if (same) {
      remove_staged(staged.path);
      return;
    }
    quarantine(object, staged.hex);
  }
  raise(Error::corrupt("object " + hash_text(staged.hex) +
                       " keeps reappearing with the wrong content"));
}

std::uint64_t ObjectStore::verify(std::string_view hex) {
  const Path object = object_path(hex);
  Hashed h;
  try {
    h = hash_file(fs_, object);
  } catch (const Error& e) {
    if (e.is_io_not_found()) raise(Error::not_found(object_detail(hash_text(hex))));
    throw;
  }
  if (h.hex != hex) {
    quarantine(object, hex);
    raise(Error::hash_mismatch(object_detail(hash_text(hex))));
  }
  return h.bytes;
}

void ObjectStore::quarantine(const Path& object, std::string_view hex) {
  make_store_folder(quarantine_dir());
  Path target;
  for (std::uint64_t n = 1;; ++n) {
    target = quarantine_dir() / (std::string(hex) + "." + std::to_string(n));
    if (!fs_.lstat(target)) break;
  }
  ok(fs_.rename(object, target));
  sync_folder(fs_, quarantine_dir());
  sync_folder(fs_, object.parent_path());
}

void ObjectStore::make_store_folder(const Path& dir) {
  if (auto st = fs_.stat(dir); st && st->is_dir()) return;
  // A folder made here exists for sure only once its parent is flushed: a stop before that can
  // lose it, and every object (or quarantined copy) put into it. make_folders flushes the
  // parent of each folder it makes.
  make_folders(fs_, dir);
}

fs::IoResult<void> ObjectStore::link_or_copy(const Path& from, const Path& to) {
  auto r = fs_.link(from, to);
  if (r || r.error().exists() || r.error().is_fault()) return r;
  return copy_new(from, to);
}

fs::IoResult<void> ObjectStore::copy_new(const Path& from, const Path& to) {
  auto src = fs::File::open(fs_, from, O_RDONLY);
  if (!src) return std::unexpected(src.error());
  auto dst = fs::File::open(fs_, to, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!dst) return std::unexpected(dst.error());
  auto fail = [&](fs::IoError e) -> fs::IoResult<void> {
    dst->reset();
    (void)fs_.unlink(to);
    return std::unexpected(std::move(e));
  };
  std::vector<char> buf(8192);
  for (;;) {
    auto n = fs_.read(src->fd(), buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto w = fs_.write_all(dst->fd(), buf.data(), *n); !w) return fail(w.error());
  }
  if (auto s = fs_.sync(dst->fd()); !s) return fail(s.error());
  return {};
}

fs::IoResult<void> ObjectStore::rename_no_replace(const Path& from, const Path& to) {
  return fs::rename_no_replace(fs_, from, to);
}

void ObjectStore::remove_staged(const Path& path) {
  auto r = fs_.unlink(path);
  if (!r && !r.error().not_found()) raise_io(r.error());
}

}  // namespace kestrin::library
