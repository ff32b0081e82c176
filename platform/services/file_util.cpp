/*
 * Writes whole files through the shared durable write, giving each write a temporary name of its
 * own.
 */
#include "platform/services/file_util.h"

#include "platform/core/fs/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace kestrin::services {

std::string temporary_name_for(std::string_view target) {
  static std::atomic<unsigned> counter{0};
  // The pid separates running processes, the atomic counter separates threads and writes within
  // one, and the random part covers a pid used again.
  return fmt::format(".{}.{}-{}-{:08x}.tmp", target, ::getpid(), counter++, std::random_device{}());
}

std::expected<void, std::string> write_file_durably(const std::filesystem::path& path,
                                                    std::string_view bytes, mode_t mode) {
  // The temporary name is built from the target's file name alone, matching the parent folder
  // passed here.
  auto r = fs::write_durable(*fs::posix_fs(), path.parent_path(), path.filename().string(), bytes,
                             temporary_name_for(path.filename().string()), nullptr, mode);
  if (!r)
    return std::unexpected(fmt::format("could not write {}: {}", path.string(), r.error().text()));
  return {};
}

}  // namespace kestrin::services
