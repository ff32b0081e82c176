#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrin::recovery {

// The file operations of launch recovery, behind one seam so tests can fail any of them.
class RecoveryFs {
 public:
  virtual ~RecoveryFs() = default;
  // The size from the entry's metadata (symbolic links followed); fails when there is none.
  virtual std::expected<std::uint64_t, std::error_code> metadata_size(
      const std::filesystem::path& path) = 0;
  virtual std::expected<std::string, std::error_code> read(const std::filesystem::path& path) = 0;
  // Creates or truncates the file (mode 0666 before the umask) and writes all of `text`; no flush.
  virtual std::error_code write(const std::filesystem::path& path, std::string_view text) = 0;
  // Mode 0777 before the umask; an existing folder is not an error.
  virtual std::error_code create_directories(const std::filesystem::path& path) = 0;
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  // Whether anything is at `path` (symbolic links followed); fails when that cannot be told.
  virtual std::expected<bool, std::error_code> exists(const std::filesystem::path& path) = 0;
  // Removes one file.
  virtual std::error_code remove(const std::filesystem::path& path) = 0;
  // Removes a folder with all its content (a symbolic link itself, never its target).
  virtual std::error_code remove_all(const std::filesystem::path& path) = 0;
};

std::shared_ptr<RecoveryFs> make_real_recovery_fs();

// "No such file or directory (os error 2)": the error form the recovery log lines carry.
std::string error_text(const std::error_code& ec);

}  // namespace kestrin::recovery
