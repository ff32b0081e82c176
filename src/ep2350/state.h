#pragma once

// The EP-2350 page's saved state (`ep2350-state.json`, a key/value object the native side gives
// no meaning) and its restore files (saved copies of a mic's config in `ep2350-backups`).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"

namespace kestrin::ep2350 {

inline constexpr std::string_view kStateFile = "ep2350-state.json";

// The whole saved state; a missing file is an empty object.
std::expected<Json, std::string> state_load(fs::Fs& fs, const fs::Path& data_folder);

// Sets `key` to `value`, or removes it when there is no value (or null); replaces the file
// durably. A damaged file blocks every change until it is removed.
std::expected<void, std::string> state_set(fs::Fs& fs, const fs::Path& data_folder,
                                           const std::string& key,
                                           const std::optional<Json>& value);

// Compact, the keys of every object in ascending byte order.
std::string canonical_state_text(const Json& value);

// A stem of 1 to 80 bytes of a-z, 0-9 and "-", then "-a.json", "-b.json" or "-kept.json".
bool is_restore_file_name(std::string_view name);
// The largest restore file: a saved config with one sample of a whole mic, as base64 text.
inline constexpr std::size_t kMaxRestoreFileBytes = std::size_t(8) << 20;

// Writes the bytes as `ep2350-backups/{name}` in place, flushed with its folders.
std::expected<void, std::string> write_restore_file(fs::Fs& fs, const fs::Path& data_folder,
                                                    std::string_view name, std::string_view bytes);

}  // namespace kestrin::ep2350
