#pragma once

// The exact, canonical description of what a mic's volume holds, and its digest. The walk is
// strict: a volume the mic itself could not hold (too many entries, too deep, too much data,
// links) is refused whole instead of described in part.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"

namespace kestrin::ep2350 {

inline constexpr std::size_t kMaxInventoryEntries = 512;
inline constexpr int kMaxInventoryDepth = 8;

struct InventoryFile {
  std::string path;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
  bool operator==(const InventoryFile&) const = default;
};

struct Inventory {
  std::vector<InventoryFile> files;
  std::vector<std::string> dirs;
  bool operator==(const Inventory&) const = default;

  // The entry for `path` compared with ASCII letters folded.
  const InventoryFile* file(std::string_view path) const;
};

std::expected<Inventory, std::string> inventory_dir(fs::Fs& fs, const fs::Path& root);
std::string digest(const Inventory& inventory);
std::string sha256_hex(std::string_view bytes);
bool is_script(std::string_view path);
bool is_factory_sample(std::string_view path);

// {"files":[{"path","size","sha256"}…],"dirs":[…]}; reading requires all five keys and ignores
// unknown ones (the message names what is wrong).
Json to_json(const Inventory& inventory);
std::expected<Inventory, std::string> inventory_from_json(const Json& value);

}  // namespace kestrin::ep2350
