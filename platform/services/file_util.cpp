#include "platform/services/file_util.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace kestrin::services {

std::string os_error_text(int code) {
  char buf[256];
  const char* text = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string temp_name(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  return fmt::format(".{}.{:08x}{}.tmp", path.filename().string(), rd(), counter++);
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes, mode_t mode) {
  std::error_code ec;
  const auto folder = path.parent_path();
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected(fmt::format("could not create {}: {}", folder.string(), ec.message()));
  const auto tmp = folder / temp_name(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0)
    return std::unexpected(
        fmt::format("could not write {}: {}", path.string(), os_error_text(errno)));
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  int err = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    if (ok) err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(
        fmt::format("could not write {}: {}", path.string(), os_error_text(err)));
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                        bool* not_found) {
  if (not_found) *not_found = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (not_found && errno == ENOENT) *not_found = true;
    return std::unexpected(
        fmt::format("could not read {}: {}", path.string(), os_error_text(errno)));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(
          fmt::format("could not read {}: {}", path.string(), os_error_text(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

int open_no_follow(const std::filesystem::path& path, int flags, mode_t mode) {
  static std::atomic<bool> have_openat2{true};
  flags |= O_CLOEXEC;
  if (have_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Kernels or sandboxes without openat2: fall back to refusing a link in the last component.
    if (errno == ENOSYS)
      have_openat2.store(false, std::memory_order_relaxed);
    else if (errno != EPERM)
      return -1;
  }
  return ::open(path.c_str(), flags | O_NOFOLLOW, mode);
}

}  // namespace kestrin::services
