// kestrin: the desktop program. Reads no environment of its own beyond the folders' (HOME and
// the XDG variables) and takes no command-line options.
#include "platform/gtk/desktop.h"
#include "src/shell/crash_log.h"
#include "src/shell/run.h"

using namespace kestrin;

int main(int argc, char** argv) {
  shell::run(argc, argv, [](Builder& builder, app::ApplicationContext& context) {
    gtk::DesktopOptions options;
    options.assets = context.assets;
    options.windows = context.windows;
    options.on_fatal = [](const std::string& message) { shell::panic(message); };
    return gtk::run_desktop(builder, options);
  });
}
