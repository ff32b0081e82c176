/*
 * Replaces a file by writing a temporary one in the same folder and renaming it over the target.
 * Once the file is open, an error skips the remaining steps except the close, and the first error
 * is the one returned.
 */
#include "platform/core/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace kestrin {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::error_code write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked: if 4096 of 10000 go out, the loop continues with the
    // other 5904.
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  // The error is read before close, which may overwrite errno.
  if (::fsync(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

}  // namespace

std::error_code write_file_durably(const std::filesystem::path& target,
                                   std::span<const std::uint8_t> bytes) {
  static std::atomic<unsigned> counter{0};
  auto folder = target.parent_path();
  // A bare file name has no parent path.
  if (folder.empty()) folder = ".";
  // Unique per process and call, so two writers never share a temporary file.
  auto temp = folder / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                        "-" + std::to_string(counter++));
  // O_EXCL makes the open fail if the name already exists, so a leftover file is not written into.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  std::error_code ec = write_all(fd, bytes.data(), bytes.size());
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  // An error from here comes after the rename: the target already has the new content.
  return sync_folder(folder);
}

std::error_code write_file_durably(const std::filesystem::path& target, std::string_view text) {
  return write_file_durably(
      target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kestrin
