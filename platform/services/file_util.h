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

// A temporary name beside `target` (a file name), unique per write, so a temporary left by a
// crash never blocks the next write.
std::string temporary_name_for(std::string_view target);

}  // namespace kestrin::services
