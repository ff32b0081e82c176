#include "platform/core/readable_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <pthread.h>
#include <fstream>
#include <thread>

#include "platform/core/tests/test_app.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path root;
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "kestrin-paths-XXXXXX").string();
    root = mkdtemp(pattern.data());
    for (const char* f :
         {"picked/take.wav", "dropped/kit/a.wav", "scoped/b.wav", "private/c.txt"}) {
      fs::create_directories((root / f).parent_path());
      std::ofstream(root / f) << "x";
    }
    fs::create_directory_symlink(root / "dropped", root / "via-link");
    fs::create_symlink(root / "private/c.txt", root / "dropped/kit/leak.txt");
  }
  ~Tree() { fs::remove_all(root); }
};

TEST(ReadablePaths, AllowsChosenPathsAndTheFolderScopesOnly) {
  Tree t;
  ReadablePaths paths;
  paths.add_chosen(t.root / "picked/take.wav");
  paths.add_chosen(t.root / "dropped");
  paths.add_chosen("relative/ignored");
  auto scoped = (t.root / "scoped").string();
  paths.set_folder_scopes(
      [scoped](const fs::path& p) { return p.string().starts_with(scoped + "/"); });
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {"picked/take.wav", true},
      {"picked/other.wav", false},  // a picked file allows only itself
      {"picked", false},
      {"dropped/kit/a.wav", true},          // a dropped folder allows what is below it
      {"dropped/kit/leak.txt", true},       // a link the user's own folder holds
      {"via-link/kit/a.wav", true},         // the same folder reached through a link
      {"dropped/../private/c.txt", false},  // climbing out is refused before any lookup
      {"droppedx/a.wav", false},            // a longer name is not below the folder
      {"scoped/b.wav", true},
      {"scoped", false},
      {"private/c.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(paths.allows(t.root / c.path), c.allowed) << c.path;
  EXPECT_FALSE(paths.allows("relative/ignored"));
  EXPECT_FALSE(paths.allows(""));
}

TEST(ReadablePaths, IsOneSetPerApplication) {
  Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, testing::temp_folders());
  testing::TestApp t(std::move(b));
  ReadablePaths::of(t.app->context()).add_chosen("/music");
  EXPECT_TRUE(ReadablePaths::of(t.app->context()).allows("/music/a.wav"));
}

}  // namespace
}  // namespace kestrin
