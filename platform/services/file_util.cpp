#include "platform/services/file_util.h"

#include "platform/core/fs/durable.h"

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

std::expected<void, std::string> write_file_durably(const std::filesystem::path& path,
                                                    std::string_view bytes, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  // Unique per write, so a temporary left by a crash never blocks the next one.
  std::string tmp = fmt::format(".{}.{}-{}-{:08x}.tmp", path.filename().string(), ::getpid(),
                                counter++, std::random_device{}());
  auto r = fs::write_durable(*fs::posix_fs(), path.parent_path(), path.filename().string(), bytes,
                             tmp, nullptr, mode);
  if (!r)
    return std::unexpected(fmt::format("could not write {}: {}", path.string(), r.error().text()));
  return {};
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
