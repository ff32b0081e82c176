/*
 * Covers the way from process start to a running app: building the context on its own thread,
 * registering the plugins in order, answering plugin commands under permissions, and announcing a
 * second launch. The in-process tests use a fake host and temporary folders. Tests that expect the
 * process to end run in a forked child, so the parent judges them by exit status or signal, by
 * what was written to stderr and by the files left in a temporary home.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>

#include "platform/core/log.h"
#include "platform/core/testing/temp_dir.h"
#include "platform/core/testing/test_app.h"
#include "plugins/share/share_plugin.h"
#include "src/app_plugins.h"
#include "src/shell/run.h"
#include "src/shell/single_instance.h"

namespace kestrin::shell {
namespace {

using kestrin::testing::slurp;
using kestrin::testing::TempDir;

TEST(StartUp, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  auto main_thread = pthread_self();
  // The callback itself measures the thread it runs on, since that thread is gone by the time the
  // context is returned.
  app::ApplicationContext ctx = build_context_on_large_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), main_thread);
    return app::build_context();
  });
  EXPECT_TRUE(other_thread);
  // At least, not exactly, the requested size: the system may round a thread's stack up.
  EXPECT_GE(stack, kContextStackBytes);
  EXPECT_EQ(ctx.identity.bundle_id, "app.kestrin.desktop");
}

TEST(StartUpDeathTest, AContextThatFailsEndsTheProcessWithStatus101) {
  // The fast style forks and runs the statement directly in the child instead of starting the test
  // binary again.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The exception must not reach the caller: the process has to end with 101 and print the
  // message, which is matched as a pattern against stderr.
  EXPECT_EXIT(build_context_on_large_stack(
                  []() -> app::ApplicationContext { throw std::runtime_error("bad table"); }),
              ::testing::ExitedWithCode(101),
              "the generated application context panicked during creation");
}

// Builds a complete application from the real registration code and returns only the plugin names,
// copied out before the application is destroyed. The loop, runtime and host are declared ahead of
// the application, so they outlive it.
std::vector<std::string> registered_plugins() {
  TempDir dir;
  AppFolders folders = kestrin::testing::temp_folders();
  folders.log = dir / "logs";
  Builder builder({"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
  app::register_plugins(builder);
  LoopMainThread main;
  TaskRuntime runtime(1, 1);
  kestrin::testing::FakeHost host;
  auto application = builder.build(main, runtime, host);
  // Done while the temporary log folder still exists, so no sink set during the build stays in
  // place for later tests.
  log::reset_sink();
  std::vector<std::string> names;
  for (const auto& p : application->plugins()) names.push_back(p.name);
  return names;
}

TEST(StartUp, RegistersThePluginsInStartUpOrder) {
  auto names = registered_plugins();
  // Other areas insert theirs between these; the relative order is what must hold.
  const std::vector<std::string> order = {
      "ks-recovery",     "session-log",     "ks-share", "ks-stems", "vantorel-review",
      "vantorel-insets", "vantorel-splash", "midi",     "app-setup"};
  // Keeps the listed names in the order they were registered and drops the rest: x, ks-recovery,
  // y, session-log would become ks-recovery, session-log. A listed plugin that is missing,
  // registered twice or out of place makes the comparison fail.
  std::vector<std::string> present;
  for (const auto& n : names)
    if (std::find(order.begin(), order.end(), n) != order.end()) present.push_back(n);
  EXPECT_EQ(present, order);
  // This one is absolute: no plugin, listed or not, may come after the set-up step.
  EXPECT_EQ(names.back(), "app-setup");
}

// An app with the full plugin list and the permissions of the real context. With grant set, the
// three phone commands are allowed on top, so their handlers can be reached; without it, the app's
// own permissions decide.
struct PhonePluginApp {
  TempDir dir;
  std::unique_ptr<kestrin::testing::TestApp> t;
  explicit PhonePluginApp(bool grant) {
    AppFolders folders = kestrin::testing::temp_folders();
    folders.log = dir / "logs";
    Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
    app::register_plugins(b);
    PermissionSet permissions = app::build_context().permissions;
    if (grant) {
      permissions.grant("ks-share", "share_file");
      permissions.grant("vantorel-review", "request_review");
      permissions.grant("vantorel-splash", "ready");
    }
    b.permissions(permissions);
    t = std::make_unique<kestrin::testing::TestApp>(std::move(b));
    log::reset_sink();
  }
};

TEST(PhonePlugins, AreRefusedToTheDesktopWindow) {
  PhonePluginApp app(false);
  for (const auto& [command, name] : std::vector<std::pair<std::string, std::string>>{
           {"plugin:ks-share|share_file", "share_file"},
           {"plugin:vantorel-review|request_review", "request_review"},
           {"plugin:vantorel-splash|ready", "ready"}}) {
    // The same arguments go to each command, because the refusal must come whatever they are.
    Response r = app.t->call(command, {{"filename", "a"}, {"dataBase64", ""}, {"mimeType", "x"}});
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.value(), "Command " + name + " not allowed by ACL");
  }
  // An unknown command of this plugin is reported as not found rather than as refused by the ACL.
  EXPECT_EQ(app.t->call("plugin:ks-stems|anything").value(), "Command anything not found");
}

TEST(PhonePlugins, AnswerTheirDesktopValuesWhenAllowedToRun) {
  PhonePluginApp app(true);
  struct Case {
    std::string command;
    Json args;
    bool error;
    Json value;
  };
  // With permission out of the way, the first case leaves out mimeType and must fail on the
  // arguments; the second sends all three keys and gets the platform error instead. The review and
  // splash commands succeed, with requested set to false and with null.
  const Case cases[] = {
      {"plugin:ks-share|share_file",
       {{"filename", "a.wav"}, {"dataBase64", "UklGRg=="}},
       true,
       "invalid args `mimeType` for command `share_file`: command share_file missing required "
       "key mimeType"},
      {"plugin:ks-share|share_file",
       {{"filename", "a.wav"}, {"dataBase64", "UklGRg=="}, {"mimeType", "audio/wav"}},
       true,
       "Not supported on this platform"},
      {"plugin:vantorel-review|request_review", Json::object(), false, {{"requested", false}}},
      {"plugin:vantorel-splash|ready", Json::object(), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Response r = app.t->call(c.command, c.args);
    EXPECT_EQ(r.is_error(), c.error);
    EXPECT_EQ(r.value(), c.value);
  }
}

TEST(PhonePlugins, ShareFileAnswersWhetherTheSheetCompleted) {
  // Records its three arguments in one string, so a single comparison covers both their values and
  // their order, and reports the share as completed.
  struct Sheet : plugins::ShareSheet {
    std::string seen;
    bool share(const std::string& f, const std::string& d, const std::string& m) override {
      seen = f + "|" + d + "|" + m;
      return true;
    }
  };
  // The test keeps its own pointer to the sheet, so it can read what was seen after the call.
  auto sheet = std::make_shared<Sheet>();
  Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, kestrin::testing::temp_folders());
  b.plugin(plugins::share_plugin(sheet));
  PermissionSet permissions;
  permissions.grant("ks-share", "share_file");
  b.permissions(permissions);
  kestrin::testing::TestApp t(std::move(b));
  Response r =
      t.call("plugin:ks-share|share_file",
             {{"filename", "a.wav"}, {"dataBase64", "UklGRg=="}, {"mimeType", "audio/wav"}});
  EXPECT_EQ(r.value(), Json({{"completed", true}}));
  EXPECT_EQ(sheet->seen, "a.wav|UklGRg==|audio/wav");
}

TEST(SingleInstance, ASecondLaunchIsAnnouncedToEveryListener) {
  Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, kestrin::testing::temp_folders());
  kestrin::testing::TestApp t(std::move(b));
  std::vector<std::string> seen;
  t.app->context().events().add_sink(
      [&](const std::string& window, const std::string& name, const Json& payload) {
        // The window name goes first in the record. The expected text starts with a bare bar,
        // which means the event was addressed to no particular window.
        seen.push_back(window + "|" + name + "|" + payload.dump());
      });
  on_second_instance(t.app->context(), {{"/usr/bin/kestrin", "kestrin://share/abc"}, "/home/ada"});
  EXPECT_EQ(seen, std::vector<std::string>{
                      "|newInstance|{\"args\":[\"/usr/bin/kestrin\",\"kestrin://share/abc\"],"
                      "\"cwd\":\"/home/ada\"}"});
}

// The whole start-up routine in a child process, with a host loop standing in for the desktop.
TEST(StartUpDeathTest, RunsTheLoopAndExitsWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir home;
  char arg0[] = "kestrin";
  char* argv[] = {arg0, nullptr};
  // The block runs in the child, so its changes to the environment never reach the parent. With
  // the XDG variables unset, the folders follow from HOME. The child ends by exiting, which does
  // not destroy its copy of home, so the log file is still there for the parent to read.
  EXPECT_EXIT(
      {
        setenv("HOME", home.path.c_str(), 1);
        for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) unsetenv(v);
        run(1, argv, [](Builder& builder, app::ApplicationContext&) {
          LoopMainThread main;
          main.drain();
          TaskRuntime runtime(1, 1);
          kestrin::testing::FakeHost host;
          host.add_window("main", false);
          auto application = builder.build(main, runtime, host);
          // Written after the build and looked for in the session log below, which shows that
          // logging is connected by then.
          log::info("kestrin::test", "loop running");
          application->run_event({RunEvent::Kind::kReady, ""});
          // The parent can't see the child's fake host, so the result is folded into the status: 3
          // when the ready event left both a tray and a visible window, 4 otherwise.
          int status = host.has_tray("main") && host.is_visible("main") ? 3 : 4;
          application->run_event({RunEvent::Kind::kExit, ""});
          runtime.shutdown();
          return status;
        });
      },
      ::testing::ExitedWithCode(3), "");
  std::string log = slurp(home / ".local/share/app.kestrin.desktop/logs/session.log");
  EXPECT_NE(log.find("[INFO][kestrin::test] loop running\n"), std::string::npos) << log;
}

// An exception from the loop callback must end in an abort, not a normal exit. The message goes to
// stderr with a fixed prefix, and the same prefix is looked for in the crash log, which lies
// outside the app's own data folder.
TEST(StartUpDeathTest, ABuildErrorIsAFatalErrorInTheCrashLog) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir home;
  char arg0[] = "kestrin";
  char* argv[] = {arg0, nullptr};
  EXPECT_EXIT(
      {
        setenv("HOME", home.path.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        run(1, argv, [](Builder&, app::ApplicationContext&) -> int {
          throw std::runtime_error("plugin ks-recovery: no home folder");
        });
      },
      ::testing::KilledBySignal(SIGABRT),
      "error while running the application: plugin ks-recovery: no home folder");
  std::string crashes = slurp(home / ".local/share/Vantorel/ks-panics.jsonl");
  EXPECT_NE(crashes.find("error while running the application"), std::string::npos) << crashes;
}

}  // namespace
}  // namespace kestrin::shell
