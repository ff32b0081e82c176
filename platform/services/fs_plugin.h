#pragma once

// `plugin:fs|…`: the page's file access, bounded by the window's folder scopes (and the paths the
// user picked in a dialog). Paths are absolute or relative to `options.baseDir`; `..` is refused,
// links are resolved before the scope is matched, and files are opened without following links.
// Bytes come as the raw body (`write_file`, `write`), their arguments beside them. A durable write
// (`options.durable`: `write_file` whole, or `open` … `write` … `commit`) reaches the target only
// flushed: a temporary file, flushed, renamed over it, and the folder flushed; until the commit the
// target keeps its old bytes. Folders made by `mkdir` and entries moved by `rename` are flushed in
// their folders too.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/args.h"
#include "platform/core/plugin.h"

namespace kestrin::fs {
class Fs;
}

namespace kestrin::services {

// The largest raw body of one `write_file` or `write` call; larger files go through an opened
// file in pieces.
inline constexpr std::size_t kMaxWriteBody = std::size_t(16) << 20;

// Writes (and the opens, folders and renames they need) go through `files` (null: the real file
// system), so tests can cut the power under them.
Plugin fs_plugin(std::shared_ptr<fs::Fs> files = nullptr);

// Bytes the page sends: an array of numbers 0–255, or a base64 string.
std::vector<std::uint8_t> read_bytes_arg(const Args& args, std::string_view key);

}  // namespace kestrin::services
