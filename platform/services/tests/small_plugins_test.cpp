#include "platform/services/small_plugins.h"

#include <gtest/gtest.h>

#include "platform/core/log.h"
#include "platform/core/testing/log_capture.h"
#include "platform/services/testing/service_app.h"

namespace kestrin::services {
namespace {

using kestrin::testing::LogCapture;
using kestrin::testing::ServiceApp;

TEST(LogPlugin, WritesPageLinesWithTheirTargetAndLevel) {
  LogCapture logs(log::Level::kTrace);
  ServiceApp app{{log_plugin()}};
  app.ok("plugin:log|log", {{"level", 5},
                            {"message", "[RecycleBin] import failed"},
                            {"location", "assets/index.js:12:3"}});
  app.ok("plugin:log|log", {{"level", 3}, {"message", "[Update] no update"}});
  app.ok("plugin:log|log", {{"level", 1}, {"message", "trace"}, {"location", nullptr}});
  EXPECT_EQ(app.error("plugin:log|log", {{"level", 6}, {"message", "x"}}),
            "invalid args `level` for command `log`: invalid value: integer `6`, expected 1 to 5");
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, log::Level::kError);
  EXPECT_EQ(lines[0].target, "webview:assets/index.js:12:3");
  EXPECT_EQ(lines[0].message, "[RecycleBin] import failed");
  EXPECT_EQ(lines[1].level, log::Level::kInfo);
  EXPECT_EQ(lines[1].target, "webview");
  EXPECT_EQ(lines[2].level, log::Level::kTrace);
}

TEST(OsPlugin, AnswersLinuxFacts) {
  ServiceApp app{{os_plugin()}};
  EXPECT_EQ(app.ok("plugin:os|platform"), "linux");
  EXPECT_EQ(app.ok("plugin:os|os_type"), "linux");
  EXPECT_EQ(app.ok("plugin:os|family"), "unix");
  EXPECT_EQ(app.ok("plugin:os|exe_extension"), "");
  EXPECT_FALSE(app.ok("plugin:os|arch").get<std::string>().empty());
  EXPECT_FALSE(app.ok("plugin:os|version").get<std::string>().empty());
  EXPECT_FALSE(app.ok("plugin:os|hostname").get<std::string>().empty());
  struct Case {
    const char* posix;
    std::optional<std::string> tag;
  } cases[] = {{"en_US.UTF-8", "en-US"}, {"de_DE", "de-DE"},      {"sr_RS@latin", "sr-RS"},
               {"C", std::nullopt},      {"POSIX", std::nullopt}, {"", std::nullopt},
               {"C.UTF-8", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(bcp47_locale(c.posix), c.tag) << c.posix;
}

TEST(ProcessPlugin, ExitAndRestartEndTheLoop) {
  ServiceApp app{{process_plugin()}};
  std::vector<int> exits;
  app.ctx().set_exit_handler([&](int code) { exits.push_back(code); });
  app.ok("plugin:process|exit", {{"code", 3}});
  EXPECT_FALSE(restart_requested(app.ctx()));
  app.ok("plugin:process|restart");
  EXPECT_TRUE(restart_requested(app.ctx()));
  EXPECT_EQ(exits, (std::vector<int>{3, 0}));
  auto args = own_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("kestrin_services_tests"), std::string::npos);
}

TEST(PathPlugin, ResolvesBaseDirectoriesAndTakesPathsApart) {
  ServiceApp app{{path_plugin()}};
  EXPECT_EQ(app.ok("plugin:path|resolve_directory", {{"directory", 14}}),
            app.folders.data.string());
  EXPECT_EQ(app.ok("plugin:path|resolve_directory", {{"directory", 17}, {"path", "session.log"}}),
            (app.folders.log / "session.log").string());
  EXPECT_EQ(app.ok("plugin:path|resolve_directory", {{"directory", 7}}),
            (app.home / "Downloads").string());
  EXPECT_EQ(app.error("plugin:path|resolve_directory", {{"directory", 0}}),
            "unknown path: base directory 0");
  struct Case {
    const char* command;
    Json args;
    Json answer;
  } cases[] = {
      {"join", {{"paths", {"/a", "b", "../c"}}}, "/a/c"},
      {"join", {{"paths", {"a", "/b"}}}, "/b"},
      {"normalize", {{"path", "/a/./b//c/"}}, "/a/b/c"},
      {"dirname", {{"path", "/a/b/c.wav"}}, "/a/b"},
      {"dirname", {{"path", "c.wav"}}, "."},
      {"extname", {{"path", "/a/b/c.tar.gz"}}, "gz"},
      {"basename", {{"path", "/a/b/c.wav"}}, "c.wav"},
      {"basename", {{"path", "/a/b/c.wav"}, {"ext", ".wav"}}, "c"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a"}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app.ok(std::string("plugin:path|") + c.command, c.args), c.answer) << c.command;
  EXPECT_EQ(app.error("plugin:path|extname", {{"path", "/a/b"}}),
            "path does not have an extension");
  EXPECT_EQ(app.error("plugin:path|dirname", {{"path", "/"}}), "path does not have a parent");
}

}  // namespace
}  // namespace kestrin::services
