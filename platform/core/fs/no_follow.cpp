#include "platform/core/fs/no_follow.h"

#include "platform/core/fs/eintr.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace kestrin::fs {

namespace {

std::atomic<bool> g_openat2{true};

std::unexpected<IoError> fail(int code) {
  return std::unexpected(IoError::from_errno(code));
}

// The components of a relative path; EINVAL for an absolute one or a "." or ".." part.
IoResult<std::vector<std::string>> split(const Path& rel) {
  if (rel.has_root_path()) return fail(EINVAL);
  std::vector<std::string> parts;
  for (const auto& part : rel) {
    const std::string& p = part.native();
    if (p.empty()) continue;  // a trailing slash
    if (p == "." || p == "..") return fail(EINVAL);
    parts.push_back(p);
  }
  return parts;
}

// A folder that failed to open as one: ELOOP when it is a link, so every road reports a link the
// same way whatever the kernel.
int link_or(int err, int dir, const std::string& name) {
  if (err != ENOTDIR) return err;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return ELOOP;
  return err;
}

// An O_PATH open of a link with O_NOFOLLOW succeeds on the link itself: refuse it as well.
IoResult<File> refuse_link(File f, int flags) {
  if (!(flags & O_PATH)) return f;
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return fail(errno);
  if (S_ISLNK(st.st_mode)) return fail(ELOOP);
  return f;
}

IoResult<File> walk(int dir, const std::vector<std::string>& parts, int flags, mode_t mode) {
  File held;  // the folder reached so far, once below `dir`
  int cur = dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // Searching a folder needs no read right: intermediate folders are opened O_PATH.
    int next = retry_eintr([&] {
      return ::openat(cur, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (next < 0) return fail(link_or(errno, cur, parts[i]));
    held = File(next);
    cur = held.fd();
  }
  const char* last = parts.empty() ? "." : parts.back().c_str();
  int fd = retry_eintr([&] { return ::openat(cur, last, flags | O_NOFOLLOW | O_CLOEXEC, mode); });
  if (fd < 0) return fail(parts.empty() ? errno : link_or(errno, cur, parts.back()));
  return refuse_link(File(fd), flags);
}

}  // namespace

void use_openat2_for_tests(bool use) {
  g_openat2 = use;
}

IoResult<File> open_beneath(int dir, const Path& rel, int flags, mode_t mode) {
  auto parts = split(rel);
  if (!parts) return std::unexpected(parts.error());
  // openat2 refuses what open(2) quietly ignores: a mode without O_CREAT, bits past 07777.
  // (O_TMPFILE holds O_DIRECTORY's bit: it is set only when all of its bits are.)
  const bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  mode = creates ? (mode & 07777) : 0;
  if (g_openat2.load(std::memory_order_relaxed)) {
    Path joined;
    for (const auto& p : *parts) joined /= p;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const char* name = parts->empty() ? "." : joined.c_str();
    // EAGAIN: a rename raced the lookup; a few more tries, then the walk, which never needs one.
    for (int attempt = 0; attempt < 4; ++attempt) {
      long fd = retry_eintr([&] { return ::syscall(SYS_openat2, dir, name, &how, sizeof how); });
      if (fd >= 0) return File(static_cast<int>(fd));
      if (errno == ENOSYS) {
        g_openat2 = false;  // an older kernel: the walk from now on
        break;
      }
      // Sandboxes that filter the call answer EPERM; the walk tells a real EPERM apart.
      if (errno == EPERM || errno == E2BIG) break;
      if (errno != EAGAIN) return fail(errno);
    }
  }
  return walk(dir, *parts, flags, mode);
}

IoResult<File> open_no_follow(const Path& path, int flags, mode_t mode) {
  if (!path.is_absolute()) return fail(EINVAL);
  int root = retry_eintr([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (root < 0) return fail(errno);
  File held(root);
  return open_beneath(root, path.relative_path(), flags, mode);
}

IoResult<Entry> open_entry_beneath(int dir, const Path& rel) {
  auto parts = split(rel);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return fail(EINVAL);
  std::string name = parts->back();
  parts->pop_back();
  Path folder;
  for (const auto& p : *parts) folder /= p;
  auto f = open_beneath(dir, folder, O_PATH | O_DIRECTORY);
  if (!f) return std::unexpected(f.error());
  return Entry{std::move(*f), std::move(name)};
}

IoResult<Entry> open_entry(const Path& path) {
  if (!path.is_absolute()) return fail(EINVAL);
  int root = retry_eintr([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (root < 0) return fail(errno);
  File held(root);
  return open_entry_beneath(root, path.relative_path());
}

IoResult<File> make_dirs_beneath(int dir, const Path& rel, mode_t mode) {
  auto parts = split(rel);
  if (!parts) return std::unexpected(parts.error());
  File held;
  int cur = dir;
  for (const auto& part : *parts) {
    auto open_next = [&] {
      return retry_eintr([&] {
        return ::openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      });
    };
    int next = open_next();
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(cur, part.c_str(), mode) != 0 && errno != EEXIST) return fail(errno);
      next = open_next();
    }
    if (next < 0) return fail(link_or(errno, cur, part));
    held = File(next);
    cur = held.fd();
  }
  int fd = retry_eintr([&] { return ::openat(cur, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return fail(errno);
  return File(fd);
}

IoResult<File> make_dirs_no_follow(const Path& path, mode_t mode) {
  if (!path.is_absolute()) return fail(EINVAL);
  int root = retry_eintr([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (root < 0) return fail(errno);
  File held(root);
  return make_dirs_beneath(root, path.relative_path(), mode);
}

IoResult<std::vector<std::string>> list_names(int dir) {
  int fd = retry_eintr([&] { return ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return fail(errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return fail(e);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return fail(err);
      return names;
    }
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
}

IoResult<void> remove_tree_at(int dir, const std::string& name, Fs& fs) {
  auto st = fs.lstat_at(dir, name);
  if (!st) return st.error().not_found() ? IoResult<void>{} : std::unexpected(st.error());
  if (st->is_dir()) {
    // Fs::open_at never follows a link: one swapped in for the folder is refused, not entered.
    auto fd = fs.open_at(dir, name, O_RDONLY | O_DIRECTORY);
    if (!fd)
      return fd.error().not_found() ? IoResult<void>{} : fail(link_or(fd.error().code, dir, name));
    File sub(fs, *fd);
    auto names = list_names(sub.fd());
    if (!names) return std::unexpected(names.error());
    for (const auto& n : *names)
      if (auto r = remove_tree_at(sub.fd(), n, fs); !r) return r;
    if (auto r = fs.rmdir_at(dir, name); !r && !r.error().not_found()) return r;
    return {};
  }
  if (auto r = fs.unlink_at(dir, name); !r && !r.error().not_found()) return r;
  return {};
}

}  // namespace kestrin::fs
