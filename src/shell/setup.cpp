#include "src/shell/setup.h"

#include <atomic>
#include <memory>
#include <string>
#include <variant>

#include "platform/core/log.h"
#include "plugins/library/library_plugin.h"
#include "src/shell/tray.h"
#include "src/stems/engine.h"

namespace kestrin::shell {
namespace {

std::atomic<bool> g_restart_at_exit{false};

// The Recycle Bin takes projects from `project-library` only once that folder is one of the
// library's move sources.
void setup_project_library(AppContext& ctx) {
  if (auto state = ctx.try_state<library_plugin::LibraryState>()) {
    if (auto* why = std::get_if<std::string>(&state->data_folder())) {
      log::error("app_lib", "Recycle Bin store has no app data folder: {}", *why);
      return;
    }
  }
  if (auto added = library_plugin::add_project_library(ctx); !added)
    log::error("app_lib", "Recycle Bin can't take project files: {}", added.error().message());
}

}  // namespace

void run_setup_step(AppContext& ctx, const stems::Env& stems_env) {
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
  stems::on_setup(ctx, stems_env);
  setup_project_library(ctx);
}

Plugin setup_plugin(std::shared_ptr<const stems::Env> stems_env) {
  Plugin p;
  p.name = "app-setup";
  auto done = std::make_shared<bool>(false);
  p.on_event = [done, stems_env](AppContext& ctx, const RunEvent& event) {
    if (event.kind == RunEvent::Kind::kReady && !*done) {
      *done = true;
      run_setup_step(ctx, *stems_env);
    } else if (event.kind == RunEvent::Kind::kExit) {
      // Before a restart too: the new process must not find the old one's programs running.
      stems::on_exit(ctx);
      if (ctx.restart_requested()) g_restart_at_exit = true;
    }
  };
  return p;
}

bool restart_requested_at_exit() {
  return g_restart_at_exit.load();
}

}  // namespace kestrin::shell
