/*
 * Walks a mounted volume into lists of folders and hashed files, reduces those lists to one
 * digest, and converts them to and from JSON. inventory_dir runs the recursive Walk, which gathers
 * entries in listing order and stops at the first error, then sorts both lists so that equal
 * contents compare equal however the disk lists them. digest relies on that order and does no
 * sorting of its own, and inventory_from_json keeps the order it reads.
 */
#include "src/ep2350/inventory.h"

#include <fcntl.h>

#include <algorithm>

#include "platform/core/encoding.h"
#include "platform/core/fs/durable.h"
#include "platform/core/sha256.h"
#include "platform/core/utf8.h"
#include "src/ep2350/paths.h"
#include "src/ep2350/record.h"
#include "src/ep2350/text.h"

namespace kestrin::ep2350 {

namespace {

// State of one walk. The entry count and total are shared by all levels of the recursion, so the
// limits hold for the volume as a whole and not per folder.
struct Walk {
  fs::Fs& fs;
  Inventory inventory;
  std::uint64_t total = 0;

  std::expected<void, std::string> folder(const fs::Path& dir, const std::string& prefix,
                                          int depth) {
    // The root is depth 0, so a path of eight nested folders passes and a ninth level is refused,
    // even when that folder is empty.
    if (depth > kMaxInventoryDepth)
      return std::unexpected(std::string("the volume is nested deeper than the mic allows"));
    auto names = fs.list_dir(dir);
    if (!names)
      return std::unexpected("Could not list '" + lossy_utf8(dir.native()) +
                             "': " + names.error().text());
    for (const auto& raw : *names) {
      const std::string name = lossy_utf8(raw);
      // Skipped before the entry count and the reads, so these names use up no limit and do not
      // affect the digest.
      if (name.starts_with('.') || equals_ignoring_ascii_case(name, "System Volume Information") ||
          equals_ignoring_ascii_case(name, "$RECYCLE.BIN"))
        continue;
      const std::string rel = prefix.empty() ? name : prefix + "/" + name;
      // The disk is addressed by the raw name, because the lossy one may no longer match the bytes
      // stored there.
      auto st = fs.lstat(dir / raw);
      if (!st) return std::unexpected("Could not read '" + rel + "': " + st.error().text());
      // Tested before the entry is added: the 512th is accepted and the 513th fails the walk.
      if (inventory.files.size() + inventory.dirs.size() >= kMaxInventoryEntries)
        return std::unexpected(std::string("the volume holds more entries than the mic can"));
      if (st->is_dir()) {
        inventory.dirs.push_back(rel);
        if (auto r = folder(dir / raw, rel, depth + 1); !r) return r;
      } else if (st->is_symlink()) {
        return std::unexpected("'" + rel + "' is a link, which the mic's disk cannot hold");
      } else if (st->is_regular()) {
        auto bytes = read_from_device(dir / raw);
        if (!bytes) {
          if (bytes.error().code == EFBIG)
            return std::unexpected(std::string("the volume holds more data than the mic can"));
          return std::unexpected("Could not read '" + rel + "': " + bytes.error().text());
        }
        // Added after the read, so the next file may use just what is left. The subtraction in
        // read_from_device stays above zero as long as read_all returns no more than its limit.
        total += bytes->size();
        inventory.files.push_back({rel, sha256_hex(*bytes), bytes->size()});
      }
    }
    return {};
  }

  // What the device holds (not the page cache's memory of it), and never more than the mic can
  // hold, however large the file has become.
  fs::IoResult<std::string> read_from_device(const fs::Path& path) {
    // The entry may have changed since lstat: O_NOFOLLOW refuses a link put in its place, and
    // O_NONBLOCK keeps the open from waiting on a FIFO.
    auto f = fs::File::open(fs, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!f) return std::unexpected(f.error());
    (void)fs.drop_cached_pages(f->fd());
    return fs::read_all(fs, f->fd(), kMaxVolumeBytes - total);
  }
};

}  // namespace

// The pointer leads into `files`, so it is void once that vector changes or the inventory goes
// away. Null means no match.
const InventoryFile* Inventory::file(std::string_view path) const {
  for (const auto& f : files) {
    if (equals_ignoring_ascii_case(f.path, path)) return &f;
  }
  return nullptr;
}

std::expected<Inventory, std::string> inventory_dir(fs::Fs& fs, const fs::Path& root) {
  Walk walk{fs, {}, 0};
  if (auto r = walk.folder(root, "", 0); !r) return std::unexpected(r.error());
  auto& inv = walk.inventory;
  std::stable_sort(inv.files.begin(), inv.files.end(),
                   [](const auto& a, const auto& b) { return ascii_folded_less(a.path, b.path); });
  std::stable_sort(inv.dirs.begin(), inv.dirs.end(),
                   [](const auto& a, const auto& b) { return ascii_folded_less(a, b); });
  // `inv` is a reference into `walk`, so returning it without the move would copy both lists.
  return std::move(inv);
}

// Paths are lower-cased, so a rename that changes only ASCII case keeps the digest. A folder
// "Live" and a file "1_.wav" feed "d:live", then "f:1_.wav:" and the hash, each ended by a
// newline.
std::string digest(const Inventory& inventory) {
  Sha256 h;
  auto feed = [&](std::string_view s) { h.update(s.data(), s.size()); };
  for (const auto& d : inventory.dirs) {
    feed("d:");
    feed(ascii_lower(d));
    feed("\n");
  }
  for (const auto& f : inventory.files) {
    feed("f:");
    feed(ascii_lower(f.path));
    feed(":");
    feed(f.sha256);
    feed("\n");
  }
  return to_hex(h.finish());
}

std::string sha256_hex(std::string_view bytes) {
  return to_hex(
      Sha256::of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

bool is_script(std::string_view path) {
  return path.size() >= 3 && ascii_lower(path.substr(path.size() - 3)) == ".py";
}

// Matches "1_.wav" to "4_.wav" in either letter case, at the root only: "a/1_.wav" has eight
// characters and fails the length test.
bool is_factory_sample(std::string_view path) {
  const std::string lower = ascii_lower(path);
  return lower.size() == 6 && lower[0] >= '1' && lower[0] <= '4' && lower.substr(1) == "_.wav";
}

Json to_json(const Inventory& inventory) {
  Json files = Json::array();
  for (const auto& f : inventory.files) {
    Json file = Json::object();
    file["path"] = f.path;
    file["size"] = f.size;
    file["sha256"] = f.sha256;
    files.push_back(std::move(file));
  }
  Json out = Json::object();
  out["files"] = std::move(files);
  out["dirs"] = inventory.dirs;
  return out;
}

std::expected<Inventory, std::string> inventory_from_json(const Json& value) {
  if (!value.is_object())
    return std::unexpected(json_read::invalid_type(value, "struct Inventory"));
  auto files = read_field<std::vector<Json>>(value, "files");
  if (!files) return std::unexpected(files.error());
  Inventory out;
  for (const auto& f : *files) {
    if (!f.is_object()) return std::unexpected(json_read::invalid_type(f, "struct InventoryFile"));
    auto path = read_field<std::string>(f, "path");
    if (!path) return std::unexpected(path.error());
    auto size = read_field<std::uint64_t>(f, "size");
    if (!size) return std::unexpected(size.error());
    auto sha = read_field<std::string>(f, "sha256");
    if (!sha) return std::unexpected(sha.error());
    // The initialiser follows the struct's order, path, hash, size, which differs from the order
    // of the reads above.
    out.files.push_back({std::move(*path), std::move(*sha), *size});
  }
  auto dirs = read_field<std::vector<std::string>>(value, "dirs");
  if (!dirs) return std::unexpected(dirs.error());
  out.dirs = std::move(*dirs);
  return out;
}

}  // namespace kestrin::ep2350
