#pragma once

// Helpers for the EP-2350 files in the application data folder.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/core/fs/fs.h"

namespace kestrin::ep2350 {

// The application data folder, or "Could not resolve the app data directory: {err}".
std::expected<fs::Path, std::string> app_dir(const fs::Path& data_folder);

// Creates or truncates, writes every byte, flushes to storage; the system's error on failure.
fs::IoResult<void> write_synced(fs::Fs& fs, const fs::Path& path, std::string_view bytes);

// Flushes the folder holding `path`; a path without a folder is a success.
fs::IoResult<void> sync_parent_dir(fs::Fs& fs, const fs::Path& path);

}  // namespace kestrin::ep2350
