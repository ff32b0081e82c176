/*
 * Performs launch recovery's file operations through POSIX calls and std::filesystem, returning
 * system failures as error codes instead of throwing them. The one implementation keeps no state
 * between calls: reads and writes open and close their own descriptor. Callers get it through the
 * abstract interface and turn its codes into log text with error_text.
 */
#include "src/recovery/recovery_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "platform/core/os_error.h"

namespace kestrin::recovery {
namespace {

namespace fs = std::filesystem;

// Must be called before anything else that can change errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

class RealRecoveryFs final : public RecoveryFs {
 public:
  std::expected<std::uint64_t, std::error_code> metadata_size(const fs::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(st.st_size);
  }

  std::expected<std::string, std::error_code> read(const fs::path& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string out;
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved before close, which may overwrite errno.
        auto ec = last_error();
        ::close(fd);
        return std::unexpected(ec);
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
  }

  std::error_code write(const fs::path& path, std::string_view text) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    std::size_t done = 0;
    // write may accept only part of the text, so the loop goes on from done. A failure midway
    // leaves the file truncated or partly written.
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        auto ec = last_error();
        ::close(fd);
        return ec;
      }
      done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts.
    if (::close(fd) != 0) return last_error();
    return {};
  }

  std::error_code create_directories(const fs::path& path) override {
    std::error_code ec;
    fs::create_directories(path, ec);
    return ec;
  }

  std::error_code rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  std::expected<bool, std::error_code> exists(const fs::path& path) override {
    std::error_code ec;
    auto st = fs::status(path, ec);
    // Tested before ec, because ec may be set for a missing path too, and absence is an answer
    // here, not a failure.
    if (st.type() == fs::file_type::not_found) return false;
    if (ec) return std::unexpected(ec);
    return true;
  }

  std::error_code remove(const fs::path& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  // A path that does not exist is not an error; std::filesystem::remove_all then just removes
  // nothing.
  std::error_code remove_all(const fs::path& path) override {
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec;
  }
};

}  // namespace

std::shared_ptr<RecoveryFs> make_real_recovery_fs() {
  return std::make_shared<RealRecoveryFs>();
}

std::string error_text(const std::error_code& ec) {
  // On POSIX both categories carry errno values; codes from other categories use their own
  // message.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace kestrin::recovery
