#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/assets.h"

namespace kestrin::tools {

// An asset table built in memory from a folder: compressed bodies (identical files share one),
// script hashes and inline-script hashes per HTML page. `view()` serves it like the compiled one.
class BuiltAssetTable {
 public:
  static BuiltAssetTable from_folder(const std::filesystem::path& folder, int quality = 9);

  const AssetTable& view() const { return view_; }
  std::size_t body_count() const { return bodies_.size(); }

  // Writes the blob, the assembly that embeds it and the C++ table that indexes it. Files whose
  // content would not change are left untouched so the build does not redo work.
  void write_sources(const std::filesystem::path& out_dir) const;

 private:
  struct Entry {
    std::string key;
    std::size_t body;  // index into bodies_
    std::size_t size;
  };
  void rebuild_view();

  std::vector<Entry> entries_;
  std::deque<std::vector<std::uint8_t>> bodies_;
  std::deque<std::string> strings_;  // stable storage for hashes
  std::vector<std::string_view> script_hashes_;
  std::vector<std::pair<std::string, std::vector<std::string_view>>> page_hashes_raw_;
  std::vector<PageHashes> page_hashes_;
  std::vector<AssetRecord> records_;
  AssetTable view_;
};

// "'sha256-<base64>'" of each inline <script> (one without a src attribute) of an HTML page.
std::vector<std::string> inline_script_hashes(std::string_view html);

}  // namespace kestrin::tools
