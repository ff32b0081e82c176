/*
 * Checks which grants apply to a window and how their scopes combine, then the glob matching on
 * its own.
 */
#include <gtest/gtest.h>

#include "platform/core/permissions.h"

namespace kestrin {
namespace {

TEST(Permissions, MatchesWindowGlobsAndUnitesScopes) {
  PermissionSet p;
  p.grant("opener", "open_url", {"main"}, Scope{{Json("https://*")}, {}});
  p.grant("opener", "open_url", {"ma?n"}, Scope{{Json("mailto:*")}, {}});
  p.grant("opener", "open_path", {"tool-*"});
  p.set_global_scope("opener", Scope{{Json("$DOWNLOAD/**")}, {}});

  auto s = p.check("main", "opener", "open_url");
  ASSERT_TRUE(s);
  // Both globs match "main", so the entries add up in grant order, with the plugin-wide scope
  // last.
  EXPECT_EQ(s->allow, (std::vector<Json>{"https://*", "mailto:*", "$DOWNLOAD/**"}));
  // The command is granted, but to windows matching "tool-*", which "main" doesn't.
  EXPECT_FALSE(p.check("main", "opener", "open_path"));
  EXPECT_TRUE(p.check("tool-1", "opener", "open_path"));
  EXPECT_FALSE(p.check("main", "opener", "reveal"));
  EXPECT_FALSE(p.check("main", "other", "open_url"));
}

TEST(Permissions, GlobMatch) {
  // A star also matches an empty run.
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*c", "abbbc"));
  EXPECT_FALSE(glob_match("a*c", "abbbd"));
  EXPECT_TRUE(glob_match("?", "x"));
  EXPECT_FALSE(glob_match("main", "main2"));
}

}  // namespace
}  // namespace kestrin
