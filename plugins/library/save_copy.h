#pragma once

// Save a Copy: copies of library content written outside the library, into a folder the user
// picks (the host's native folder picker, or a picker the host registers) or into a fresh share
// folder handed to a share sheet the host registers. The library mutex is held only for each
// lookup and each export, never while a picker or a sheet is open.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/library/error.h"
#include "platform/core/app_context.h"
#include "platform/core/fs/fs.h"

namespace kestrin::library_plugin::save_copy {

// What the sheet is handed: the files in the order they were written, and a title.
struct Share {
  std::vector<std::string> files;
  std::optional<std::string> title;
};

// How the sheet was closed.
struct SheetClosed {
  enum class Kind { kCancelled, kFailed, kShared, kSaved };
  Kind kind = Kind::kCancelled;
  std::string message;  // kFailed
};

// One sheet at a time in the whole process.
class SheetSlot {
 public:
  class Guard {
   public:
    explicit Guard(SheetSlot* slot) : slot_(slot) {}
    Guard(Guard&& o) noexcept : slot_(o.slot_) { o.slot_ = nullptr; }
    Guard(const Guard&) = delete;
    ~Guard() {
      if (slot_) slot_->flag_.store(0);
    }

   private:
    SheetSlot* slot_;
  };
  // busy "Save a Copy is already showing the share sheet" when a sheet is being offered.
  library::Result<Guard> claim();

 private:
  std::atomic<std::uint8_t> flag_{0};
};

// A host's share sheet, registered as managed state (this application registers none).
struct ShareSheet {
  std::function<library::Result<std::filesystem::path>()> share_root;
  // Blocks until the sheet is closed.
  std::function<library::Result<SheetClosed>(const Share&)> present;
  std::shared_ptr<SheetSlot> slot = std::make_shared<SheetSlot>();
};

// The share-folder life cycle.
// Makes the root, sweeps it, and creates a new folder named by a random UUID in it.
library::Result<std::filesystem::path> fresh_share_folder(fs::Fs& fs,
                                                          const std::filesystem::path& root,
                                                          std::uint64_t now_ms);
// Removes every child of the root at least a day old (or whose age cannot be read); a root
// that is a link is left alone. Never fails.
void sweep_stale(fs::Fs& fs, const std::filesystem::path& root, std::uint64_t now_ms);

// On the first ready event: when a share sheet is registered, sweeps its share root once on a
// thread of its own. Does nothing otherwise.
void sweep_at_launch(AppContext& ctx);

}  // namespace kestrin::library_plugin::save_copy
