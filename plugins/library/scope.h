#pragma once

// The folder scope: every path outside the library that a command names (a member copied or
// moved in, an export destination) is made real and absolute and must lie in a folder of the
// right list before anything touches it. The host fills the lists at start-up; commands only read.

#include <filesystem>
#include <shared_mutex>
#include <vector>

#include "lib/library/error.h"
#include "lib/library/forms.h"
#include "platform/core/fs/fs.h"

namespace kestrin::library_plugin {

struct Folders {
  std::vector<std::filesystem::path> copy_sources;  // `file` members
  std::vector<std::filesystem::path> move_sources;  // `move` members
  std::vector<std::filesystem::path> exports;       // export destinations
};

enum class FolderList { kCopySources, kMoveSources, kExports };

namespace scope {

// The path's real absolute form: invalid-path (the path) when empty or relative, io when it
// cannot be resolved.
library::Result<std::filesystem::path> canonical(fs::Fs& fs, const std::filesystem::path& path);
// The real form of the path when it is one of the folders or lies below one (compared part by
// part); out-of-scope (the path as given) otherwise.
library::Result<std::filesystem::path> within(fs::Fs& fs, const std::filesystem::path& path,
                                              const std::vector<std::filesystem::path>& folders);

}  // namespace scope

class LibraryScope {
 public:
  explicit LibraryScope(std::shared_ptr<fs::Fs> fs) : fs_(std::move(fs)) {}

  // Appends the folder's real form to a list.
  library::Result<void> add(FolderList list, const std::filesystem::path& folder);
  Folders read() const;
  // Checks the members of one request and replaces each `file` and `move` path by its real
  // form; the first failing member ends the check.
  library::Result<void> scope_members(std::vector<library::MemberInput>& members) const;
  // An export destination: its real form, inside an export folder.
  library::Result<std::filesystem::path> export_destination(const std::string& path) const;

 private:
  std::shared_ptr<fs::Fs> fs_;
  mutable std::shared_mutex mu_;
  Folders folders_;
};

}  // namespace kestrin::library_plugin
