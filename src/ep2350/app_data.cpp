/*
 * Small disk helpers shared by the backup code, which pass errors on as values.
 */
#include "src/ep2350/app_data.h"

#include "platform/core/fs/durable.h"

namespace kestrin::ep2350 {

std::expected<fs::Path, std::string> app_dir(const fs::Path& data_folder) {
  if (data_folder.empty())
    return std::unexpected(
        std::string("Could not resolve the app data directory: no home folder was found"));
  return data_folder;
}

fs::IoResult<void> write_synced(fs::Fs& fs, const fs::Path& path, std::string_view bytes) {
  auto r = fs::write_synced(fs, path, bytes);
  // Only the inner error is handed on, to fit IoResult.
  if (!r) return std::unexpected(r.error().error);
  return {};
}

fs::IoResult<void> sync_parent_dir(fs::Fs& fs, const fs::Path& path) {
  const fs::Path parent = path.parent_path();
  // A bare name such as "config.json" has an empty parent.
  if (parent.empty()) return {};
  return fs::sync_dir(fs, parent);
}

}  // namespace kestrin::ep2350
