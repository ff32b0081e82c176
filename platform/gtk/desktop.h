#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/assets.h"
#include "platform/core/host.h"
#include "platform/gtk/gtk_host.h"

namespace kestrin::gtk {

struct DesktopOptions {
  std::shared_ptr<const AssetService> assets;  // the app's own origin
  std::vector<WindowConfig> windows;           // built on the first ready event
  // Test builds swap dialogs, tray and the system browser here; empty means the real ones.
  std::function<HostBackends()> backends;
  // Runs on the main thread right after the ready event (test builds attach their controls).
  std::function<void(GtkHost&, App&)> on_ready;
  // The program's fatal path (the crash record), for a start-up that cannot go on: a window of
  // the configuration that cannot be built. It does not return; without it the program ends
  // with status 1.
  std::function<void(const std::string& message)> on_fatal;
};

// The whole life of the desktop program: starts GTK, builds the App on this thread (it becomes
// the main thread; plugins' set-up runs here, before the web engine opens its folders), creates
// the configured windows on the first ready event and fires it, runs the loop, fires the exit
// events and returns the exit status. An error of the build propagates.
int run_desktop(Builder& builder, const DesktopOptions& options);

}  // namespace kestrin::gtk
