#include "src/shell/setup.h"

#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/core/fs/fs.h"
#include "platform/core/log.h"
#include "src/shell/tray.h"

namespace kestrin::shell {
namespace fs = std::filesystem;
namespace {

std::atomic<bool> g_restart_at_exit{false};

void setup_project_library(AppContext& ctx) {
  const fs::path& data = ctx.folders().data;
  if (data.empty()) {
    log::error("app_lib", "Recycle Bin store has no app data folder: {}",
               "the application data folder is not known");
    return;
  }
  std::error_code ec;
  fs::path folder = data / "project-library";
  fs::create_directories(data, ec);
  if (!ec && ::mkdir(folder.c_str(), 0777) != 0) {
    int err = errno;
    // An existing folder is taken as it is; a file in its place is an error.
    if (err != EEXIST || !fs::is_directory(folder))
      ec = std::error_code(err, std::generic_category());
  }
  if (ec) {
    log::error("app_lib", "Recycle Bin can't take project files: {}",
               kestrin::fs::IoError::from_errno(ec.value()).text());
    return;
  }
}

}  // namespace

void run_setup_step(AppContext& ctx) {
  create_tray(ctx);  // a tray the desktop cannot show is not an error
  if (!ctx.try_state<TrayState>()) ctx.manage(std::make_shared<TrayState>());
  if (auto installed = install_app_menu(ctx); !installed)
    log::error("app_lib", "Could not set the app menu: {}", installed.error());
  Host& host = ctx.host();
  const std::string window(kMainWindow);
  if (host.has_window(window)) {
    host.show(window);
    host.focus(window);
  }
  setup_project_library(ctx);
}

Plugin setup_plugin() {
  Plugin p;
  p.name = "app-setup";
  auto done = std::make_shared<bool>(false);
  p.on_event = [done](AppContext& ctx, const RunEvent& event) {
    if (event.kind == RunEvent::Kind::kReady && !*done) {
      *done = true;
      run_setup_step(ctx);
    } else if (event.kind == RunEvent::Kind::kExit) {
      if (ctx.restart_requested()) g_restart_at_exit = true;
    }
  };
  return p;
}

bool restart_requested_at_exit() {
  return g_restart_at_exit.load();
}

}  // namespace kestrin::shell
