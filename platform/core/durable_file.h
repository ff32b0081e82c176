#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace kestrin {

// The one durable write: a temporary file beside the target, flushed, renamed over the target,
// then the folder flushed, so a crash leaves either the old file or the new one, never a torn
// one. Returns the first error; the temporary file never outlives a failure.
std::error_code write_file_durably(const std::filesystem::path& target,
                                   std::span<const std::uint8_t> bytes);
std::error_code write_file_durably(const std::filesystem::path& target, std::string_view text);

}  // namespace kestrin
