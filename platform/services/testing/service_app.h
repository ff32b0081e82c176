#pragma once

#include <memory>
#include <vector>

#include "platform/core/testing/temp_dir.h"
#include "platform/core/testing/test_app.h"

namespace kestrin::testing {

inline AppFolders folders_in_home(const std::filesystem::path& home) {
  return *AppFolders::resolve("app.kestrin.desktop", [home](std::string_view name) {
    return name == "HOME" ? std::optional<std::string>(home.string()) : std::nullopt;
  });
}

// The main window's file-system scope.
inline Scope main_window_fs_scope() {
  return Scope{
      {"$APPCACHE/stems-inputs", "$APPCACHE/stems-inputs/**", "$APPCACHE/stems",
       "$APPCACHE/stems/**", Json{{"path", "$DOWNLOAD"}}, Json{{"path", "$DOWNLOAD/**"}}, "$APP/*",
       "$APPLOG", "$APPLOG/**", "$APPDATA", "$APPDATA/**", "$DOCUMENT/*", "$DOWNLOAD/*"},
      {}};
}

// An App of some platform plugins in a temporary home, every command of theirs granted to
// window `main`.
struct ServiceApp {
  TempDir home;
  AppFolders folders = folders_in_home(home.path);
  std::unique_ptr<TestApp> t;

  // `base`: where the temporary home is made (memory_folder() for race tests).
  explicit ServiceApp(std::vector<Plugin> plugins,
                      std::function<void(PermissionSet&)> extra = nullptr,
                      const std::filesystem::path& base = std::filesystem::temp_directory_path())
      : home(base) {
    Builder b(AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
    PermissionSet perms;
    for (auto& p : plugins) {
      for (const auto& c : p.commands.names()) perms.grant(p.name, c);
      b.plugin(std::move(p));
    }
    if (extra) extra(perms);
    b.permissions(std::move(perms));
    t = std::make_unique<TestApp>(std::move(b));
  }

  AppContext& ctx() { return t->app->context(); }
  Response call(const std::string& command, Json args = Json::object()) {
    return t->call(command, std::move(args));
  }
  // The answer's value, failing the test when it is an error.
  Json ok(const std::string& command, Json args = Json::object()) {
    Response r = call(command, std::move(args));
    EXPECT_FALSE(r.is_error()) << command << ": " << r.value().dump();
    return r.value();
  }
  std::string error(const std::string& command, Json args = Json::object()) {
    Response r = call(command, std::move(args));
    EXPECT_TRUE(r.is_error()) << command << " succeeded";
    return r.value().is_string() ? r.value().get<std::string>() : r.value().dump();
  }
};

}  // namespace kestrin::testing
