#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

// The per-application folders, named after the bundle identifier (XDG base directories).
struct AppFolders {
  std::filesystem::path home;
  std::filesystem::path data;    // $XDG_DATA_HOME/<bundle-id>
  std::filesystem::path cache;   // $XDG_CACHE_HOME/<bundle-id>
  std::filesystem::path log;     // <data>/logs
  std::filesystem::path config;  // $XDG_CONFIG_HOME (the user's folder, for user-dirs.dirs)

  using Env = std::function<std::optional<std::string>(std::string_view)>;
  static Env process_env();
  // Fails (nullopt) when no home folder can be found.
  static std::optional<AppFolders> resolve(std::string_view bundle_id, const Env& env);
};

}  // namespace kestrin
