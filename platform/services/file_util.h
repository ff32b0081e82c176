#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrin::services {

// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// Replaces `path` with `bytes`: a temporary file beside it, flushed, renamed over it, and the
// folder flushed, so a crash leaves either the old or the new file. Creates missing folders.
// Answers the failure's text.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes, mode_t mode = 0644);

// The whole file, or the failure's text (`not_found` set when it does not exist).
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                        bool* not_found = nullptr);

// open(2) that never follows a link in any component (openat2 RESOLVE_NO_SYMLINKS where the
// kernel has it, else O_NOFOLLOW on the last component); always close-on-exec. -1 with errno.
int open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0);

}  // namespace kestrin::services
