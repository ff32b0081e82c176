/*
 * Runs the app plugin in a temporary app and checks both of its jobs: answering facts about the
 * app and keeping page listeners by event. Commands go in through ServiceApp, while the listener
 * table is read straight from the app's context, so an answer and the state behind it are checked
 * apart.
 */
#include "platform/services/app_plugin.h"

#include <gtest/gtest.h>

#include "platform/services/testing/service_app.h"

namespace kestrin::services {
namespace {

using kestrin::testing::ServiceApp;

TEST(AppPlugin, AnswersFromTheIdentity) {
  ServiceApp app{{app_plugin()}};
  struct Case {
    const char* command;
    // The version, name and identifier must equal the identity ServiceApp hands to its Builder;
    // change them in both places.
    Json answer;
  } cases[] = {
      {"version", "1.9.0"},
      {"name", "Kestrin"},
      {"identifier", "app.kestrin.desktop"},
      {"bundle_type", nullptr},
      {"supports_multiple_windows", true},
      {"shell_version", shell_version()},
  };
  for (const auto& c : cases) EXPECT_EQ(app.ok(std::string("plugin:app|") + c.command), c.answer);
  // The table compares this value with itself, so two empty strings would pass there.
  EXPECT_FALSE(shell_version().empty());

  ServiceApp packaged{{app_plugin({.bundle_type = "deb"})}};
  EXPECT_EQ(packaged.ok("plugin:app|bundle_type"), "deb");
}

TEST(AppPlugin, KeepsListenersByChannelUntilRemoved) {
  ServiceApp app{{app_plugin()}};
  app.ok("plugin:app|register_listener", {{"event", "backButton"}, {"handler", 7}});
  // A handler is a plain number or `__CHANNEL__:` and a number, so this one is kept as 9 beside 7.
  app.ok("plugin:app|register_listener", {{"event", "backButton"}, {"handler", "__CHANNEL__:9"}});
  app.ok("plugin:app|register_listener", {{"event", "other"}, {"handler", 7}});
  EXPECT_EQ(app_listeners(app.ctx()), (AppListeners{{"backButton", {7, 9}}, {"other", {7}}}));

  // Only the named event's listener goes; removing it again changes nothing.
  for (int i = 0; i < 2; ++i)
    app.ok("plugin:app|remove_listener", {{"event", "backButton"}, {"channelId", 7}});
  // An event without listeners is no error, and it must not gain an entry in the table.
  app.ok("plugin:app|remove_listener", {{"event", "never"}, {"channelId", 1}});
  EXPECT_EQ(app_listeners(app.ctx()), (AppListeners{{"backButton", {9}}, {"other", {7}}}));

  struct Bad {
    const char* command;
    Json args;
    const char* error;
  } bad[] = {
      {"register_listener",
       {{"event", "e"}, {"handler", -1}},
       "invalid args `handler` for command `register_listener`: expected a channel id"},
      {"register_listener",
       {{"event", "e"}, {"handler", "__CHANNEL__:x"}},
       "invalid args `handler` for command `register_listener`: expected a channel id"},
      {"register_listener",
       {{"event", "e"}},
       "invalid args `handler` for command `register_listener`: command register_listener "
       "missing required key handler"},
      {"remove_listener",
       {{"channelId", 9}},
       "invalid args `event` for command `remove_listener`: command remove_listener missing "
       "required key event"},
  };
  for (const auto& b : bad)
    EXPECT_EQ(app.error(std::string("plugin:app|") + b.command, b.args), b.error) << b.command;
  // The refused calls must leave the table as it was.
  EXPECT_EQ(app_listeners(app.ctx()), (AppListeners{{"backButton", {9}}, {"other", {7}}}));
}

}  // namespace
}  // namespace kestrin::services
