/*
 * Carries out window, dialog, menu and tray requests on GTK, with all state held in the one Impl
 * that GtkHost owns. Window methods look their target up by label and report failure when there is
 * none. attach() has to precede run(), as it supplies the App, the saved window states, the web
 * engine and the tray; run() then blocks until quit(), saves the states and tears the windows
 * down. Dialog requests are posted to the main thread with a weak token that expires with the
 * host.
 */
#include "platform/gtk/gtk_host.h"

#include "platform/gtk/host_impl.h"

namespace kestrin::gtk {
namespace {

// Starts the launch and returns at once. The heap copy of the URI lives until the callback, which
// needs it for the log line and frees it on success and failure alike.
void open_with_system(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::string> uri(static_cast<std::string*>(p));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          log::warn(kLog, "could not open {} in the system browser: {}", *uri,
                    error ? error->message : "?");
          g_clear_error(&error);
        }
      },
      new std::string(uri));
}

}  // namespace

void GtkHost::Impl::cancel_unanswered_dialogs() {
  std::map<std::uint64_t, std::function<void()>> pending;
  {
    std::lock_guard lock(dialogs_mu);
    // Swapped out under the lock and called after it is released, so a callback that takes
    // dialogs_mu again does not deadlock.
    pending.swap(unanswered);
  }
  for (auto& [key, cancel] : pending) cancel();
}

GtkHost::Impl::Impl(GtkHost& s, MainThread& m, const AssetService& a, HostBackends b)
    : self(s), main(m), assets(a), backends(std::move(b)) {
  // Backends left empty get the real ones here; the tray is chosen later in attach(), because it
  // needs the App's identity and folders.
  if (!backends.dialogs) backends.dialogs = gtk_dialogs();
  if (!backends.open_externally) backends.open_externally = open_with_system;
  menu_handlers = std::make_shared<MenuHandlers>();
  menu_handlers->predefined = [this](const MenuItem& item) { run_predefined(item); };
}

GtkHost::Window* GtkHost::Impl::find(std::string_view label) const {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

GtkHost::Window* GtkHost::Impl::find(WebKitWebView* view) const {
  for (const auto& [label, w] : windows)
    if (w->view == view) return w.get();
  return nullptr;
}

// Chooses the parent for a dialog: the window with the focus, else "main", else the first one in
// the map, and null when no window is open.
GtkHost::Window* GtkHost::Impl::active() const {
  for (const auto& [label, w] : windows)
    if (gtk_window_is_active(GTK_WINDOW(w->window))) return w.get();
  if (auto* w = find("main")) return w;
  return windows.empty() ? nullptr : windows.begin()->second.get();
}

// ---- GtkHost ----------------------------------------------------------------------------------

GtkHost::GtkHost(MainThread& main_thread, const AssetService& assets, HostBackends backends)
    : impl_(std::make_unique<Impl>(*this, main_thread, assets, std::move(backends))) {}

GtkHost::~GtkHost() {
  // run() has let go of the App; nothing here may reach it any more.
  impl_->app = nullptr;
  // Makes a late quit() return at its first test.
  impl_->exiting = true;
  // Expires the weak tokens held by posted dialog tasks, which then return without touching this
  // object.
  impl_->alive.reset();
  // The labels are copied first because destroying a window can remove its map entry and so
  // invalidate the iteration; find() skips a window that has gone in the meantime.
  std::vector<std::string> labels;
  for (const auto& [label, w] : impl_->windows) labels.push_back(label);
  for (const auto& label : labels)
    if (auto* w = impl_->find(label)) gtk_widget_destroy(w->window);
  impl_->tray.reset();
}

void GtkHost::attach(App& app) {
  auto& ctx = app.context();
  impl_->app = &app;
  // Names the windows for the desktop (WM_CLASS, the .desktop file).
  g_set_prgname(ctx.identity().bundle_id.c_str());
  g_set_application_name(ctx.identity().product_name.c_str());
  // Copied so that default_app_menu() can work without the App.
  impl_->product_name = ctx.identity().product_name;
  impl_->state_file = ctx.folders().data / kWindowStateFile;
  impl_->load_states();
  impl_->open_web_engine(ctx.folders());
  impl_->tray = impl_->backends.tray
                    ? impl_->backends.tray(ctx.identity(), ctx.folders())
                    : appindicator_tray(ctx.identity().bundle_id, ctx.folders().cache / "tray");
  Impl* impl = impl_.get();
  // The sink holds a raw Impl pointer, so run() uses this id to remove it before letting go of the
  // App.
  impl_->sink_id = ctx.events().add_sink(
      [impl](const std::string& window, const std::string& name, const Json& payload) {
        impl->queue_event(window, name, payload);
      });
}

bool GtkHost::create_window(const WindowConfig& config) {
  return impl_->create_window(config);
}

void GtkHost::quit(int code) {
  // The first call wins: a later one cannot change the exit code or repeat the event. The flag is
  // set before the event is sent, so a handler that calls quit() again returns here.
  if (impl_->exiting) return;
  impl_->exiting = true;
  impl_->exit_code = code;
  if (impl_->app) impl_->app->run_event({RunEvent::Kind::kExitRequested, ""});
  // If the loop has not started there is nothing to stop; run() sees the flag and skips
  // gtk_main().
  if (impl_->loop_running) gtk_main_quit();
}

int GtkHost::run() {
  if (!impl_->exiting) {
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
  }
  if (impl_->app) impl_->app->run_event({RunEvent::Kind::kExit, ""});
  // Captured while the windows still exist, since a destroyed window has no state left to read.
  for (const auto& [label, w] : impl_->windows) impl_->capture_state(*w);
  impl_->save_states();
  std::vector<std::string> labels;
  for (const auto& [label, w] : impl_->windows) labels.push_back(label);
  for (const auto& label : labels)
    if (auto* w = impl_->find(label)) gtk_widget_destroy(w->window);
  // Must precede clearing the App pointer, which is the way to the event hub.
  if (impl_->app) impl_->app->context().events().remove_sink(impl_->sink_id);
  impl_->app = nullptr;
  // Let WebKit and the deferred window releases finish their last tasks.
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  // Comes after the drain, so a real answer still queued there goes ahead of the cancel.
  impl_->cancel_unanswered_dialogs();
  return impl_->exit_code;
}

bool GtkHost::has_window(const std::string& label) const {
  return impl_->find(label) != nullptr;
}

bool GtkHost::is_visible(const std::string& label) const {
  auto* w = impl_->find(label);
  return w && gtk_widget_get_visible(w->window);
}

bool GtkHost::is_minimized(const std::string& label) const {
  auto* w = impl_->find(label);
  if (!w) return false;
  // Null until the window is realized; such a window counts as not minimized.
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

bool GtkHost::show(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return false;
  gtk_widget_show(w->window);
  return true;
}

bool GtkHost::hide(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return false;
  gtk_widget_hide(w->window);
  return true;
}

bool GtkHost::focus(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return false;
  gtk_window_present(GTK_WINDOW(w->window));
  return true;
}

bool GtkHost::unminimize(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return false;
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return true;
}

bool GtkHost::request_close(const std::string& label) {
  return impl_->request_close(label);
}

bool GtkHost::reload(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return false;
  webkit_web_view_reload(w->view);
  return true;
}

Menu GtkHost::default_app_menu() const {
  return gtk::default_app_menu(impl_->product_name);
}

bool GtkHost::set_app_menu(const Menu& menu,
                           std::function<void(const std::string& item_id)> on_activate) {
  impl_->app_menu = menu;
  // A fresh handler set: items of the old menu that are still being activated keep theirs.
  auto handlers = std::make_shared<MenuHandlers>();
  handlers->item = std::move(on_activate);
  Impl* impl = impl_.get();
  handlers->predefined = [impl](const MenuItem& item) { impl->run_predefined(item); };
  impl_->menu_handlers = handlers;
  // Runs after the menu and handlers are stored, because install_menubar() is passed only the
  // window.
  for (auto& [label, w] : impl_->windows) impl_->install_menubar(*w);
  return true;
}

// False as long as there is no tray backend, as before attach().
bool GtkHost::create_tray(TrayConfig config) {
  return impl_->tray && impl_->tray->create(std::move(config));
}
bool GtkHost::has_tray(const std::string& id) const {
  return impl_->tray && impl_->tray->has(id);
}
bool GtkHost::set_tray_menu(const std::string& id, std::optional<Menu> menu) {
  return impl_->tray && impl_->tray->set_menu(id, std::move(menu));
}
bool GtkHost::set_tray_icon(const std::string& id, const Bytes& icon) {
  return impl_->tray && impl_->tray->set_icon(id, icon);
}

void GtkHost::message(MessageDialog dialog, std::function<void(bool confirmed)> done) {
  // From any thread: the dialog is built on the main thread, which never waits for it.
  Impl* impl = impl_.get();
  std::weak_ptr<int> token = impl_->alive;
  // Registers the callback with false as its fallback, so a dialog that is never answered counts
  // as not confirmed.
  auto answer = impl_->track_dialog<bool>(std::move(done), false);
  impl_->main.post([impl, token, dialog = std::move(dialog), done = std::move(answer)]() mutable {
    // Tested before impl is used, because the host may be gone by the time the task runs.
    if (token.expired()) return;
    // The parent is picked when the task runs, not when the dialog was requested, so it is a
    // window open at that moment.
    Window* w = impl->active();
    impl->backends.dialogs->message(w ? GTK_WINDOW(w->window) : nullptr, std::move(dialog),
                                    std::move(done));
  });
}

void GtkHost::pick(FileDialog dialog,
                   std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) {
  Impl* impl = impl_.get();
  std::weak_ptr<int> token = impl_->alive;
  using Picked = std::optional<std::vector<std::filesystem::path>>;
  // The fallback is nullopt, the same result as a cancelled pick.
  auto answer = impl_->track_dialog<Picked>(std::move(done), std::nullopt);
  impl_->main.post([impl, token, dialog = std::move(dialog), done = std::move(answer)]() mutable {
    if (token.expired()) return;
    Window* w = impl->active();
    impl->backends.dialogs->pick(w ? GTK_WINDOW(w->window) : nullptr, std::move(dialog),
                                 std::move(done));
  });
}

bool GtkHost::destroy_window(const std::string& label) {
  return impl_->destroy(label);
}
bool GtkHost::cancel_close(const std::string& label) {
  return impl_->cancel_close(label);
}

// The pointer is borrowed and must not be kept beyond the life of the window.
WebKitWebView* GtkHost::webview(const std::string& label) const {
  auto* w = impl_->find(label);
  return w ? w->view : nullptr;
}

GtkWindow* GtkHost::gtk_window(const std::string& label) const {
  auto* w = impl_->find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

}  // namespace kestrin::gtk
