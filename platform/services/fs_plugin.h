#pragma once

// `plugin:fs|…`: the page's file access, bounded by the window's folder scopes (and the paths the
// user picked in a dialog). Paths are absolute or relative to `options.baseDir`; `..` is refused,
// links are resolved before the scope is matched, and files are opened without following links.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core/args.h"
#include "platform/core/plugin.h"

namespace kestrin::services {

Plugin fs_plugin();

// Bytes the page sends: an array of numbers 0–255, or a base64 string.
std::vector<std::uint8_t> read_bytes_arg(const Args& args, std::string_view key);

}  // namespace kestrin::services
