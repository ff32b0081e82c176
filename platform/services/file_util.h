#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrin::services {

// The shared durable write (platform/core/fs/durable.h) of a whole file, with a temporary name
// of its own beside it; the failure's text.
std::expected<void, std::string> write_file_durably(const std::filesystem::path& path,
                                                    std::string_view bytes, mode_t mode);

// open(2) that never follows a link in any component (openat2 RESOLVE_NO_SYMLINKS where the
// kernel has it, else O_NOFOLLOW on the last component); always close-on-exec. -1 with errno.
int open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0);

}  // namespace kestrin::services
