/*
 * Checks how the app's data, cache and log folders are derived from environment variables, using a
 * made-up environment.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/core/app_folders.h"

namespace kestrin {
namespace {

// The map is captured by value, so the lookup outlives the argument it was built from.
AppFolders::Env env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view k) -> std::optional<std::string> {
    auto it = vars.find(std::string(k));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppFolders, FollowXdgWithHomeFallbacks) {
  auto f = AppFolders::resolve("app.kestrin.desktop", env_of({{"HOME", "/h"}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data, "/h/.local/share/app.kestrin.desktop");
  EXPECT_EQ(f->cache, "/h/.cache/app.kestrin.desktop");
  EXPECT_EQ(f->log, "/h/.local/share/app.kestrin.desktop/logs");

  // A relative XDG_CACHE_HOME is passed over, so the cache falls back to `/h/.cache/b`.
  f = AppFolders::resolve(
      "b",
      env_of({{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "relative/ignored"}}));
  EXPECT_EQ(f->data, "/d/b");
  EXPECT_EQ(f->cache, "/h/.cache/b");
}

}  // namespace
}  // namespace kestrin
