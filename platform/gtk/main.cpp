// kestrin: the desktop program. Reads no environment of its own beyond the folders' (HOME and
// the XDG variables) and takes no command-line options.
#include <cstdio>
#include <exception>

#include "platform/core/app.h"
#include "platform/gtk/desktop.h"
#include "src/app_plugins.h"
#include "src/context/context.h"

using namespace kestrin;

int main() {
  auto context = app::build_context();
  auto folders = AppFolders::resolve(context.identity.bundle_id, AppFolders::process_env());
  if (!folders) {
    std::fprintf(stderr, "kestrin: no home folder\n");
    return 1;
  }
  Builder builder(context.identity, *folders);
  app::register_plugins(builder);
  builder.permissions(context.permissions);

  gtk::DesktopOptions options;
  options.assets = context.assets;
  options.windows = {gtk::main_window(context.identity)};
  try {
    return gtk::run_desktop(builder, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
    return 1;
  }
}
