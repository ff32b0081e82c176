#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace kestrin {

class AppContext;

// The paths the page may read through the always-allowed application commands: those inside the
// window's folder scopes, and those the user chose during this run (picked in a file dialog or
// dropped on the window). The dialog plugin and the host's drop handling add to it; nothing is
// ever removed, and nothing survives the process.
class ReadablePaths {
 public:
  // The one instance of the application (registered as managed state on first use).
  static ReadablePaths& of(AppContext& ctx);

  // A chosen file allows itself; a chosen folder allows everything below it.
  void add_chosen(const std::filesystem::path& path);
  // The window's folder scopes, given a path with its links resolved.
  void set_folder_scopes(std::function<bool(const std::filesystem::path&)> contains);

  // True for an absolute path without ".." that is, or lies below, a chosen path (as given or
  // with links resolved), or whose resolved form is inside the folder scopes.
  bool allows(const std::filesystem::path& path) const;

 private:
  struct Chosen {
    std::filesystem::path given;
    std::filesystem::path resolved;
  };
  mutable std::mutex mu_;
  std::vector<Chosen> chosen_;
  std::function<bool(const std::filesystem::path&)> folder_scopes_;
};

// True when `path` equals `root` or lies below it, comparing whole components.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kestrin
