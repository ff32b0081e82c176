// A window's size, position, maximised and full-screen state as the window manager reports them,
// and the window state file they are saved to and read from.

#include "platform/core/fs/durable.h"
#include "platform/gtk/host_impl.h"

namespace kestrin::gtk {

void GtkHost::Impl::capture_state(Window& w) {
  auto* gw = GTK_WINDOW(w.window);
  w.geometry.settle();
  WindowState& state = w.geometry.state();
  if (!state.maximized && !state.fullscreen) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(gw, &width, &height);
    gtk_window_get_position(gw, &x, &y);
    if (width > 0 && height > 0) state.size = Size{width, height};
    state.position = Point{x, y};
  }
  state.decorated = gtk_window_get_decorated(gw);
  states[w.config.label] = state;
}

void GtkHost::Impl::disarm_settle(Window& w) {
  if (w.settle_source) g_source_remove(w.settle_source);
  w.settle_source = 0;
}

void GtkHost::Impl::save_states() {
  if (state_file.empty()) return;
  auto written = fs::write_durable(*fs::posix_fs(), state_file.parent_path(), kWindowStateFile,
                                   serialize_window_states(states), ".window-state.json.tmp");
  if (!written)
    log::warn(kLog, "window state not saved to {}: {}", state_file.string(),
              written.error().text());
}

void GtkHost::Impl::load_states() {
  states = load_window_states(state_file);
}

gboolean GtkHost::Impl::on_configure(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<Window*>(p);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  w->geometry.configured(Size{width, height}, Point{x, y});
  // Settled once the pending window events (a state change that came with this size) are in.
  if (!w->settle_source)
    w->settle_source = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer p) -> gboolean {
          auto* win = static_cast<Window*>(p);
          win->settle_source = 0;
          win->geometry.settle();
          return G_SOURCE_REMOVE;
        },
        w, nullptr);
  return FALSE;
}

gboolean GtkHost::Impl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
  auto* w = static_cast<Window*>(p);
  w->geometry.state_changed(event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED,
                            event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN);
  return FALSE;
}

}  // namespace kestrin::gtk
