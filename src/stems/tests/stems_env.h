#pragma once
// An app with the stem commands over a temporary home, a fake memory probe, the test catalogue
// and a fake clock.

#include <memory>

#include "lib/stem-engine/memory.h"
#include "lib/stem-models/testing/test_catalogue.h"
#include "platform/core/testing/fake_clock.h"
#include "platform/core/testing/temp_dir.h"
#include "platform/core/testing/test_app.h"
#include "src/stems/commands.h"

namespace kestrin::stems::testing {

struct StemsApp {
  kestrin::testing::TempDir home;
  std::shared_ptr<vantorel_stem_engine::memory::fake_probe> probe =
      std::make_shared<vantorel_stem_engine::memory::fake_probe>();
  std::shared_ptr<kestrin::testing::FakeClock> clock =
      std::make_shared<kestrin::testing::FakeClock>();
  std::shared_ptr<Env> env = std::make_shared<Env>();
  std::unique_ptr<kestrin::testing::TestApp> t;

  StemsApp() {
    probe->processors = 8;
    env->probe = probe;
    env->fs = fs::posix_fs();
    env->catalogue = vantorel_stem_models::testing::test_catalogue(
        {10, std::string(64, 'a')}, {10, std::string(64, 'b')}, {10, std::string(64, 'c')});
    env->clock = clock;
  }
  // Built on first use, so a test can set the probe first.
  kestrin::testing::TestApp& app() {
    if (!t) {
      AppFolders folders;
      folders.home = home.path;
      folders.data = home / "data";
      folders.cache = home / "cache";
      folders.log = home / "data/logs";
      Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
      CommandTable table;
      for (auto& c : commands(env)) table.add(std::move(c));
      b.commands(std::move(table));
      // The page may read what is in the home folder, as it may read its Downloads.
      PermissionSet permissions;
      permissions.set_global_scope("fs", Scope{{Json(home.path.string() + "/**")}, {}});
      permissions.grant("fs", "read_file");
      b.permissions(std::move(permissions));
      t = std::make_unique<kestrin::testing::TestApp>(std::move(b));
    }
    return *t;
  }
  AppContext& ctx() { return app().app->context(); }
};

}  // namespace kestrin::stems::testing
