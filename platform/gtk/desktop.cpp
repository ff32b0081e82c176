/*
 * Runs the desktop program on the calling thread, from GTK start-up to the exit status. The App is
 * declared after the main-thread queue, the runtime and the host, so it is destroyed before them.
 * Window creation is posted, and the exit handler, a signal or a failed window ends the run
 * through quit().
 */
#include "platform/gtk/desktop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

#include "platform/core/log.h"
#include "platform/gtk/main_loop.h"
#include "platform/gtk/window_plugin.h"

namespace kestrin::gtk {

int run_desktop(Builder& builder, const DesktopOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "kestrin: cannot open the display\n");
    return 1;
  }
  GlibMainThread main_thread;
  TaskRuntime runtime;
  GtkHost host(main_thread, *options.assets,
               options.backends ? options.backends() : HostBackends{});
  builder.plugin(window_plugin(host));
  auto app = builder.build(main_thread, runtime, host);
  // Must follow the build, because attach() reads the identity and folders from the App's context.
  host.attach(*app);

  app->context().set_exit_handler([&host, &main_thread](int code) {
    // The exit handler may run on another thread, while quit() touches GTK and host state that
    // belong to the main one.
    if (main_thread.is_current()) {
      host.quit(code);
    } else {
      main_thread.post([&host, code] { host.quit(code); });
    }
  });
  // A logout or kill ends the program the way quitting does, so the window state is kept.
  auto on_signal = +[](gpointer p) -> gboolean {
    static_cast<GtkHost*>(p)->quit(0);
    // Keeps the source installed, so the g_source_remove calls after the loop still find it; a
    // repeated signal returns early in quit().
    return G_SOURCE_CONTINUE;
  };
  guint term = g_unix_signal_add(SIGTERM, on_signal, &host);
  guint interrupt = g_unix_signal_add(SIGINT, on_signal, &host);

  main_thread.post([&] {
    for (const auto& config : options.windows) {
      if (!host.create_window(config)) {
        const std::string message =
            "Failed to setup app: window " + config.label + " could not be built";
        if (options.on_fatal) options.on_fatal(message);
        log::error("kestrin::gtk", "{}", message);
        host.quit(1);
        return;
      }
    }
    app->run_event({RunEvent::Kind::kReady, ""});
    if (options.on_ready) options.on_ready(host, *app);
  });

  int code = host.run();
  g_source_remove(term);
  g_source_remove(interrupt);
  runtime.shutdown();
  return code;
}

}  // namespace kestrin::gtk
