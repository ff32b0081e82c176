/*
 * Works out the application's folders from environment variables read through a replaceable
 * lookup, falling back to the system's user record for the home folder.
 */
#include "platform/core/app_folders.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace kestrin {

AppFolders::Env AppFolders::process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in a NUL, which getenv requires, so the name is copied first.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<AppFolders> AppFolders::resolve(std::string_view bundle_id, const Env& env) {
  namespace fs = std::filesystem;
  std::string home;
  // An empty variable counts as unset and the next source is tried.
  if (auto h = env("HOME"); h && !h->empty()) {
    home = *h;
  } else if (auto u = env("USERPROFILE"); u && !u->empty()) {
    home = *u;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    return std::nullopt;
  }
  // XDG says relative values are invalid and must be ignored.
  auto base = [&](std::string_view var, const char* fallback) {
    // With home /home/a, a cache variable of "tmp" is relative and gives /home/a/.cache.
    auto v = env(var);
    if (v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
    return fs::path(home) / fallback;
  };
  AppFolders f;
  f.home = home;
  f.data = base("XDG_DATA_HOME", ".local/share") / bundle_id;
  f.cache = base("XDG_CACHE_HOME", ".cache") / bundle_id;
  f.config = base("XDG_CONFIG_HOME", ".config");
  f.log = f.data / "logs";
  return f;
}

}  // namespace kestrin
