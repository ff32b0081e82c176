#include "platform/core/readable_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <pthread.h>
#include <fstream>
#include <thread>

#include "platform/core/tests/test_app.h"
#include "platform/core/thread_name.h"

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

std::string name_here() {
  char buf[64];
  std::size_t n = current_thread_name(buf, sizeof buf);
  return std::string(buf, n);
}

TEST(ThreadName, KeepsFullNamesAndTellsMainFromUnnamed) {
  EXPECT_EQ(name_here(), "main");
  std::string named, unnamed, kernel_named;
  std::thread([&] {
    set_thread_name("vantorel-capture-writer");
    named = name_here();
  }).join();
  std::thread([&] { unnamed = name_here(); }).join();
  std::thread([&] {
    pthread_setname_np(pthread_self(), "asio-pool");
    kernel_named = name_here();
  }).join();
  EXPECT_EQ(named, "vantorel-capture-writer");
  EXPECT_EQ(unnamed, "unnamed");
  EXPECT_EQ(kernel_named, "asio-pool");
  char small[5];
  std::thread([&] {
    set_thread_name("vantorel-capture-writer");
    EXPECT_EQ(current_thread_name(small, sizeof small), 4u);
  }).join();
  EXPECT_STREQ(small, "vant");
}

}  // namespace
}  // namespace kestrin
