// Building a window (its saved place, background, icon, webview and signals), its menu bar and
// the predefined menu actions, and forgetting it once GTK has destroyed it.

#include <array>
#include <cstdio>

#include "platform/gtk/host_impl.h"

namespace kestrin::gtk {
namespace {

std::string rgba_css(const std::array<std::uint8_t, 4>& rgba) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", unsigned{rgba[0]}, unsigned{rgba[1]},
                unsigned{rgba[2]}, rgba[3] / 255.0);
  return buf;
}

GdkRGBA to_gdk(const std::array<std::uint8_t, 4>& rgba) {
  return GdkRGBA{rgba[0] / 255.0, rgba[1] / 255.0, rgba[2] / 255.0, rgba[3] / 255.0};
}

// The window's page on the app's own origin. The bridge answers only that origin, so a
// development server's URL is not loaded in its place: the embedded interface is.
std::string page_url(const std::string& url) {
  std::string key = url.find("://") == std::string::npos ? url : "index.html";
  if (key.starts_with('/')) key.erase(0, 1);
  return std::string(kAppOrigin) + "/" + key;
}

}  // namespace

std::vector<Rect> GtkHost::Impl::monitors() const {
  std::vector<Rect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    out.push_back(Rect{g.x, g.y, g.width, g.height});
  }
  return out;
}

bool GtkHost::Impl::create_window(const WindowConfig& config) {
  if (!context || find(config.label)) return false;
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->impl = this;
  w->config = config;

  std::optional<WindowState> saved;
  if (auto it = states.find(config.label); it != states.end()) saved = it->second;
  Placement place = place_window(config, saved, monitors());

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), place.size.width, place.size.height);
  gtk_window_set_decorated(GTK_WINDOW(w->window), place.decorated);
  set_icon(GTK_WINDOW(w->window), config.icon);
  if (place.position) gtk_window_move(GTK_WINDOW(w->window), place.position->x, place.position->y);

  // The window's own background shows until the page paints: no white flash.
  GRef<GtkCssProvider> css(gtk_css_provider_new());
  std::string rule = "window { background-color: " + rgba_css(config.background) + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w->window),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  w->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w->window), w->accel);
  g_object_unref(w->accel);  // the window holds it
  w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), w->box);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                         "user-content-manager", scripts.get(), "settings",
                                         settings.get(), nullptr));
  GdkRGBA bg = to_gdk(config.background);
  webkit_web_view_set_background_color(w->view, &bg);
  // The minimum is the page's: on the window it would include the menu bar above the page.
  gtk_widget_set_size_request(GTK_WIDGET(w->view), config.min_width, config.min_height);
  gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_page_close), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), w);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);

  w->geometry.state().decorated = place.decorated;
  w->geometry.state().size = place.size;
  w->geometry.state().position = place.position;
  windows.emplace(config.label, std::move(owned));
  install_menubar(*w);

  gtk_widget_show_all(w->window);
  if (place.maximized) gtk_window_maximize(GTK_WINDOW(w->window));
  if (place.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w->window));
  webkit_web_view_load_uri(w->view, page_url(config.url).c_str());
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return true;
}

void GtkHost::Impl::set_icon(GtkWindow* window, const RgbaImage& icon) {
  const int w = icon.width, h = icon.height;
  // Pixels that do not fill the stated size are left out rather than read past their end.
  if (w <= 0 || h <= 0 || icon.rgba.size() != static_cast<std::size_t>(w) * h * 4) return;
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GRef<GdkPixbuf> picture(
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4));
  g_bytes_unref(pixels);  // the picture holds its own reference
  gtk_window_set_icon(window, picture.get());
}

void GtkHost::Impl::install_menubar(Window& w) {
  if (w.menubar) gtk_widget_destroy(w.menubar);
  w.menubar = gtk_menu_bar_new();
  const Menu menu = app_menu.empty() ? gtk::default_app_menu(product_name) : app_menu;
  fill_menu(GTK_MENU_SHELL(w.menubar), menu, menu_handlers, w.accel);
  gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(w.menubar);
}

void GtkHost::Impl::run_predefined(const MenuItem& item) {
  using namespace predefined;
  Window* w = active();
  if (item.kind == MenuItem::Kind::kPredefinedQuit) {
    // Quitting closes the windows the way their close buttons do, so pages flush first.
    std::vector<std::string> labels;
    for (const auto& [label, win] : windows) labels.push_back(label);
    for (const auto& label : labels) request_close(label);
    if (labels.empty()) self.quit(0);
    return;
  }
  if (!w) return;
  static const std::map<std::string_view, const char*> kEditing = {
      {kUndo, WEBKIT_EDITING_COMMAND_UNDO},   {kRedo, WEBKIT_EDITING_COMMAND_REDO},
      {kCut, WEBKIT_EDITING_COMMAND_CUT},     {kCopy, WEBKIT_EDITING_COMMAND_COPY},
      {kPaste, WEBKIT_EDITING_COMMAND_PASTE}, {kSelectAll, WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  auto* gw = GTK_WINDOW(w->window);
  if (auto it = kEditing.find(item.id); it != kEditing.end()) {
    webkit_web_view_execute_editing_command(w->view, it->second);
  } else if (item.id == kFullscreen) {
    if (w->geometry.state().fullscreen)
      gtk_window_unfullscreen(gw);
    else
      gtk_window_fullscreen(gw);
  } else if (item.id == kMinimize) {
    gtk_window_iconify(gw);
  } else if (item.id == kMaximize) {
    if (w->geometry.state().maximized)
      gtk_window_unmaximize(gw);
    else
      gtk_window_maximize(gw);
  } else if (item.id == kCloseWindow) {
    request_close(w->config.label);
  }
}

void GtkHost::Impl::on_destroy(GtkWidget*, gpointer p) {
  auto* w = static_cast<Window*>(p);
  Impl* impl = w->impl;
  std::string label = w->config.label;
  disarm_close_timer(*w);
  disarm_settle(*w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  // Freed on the next turn: the destroy signal is still running on its widgets.
  auto it = impl->windows.find(label);
  if (it == impl->windows.end()) return;
  std::shared_ptr<Window> dying(std::move(it->second));
  impl->windows.erase(it);
  impl->main.post([dying] {});
  if (impl->windows.empty() && !impl->exiting) impl->self.quit(0);
}

}  // namespace kestrin::gtk
