/*
 * Runs the app's set-up step against a fake host and checks what it leaves behind: tray, app menu,
 * a visible window, the project library folder and the library's list of move sources. SetupApp
 * wires the library plugin and the set-up plugin into a test app whose data folder lies in a
 * temporary home. Building it does not run the step; ready() sends the event that does. Tests
 * therefore plant host faults or files between construction and ready().
 */
#include "src/shell/setup.h"

#include "plugins/library/library_plugin.h"

#include <gtest/gtest.h>

#include "platform/core/log.h"
#include "platform/core/testing/log_capture.h"
#include "platform/core/testing/temp_dir.h"
#include "platform/core/testing/test_app.h"
#include "src/shell/tray.h"

namespace kestrin::shell {
namespace {

using kestrin::testing::LogCapture;
using kestrin::testing::spit;
using kestrin::testing::TempDir;

// The home folder is declared before the app, so it is destroyed after it and the app never
// outlives its files.
struct SetupApp {
  TempDir home;
  std::unique_ptr<kestrin::testing::TestApp> t;
  explicit SetupApp(const std::function<void(kestrin::testing::FakeHost&)>& prepare = {}) {
    AppFolders folders = kestrin::testing::temp_folders();
    folders.home = home.path;
    folders.data = home / "data";
    Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
    b.plugin(library_plugin::plugin());
    b.plugin(setup_plugin());
    t = std::make_unique<kestrin::testing::TestApp>(std::move(b));
    t->host.default_menu = {MenuItem::submenu(
        "Kestrin", {MenuItem{MenuItem::Kind::kPredefinedQuit, "", "Quit Kestrin", "", true, {}}})};
    t->host.windows["main"].visible = false;  // created hidden by its configuration
    // Runs after the fake host has its menu and window but before the ready event, so a test can
    // still remove the window or make the tray fail.
    if (prepare) prepare(t->host);
  }
  void ready() { t->app->run_event({RunEvent::Kind::kReady, ""}); }
  AppContext& ctx() { return t->app->context(); }
  std::vector<std::filesystem::path> move_sources() {
    return ctx().state<library_plugin::LibraryState>().scope().read().move_sources;
  }
};

TEST(SetupStep, BuildsTrayAndMenuAndBringsTheWindowForward) {
  LogCapture logs;
  SetupApp app;
  app.ready();
  EXPECT_TRUE(app.t->host.has_tray("main"));
  ASSERT_TRUE(app.ctx().try_state<TrayState>());
  EXPECT_EQ(app.ctx().state<TrayState>().picture, TrayState::Picture::kMain);
  ASSERT_FALSE(app.t->host.app_menu.empty());
  EXPECT_EQ(app.t->host.app_menu[0].children.back().id, "app-quit");
  EXPECT_TRUE(app.t->host.windows["main"].visible);
  EXPECT_TRUE(app.t->host.windows["main"].focused);
  EXPECT_TRUE(std::filesystem::is_directory(app.home / "data/project-library"));
  // The recorded path is compared in resolved form, which matters when the temporary folder is
  // reached through a symbolic link.
  EXPECT_EQ(app.move_sources(), std::vector<std::filesystem::path>{
                                    std::filesystem::canonical(app.home / "data/project-library")});
  for (const auto& line : logs.texts(true))
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

// Two things go wrong at once, the tray and the library folder, yet the menu is installed and the
// window shown. Only the folder leaves an ERROR line; the missing tray does not.
TEST(SetupStep, RunsOnceAndGoesOnPastEveryFailure) {
  LogCapture logs;
  SetupApp app([](kestrin::testing::FakeHost& host) { host.fail_tray = true; });
  // A plain file with the folder's name makes creating the folder fail with "File exists".
  spit(app.home / "data/project-library", "a file in the folder's place");
  app.ready();
  EXPECT_FALSE(app.t->host.has_tray("main"));
  EXPECT_TRUE(app.ctx().try_state<TrayState>());  // registered even without a tray
  EXPECT_FALSE(app.t->host.app_menu.empty());
  EXPECT_TRUE(app.t->host.windows["main"].visible);
  std::vector<std::string> errors;
  for (const auto& line : logs.texts(true))
    if (line.starts_with("ERROR")) errors.push_back(line);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "ERROR app_lib Recycle Bin can't take project files: io: File exists (os error 17)");
  EXPECT_TRUE(app.move_sources().empty());

  // The tray could now be built and the window is hidden again, so a second run of the step would
  // show in either. Neither changes after the second ready event.
  app.t->host.fail_tray = false;
  app.t->host.windows["main"].visible = false;
  app.ready();
  EXPECT_FALSE(app.t->host.has_tray("main"));
  EXPECT_FALSE(app.t->host.windows["main"].visible);
}

TEST(SetupStep, KeepsAnExistingProjectLibraryAndRunsWithoutAWindow) {
  SetupApp app([](kestrin::testing::FakeHost& host) { host.windows.clear(); });
  // Writing the file also creates its parent folders, so the library exists before the step runs
  // and must keep its content.
  spit(app.home / "data/project-library/set.json", "{}");
  app.ready();
  EXPECT_TRUE(std::filesystem::exists(app.home / "data/project-library/set.json"));
  EXPECT_EQ(app.move_sources().size(), 1u);
  EXPECT_TRUE(app.t->host.has_tray("main"));
}

TEST(SetupStep, NotesARestartAskedForBeforeTheExit) {
  SetupApp app;
  // The first exit has no restart request behind it and must read false; the second follows
  // request_restart() and must read true.
  app.t->app->run_event({RunEvent::Kind::kExit, ""});
  EXPECT_FALSE(restart_requested_at_exit());
  app.ctx().request_restart();
  app.t->app->run_event({RunEvent::Kind::kExit, ""});
  EXPECT_TRUE(restart_requested_at_exit());
}

}  // namespace
}  // namespace kestrin::shell
