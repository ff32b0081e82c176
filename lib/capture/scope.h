#pragma once

// The recordings folder and the rules for every take path the interface sends: a relative,
// plain path ending in ".wav" that cannot lead out of the folder, not even through links. Files
// are opened only through folders that were checked, never following a link, so a folder
// swapped for a link after its check cannot redirect a write.

#include <memory>
#include <string>
#include <string_view>

#include "lib/capture/error.h"
#include "lib/capture/live_takes.h"
#include "lib/capture/wav.h"
#include "platform/core/fs/fs.h"

namespace kestrin::capture {

// "take path refused: <reason>".
CaptureError refused(std::string reason);

class TakeScope {
 public:
  // Creates the recordings folder and its missing parents; refuses a link or a non-folder.
  static CaptureResult<TakeScope> open(fs::Fs& fs, const fs::Path& folder);

  // The folder as an absolute path with every link resolved.
  const fs::Path& root() const { return root_; }

  // The take path as a validated relative path.
  static CaptureResult<fs::Path> checked(std::string_view path);
  // `dir` joined with one name; refused unless the result lies directly in `dir`.
  static CaptureResult<fs::Path> child(const fs::Path& dir, std::string_view name);

  // The absolute path of a new take file: folders along the path are created, a folder that
  // leads out of the recordings folder or a name already taken (a dangling link included) is
  // refused. The result is free of links; its parts are created with `open_no_links`.
  CaptureResult<fs::Path> create_take_path(fs::Fs& fs, std::string_view path) const;

  // Mends a take that a stop cut short (see wav::repair). A file still being written, as
  // `live` says, is refused untouched.
  CaptureResult<wav::RepairReport> recover(fs::Fs& fs, std::string_view path,
                                           const LiveTakes* live) const;

 private:
  explicit TakeScope(fs::Path root) : root_(std::move(root)) {}
  bool contains(const fs::Path& p) const;
  fs::Path root_;
};

}  // namespace kestrin::capture
