#include "platform/gtk/gtk_host.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include "platform/core/bridge_body.h"
#include "platform/core/fs/durable.h"
#include "platform/core/log.h"
#include "platform/core/webview_folders.h"
#include "platform/gtk/bridge_rules.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/close_guard.h"
#include "platform/gtk/gtk_util.h"
#include "platform/gtk/menus.h"
#include "platform/gtk/window_state.h"

namespace kestrin::gtk {
namespace {

constexpr std::string_view kLog = "kestrin::gtk";
constexpr std::size_t kReadChunk = std::size_t(1) << 20;

void finish(WebKitURISchemeRequest* request, HttpAnswer answer) {
  auto* body = new Bytes(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, body);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type from the header itself to tell bytes from JSON.
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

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

struct GtkHost::Window {
  GtkHost::Impl* impl = nullptr;
  WindowConfig config;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accel = nullptr;
  WebKitWebView* view = nullptr;
  CloseGuard close;
  guint close_timer = 0;
  GeometryTracker geometry;  // geometry while neither maximised nor full screen, and the flags
  guint settle_source = 0;
};

struct GtkHost::Impl {
  GtkHost& self;
  MainThread& main;
  const AssetService& assets;
  HostBackends backends;
  App* app = nullptr;
  // Callbacks that may outlive the host (WebKit answers, timers) check this first.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  GRef<WebKitWebContext> context;
  GRef<WebKitUserContentManager> scripts;
  GRef<WebKitSettings> settings;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;

  WindowStates states;
  std::filesystem::path state_file;

  std::string product_name = "Kestrin";
  Menu app_menu;
  std::shared_ptr<MenuHandlers> menu_handlers;
  std::unique_ptr<TrayBackend> tray;

  std::mutex events_mu;
  std::vector<std::tuple<std::string, std::string, Json>> pending_events;
  bool flush_posted = false;
  int sink_id = 0;

  int exit_code = 0;
  bool exiting = false;
  bool loop_running = false;

  // Dialogs asked for and not answered yet. Each is answered as cancelled when the loop ends, so
  // a worker waiting for one can never hold up the shutdown that waits for the workers.
  std::mutex dialogs_mu;
  std::map<std::uint64_t, std::function<void()>> unanswered;
  std::uint64_t next_dialog = 0;

  template <class T>
  std::function<void(T)> track_dialog(std::function<void(T)> done, T cancelled) {
    struct Once {
      std::mutex mu;
      std::function<void(T)> done;
      void fire(T value) {
        std::function<void(T)> d;
        {
          std::lock_guard lock(mu);
          d = std::move(done);
          done = nullptr;
        }
        if (d) d(std::move(value));
      }
    };
    auto once = std::make_shared<Once>();
    once->done = std::move(done);
    std::uint64_t key;
    {
      std::lock_guard lock(dialogs_mu);
      key = next_dialog++;
      unanswered[key] = [once, cancelled] { once->fire(cancelled); };
    }
    std::weak_ptr<int> token = alive;
    return [this, token, once, key](T value) {
      if (!token.expired()) {
        std::lock_guard lock(dialogs_mu);
        unanswered.erase(key);
      }
      once->fire(std::move(value));
    };
  }

  void cancel_unanswered_dialogs() {
    std::map<std::uint64_t, std::function<void()>> pending;
    {
      std::lock_guard lock(dialogs_mu);
      pending.swap(unanswered);
    }
    for (auto& [key, cancel] : pending) cancel();
  }

  Impl(GtkHost& s, MainThread& m, const AssetService& a, HostBackends b)
      : self(s), main(m), assets(a), backends(std::move(b)) {
    if (!backends.dialogs) backends.dialogs = gtk_dialogs();
    if (!backends.open_externally) backends.open_externally = open_with_system;
    menu_handlers = std::make_shared<MenuHandlers>();
    menu_handlers->predefined = [this](const MenuItem& item) { run_predefined(item); };
  }

  Window* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  Window* find(WebKitWebView* view) const {
    for (const auto& [label, w] : windows)
      if (w->view == view) return w.get();
    return nullptr;
  }
  // The window dialogs and menu actions belong to: the focused one, else `main`, else any.
  Window* active() const {
    for (const auto& [label, w] : windows)
      if (gtk_window_is_active(GTK_WINDOW(w->window))) return w.get();
    if (auto* w = find("main")) return w;
    return windows.empty() ? nullptr : windows.begin()->second.get();
  }

  // ---- web engine ---------------------------------------------------------------------------

  void open_web_engine(const AppFolders& folders) {
    auto data = webview_data_folder(folders), cache = webview_cache_folder(folders);
    GRef<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(context.get(), std::string(kAppScheme).c_str(),
                                           on_app_request, this, nullptr);
    webkit_web_context_register_uri_scheme(context.get(), std::string(kIpcScheme).c_str(),
                                           on_ipc_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context.get());
    // Secure: crypto.subtle, IndexedDB and Web Audio need a secure context.
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kIpcScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kIpcScheme).c_str());

    settings.reset(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    // window.open reaches the navigation policy, which hands the URL to the system browser.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);

    scripts.reset(webkit_user_content_manager_new());
    add_user_script(bridge_script(), "bridge");
    for (const auto& key : app->init_scripts()) {
      auto source = assets.get(key);
      if (!source) {
        log::error(kLog, "init script {} is not among the embedded assets", key);
        continue;
      }
      add_user_script(
          std::string_view(reinterpret_cast<const char*>(source->data()), source->size()), key);
    }
  }

  void add_user_script(std::string_view source, std::string_view name) {
    // Only the app's own top frame: no other page or frame ever sees the bridge.
    std::string pattern = std::string(kAppOrigin) + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    std::string text(source);
    auto* raw = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(scripts.get(), raw);
    webkit_user_script_unref(raw);
    log::debug(kLog, "user script {} installed", name);
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer p) {
    auto* impl = static_cast<Impl*>(p);
    auto path = percent_decode(webkit_uri_scheme_request_get_path(request));
    if (!path) {
      finish(request, HttpAnswer{400, "text/plain; charset=utf-8", {}, {}});
      return;
    }
    AssetAnswer a = impl->assets.answer(*path);
    HttpAnswer h{a.status,
                 a.content_type,
                 std::move(a.body),
                 {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}}};
    if (a.security_policy) h.headers.emplace_back("Content-Security-Policy", *a.security_policy);
    finish(request, std::move(h));
  }

  // ---- IPC ----------------------------------------------------------------------------------

  struct BodyRead {
    Impl* impl;
    std::weak_ptr<int> alive;
    GRef<WebKitURISchemeRequest> request;
    GRef<GInputStream> stream;
    std::string command;
    std::string content_type;
    std::string window;
    std::size_t limit = 0;    // the most this body may hold
    std::size_t pending = 0;  // bytes asked of the stream by the read in flight
    Bytes data;
  };

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer p) {
    auto* impl = static_cast<Impl*>(p);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    Window* w = view ? impl->find(view) : nullptr;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* page = w ? webkit_web_view_get_uri(view) : nullptr;
    IpcRequestHead head{
        method ? method : "", origin ? std::optional<std::string_view>(origin) : std::nullopt,
        page ? page : "", w != nullptr, webkit_uri_scheme_request_get_path(request)};
    auto command = accept_ipc(head);
    if (!command) {
      log::warn(kLog, "IPC request refused ({}): {}", command.error(),
                webkit_uri_scheme_request_get_uri(request));
      finish(request, ipc_refusal(command.error()));
      return;
    }
    auto* read = new BodyRead{impl,
                              impl->alive,
                              GRef<WebKitURISchemeRequest>(request),
                              {},
                              std::move(*command),
                              "",
                              w->config.label,
                              {}};
    g_object_ref(request);
    const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
    read->content_type = type ? type : "";
    // A JSON body has the bridge's limit, raw bytes their command's own.
    read->limit = is_raw_body(read->content_type) && impl->app
                      ? impl->app->raw_body_limit(read->command)
                      : kMaxJsonBody;
    // Refused from the announced length when there is one, before a byte is read.
    const goffset announced = headers ? soup_message_headers_get_content_length(headers) : 0;
    if (announced > 0 && static_cast<std::uint64_t>(announced) > read->limit) {
      std::unique_ptr<BodyRead> owned(read);
      finish(request, ipc_answer(Response::error(body_too_large_message(read->limit))));
      return;
    }
    read->stream.reset(webkit_uri_scheme_request_get_http_body(request));
    if (!read->stream) return impl->dispatch(std::unique_ptr<BodyRead>(read));
    read_more(read);
  }

  // Reads the body in pieces without blocking the main thread.
  static void read_more(BodyRead* read) {
    std::size_t used = read->data.size();
    if (used > read->limit) {
      std::unique_ptr<BodyRead> owned(read);
      finish(read->request.get(), ipc_answer(Response::error(body_too_large_message(read->limit))));
      return;
    }
    // One byte past the limit is enough to know the body is too large.
    const std::size_t want = std::min(kReadChunk, read->limit + 1 - used);
    read->data.resize(used + want);
    read->pending = want;
    g_input_stream_read_async(
        read->stream.get(), read->data.data() + used, want, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
          auto* r = static_cast<BodyRead*>(p);
          GError* error = nullptr;
          gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
          std::size_t before = r->data.size() - r->pending;
          if (n < 0 || r->alive.expired()) {
            std::unique_ptr<BodyRead> owned(r);
            if (!r->alive.expired()) {
              log::warn(kLog, "IPC body unreadable: {}", error ? error->message : "?");
              finish(r->request.get(), ipc_answer(Response::error("the request body was lost")));
            }
            g_clear_error(&error);
            return;
          }
          r->data.resize(before + static_cast<std::size_t>(n));
          if (n == 0) return r->impl->dispatch(std::unique_ptr<BodyRead>(r));
          read_more(r);
        },
        read);
  }

  void dispatch(std::unique_ptr<BodyRead> read) {
    auto invocation = read_ipc_body(std::move(read->command), read->content_type,
                                    std::move(read->data), std::move(read->window));
    std::shared_ptr<WebKitURISchemeRequest> request(
        read->request.release(), [](WebKitURISchemeRequest* r) { g_object_unref(r); });
    if (!invocation) {
      finish(request.get(), ipc_answer(Response::error(invocation.error())));
      return;
    }
    // A body that finished arriving while the program ends: the App is gone already.
    if (!app) {
      finish(request.get(), ipc_answer(Response::error("the program is ending")));
      return;
    }
    MainThread* main_thread = &main;
    std::weak_ptr<int> alive_token = alive;
    app->invoke(std::move(*invocation),
                Responder([request, main_thread, alive_token](Response response) {
                  auto answer = std::make_shared<HttpAnswer>(ipc_answer(std::move(response)));
                  // WebKit objects are touched only on the main thread; the last reference to
                  // the request goes with the posted task, there too.
                  auto done = [request, answer, alive_token] {
                    if (!alive_token.expired()) finish(request.get(), std::move(*answer));
                  };
                  if (main_thread->is_current()) {
                    done();
                  } else {
                    main_thread->post(std::move(done));
                  }
                }));
  }

  // ---- events -------------------------------------------------------------------------------

  void queue_event(const std::string& window, const std::string& name, const Json& payload) {
    std::lock_guard lock(events_mu);
    pending_events.emplace_back(window, name, payload);
    if (flush_posted) return;
    flush_posted = true;
    std::weak_ptr<int> token = alive;
    main.post([this, token] {
      if (!token.expired()) flush_events();
    });
  }

  // One script per window per turn of the loop, whatever the number of events.
  void flush_events() {
    std::vector<std::tuple<std::string, std::string, Json>> batch;
    {
      std::lock_guard lock(events_mu);
      batch.swap(pending_events);
      flush_posted = false;
    }
    for (const auto& [label, w] : windows) {
      std::vector<std::pair<std::string, Json>> mine;
      for (const auto& [target, name, payload] : batch)
        if (target.empty() || target == label) mine.emplace_back(name, payload);
      if (mine.empty() || !showing_app(*w)) continue;
      auto script = event_script(mine);
      webkit_web_view_evaluate_javascript(w->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }

  static bool showing_app(const Window& w) {
    const char* uri = webkit_web_view_get_uri(w.view);
    return uri && is_app_url(uri);
  }

  // ---- windows ------------------------------------------------------------------------------

  std::vector<Rect> monitors() const {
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

  bool create_window(const WindowConfig& config) {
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
    if (place.position)
      gtk_window_move(GTK_WINDOW(w->window), place.position->x, place.position->y);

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

  static void set_icon(GtkWindow* window, const RgbaImage& icon) {
    const int w = icon.width, h = icon.height;
    // Pixels that do not fill the stated size are left out rather than read past their end.
    if (w <= 0 || h <= 0 || icon.rgba.size() != static_cast<std::size_t>(w) * h * 4) return;
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GRef<GdkPixbuf> picture(
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4));
    g_bytes_unref(pixels);  // the picture holds its own reference
    gtk_window_set_icon(window, picture.get());
  }

  void install_menubar(Window& w) {
    if (w.menubar) gtk_widget_destroy(w.menubar);
    w.menubar = gtk_menu_bar_new();
    const Menu menu = app_menu.empty() ? gtk::default_app_menu(product_name) : app_menu;
    fill_menu(GTK_MENU_SHELL(w.menubar), menu, menu_handlers, w.accel);
    gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
    gtk_widget_show_all(w.menubar);
  }

  void run_predefined(const MenuItem& item) {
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

  // ---- close --------------------------------------------------------------------------------

  bool request_close(const std::string& label) {
    Window* w = find(label);
    if (!w) return false;
    if (app) app->run_event({RunEvent::Kind::kWindowCloseRequested, label});
    w = find(label);  // a plugin may have closed it meanwhile
    if (!w) return true;
    if (w->close.request() != CloseGuard::Action::kDeliver) return true;
    std::uint64_t ticket = w->close.ticket();
    arm_close_timer(*w, ticket);
    if (!showing_app(*w)) {
      settle_delivery(label, ticket, std::nullopt);
      return true;
    }
    auto script = event_script({{std::string(kCloseRequestedEvent), Json{{"window", label}}}});
    struct Pending {
      Impl* impl;
      std::weak_ptr<int> alive;
      std::string label;
      std::uint64_t ticket;
    };
    webkit_web_view_evaluate_javascript(
        w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer p) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          std::optional<int> handlers;
          if (value && jsc_value_is_number(value)) handlers = jsc_value_to_int32(value);
          if (value) g_object_unref(value);
          g_clear_error(&error);
          if (!pending->alive.expired())
            pending->impl->settle_delivery(pending->label, pending->ticket, handlers);
        },
        new Pending{this, alive, label, ticket});
    return true;
  }

  void arm_close_timer(Window& w, std::uint64_t ticket) {
    disarm_close_timer(w);
    struct Timer {
      Impl* impl;
      std::string label;
      std::uint64_t ticket;
    };
    w.close_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kCloseAnswerTimeout.count()),
        [](gpointer p) -> gboolean {
          auto* t = static_cast<Timer*>(p);
          if (Window* win = t->impl->find(t->label)) {
            win->close_timer = 0;
            if (win->close.timed_out(t->ticket) == CloseGuard::Action::kClose) {
              log::warn(kLog, "window {} did not answer its close request in time; closing",
                        t->label);
              t->impl->destroy(t->label);
            }
          }
          return G_SOURCE_REMOVE;
        },
        new Timer{this, w.config.label, ticket}, [](gpointer p) { delete static_cast<Timer*>(p); });
  }

  static void disarm_close_timer(Window& w) {
    if (w.close_timer) g_source_remove(w.close_timer);
    w.close_timer = 0;
  }

  void settle_delivery(const std::string& label, std::uint64_t ticket,
                       std::optional<int> handlers) {
    Window* w = find(label);
    if (!w) return;
    if (w->close.delivered(ticket, handlers) == CloseGuard::Action::kClose) destroy(label);
  }

  bool cancel_close(const std::string& label) {
    Window* w = find(label);
    if (!w || !w->close.cancel()) return false;
    disarm_close_timer(*w);
    return true;
  }

  bool destroy(const std::string& label) {
    Window* w = find(label);
    if (!w) return false;
    capture_state(*w);
    disarm_close_timer(*w);
    gtk_widget_destroy(w->window);  // on_destroy forgets the window
    return true;
  }

  // ---- window state -------------------------------------------------------------------------

  void capture_state(Window& w) {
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

  static void disarm_settle(Window& w) {
    if (w.settle_source) g_source_remove(w.settle_source);
    w.settle_source = 0;
  }

  void save_states() {
    if (state_file.empty()) return;
    auto written = fs::write_durable(*fs::posix_fs(), state_file.parent_path(), kWindowStateFile,
                                     serialize_window_states(states), ".window-state.json.tmp");
    if (!written)
      log::warn(kLog, "window state not saved to {}: {}", state_file.string(),
                written.error().text());
  }

  void load_states() {
    std::ifstream in(state_file, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    states = parse_window_states(text.str());
  }

  // ---- signal handlers ----------------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer p) {
    auto* w = static_cast<Window*>(p);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    switch (judge_navigation(target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
      case Navigation::kAllow:
        webkit_policy_decision_use(decision);
        break;
      case Navigation::kOpenExternally:
        webkit_policy_decision_ignore(decision);
        log::info(kLog, "window {}: {} opens in the system browser", w->config.label, target);
        w->impl->backends.open_externally(target);
        break;
      case Navigation::kRefuse:
        webkit_policy_decision_ignore(decision);
        log::warn(kLog, "window {}: navigation to {} refused", w->config.label, target);
        break;
    }
    return TRUE;
  }

  // window.open: never a second webview (it would have no bridge and no policy of ours).
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
    auto* w = static_cast<Window*>(p);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    if (judge_navigation(target, true) == Navigation::kOpenExternally) {
      log::info(kLog, "window {}: {} opens in the system browser", w->config.label, target);
      w->impl->backends.open_externally(target);
    } else {
      log::warn(kLog, "window {}: new window for {} refused", w->config.label, target);
    }
    return nullptr;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
    auto* w = static_cast<Window*>(p);
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    PageLoad load{
        event == WEBKIT_LOAD_STARTED ? PageLoad::Phase::kStarted : PageLoad::Phase::kFinished,
        w->config.label, uri ? uri : ""};
    if (w->impl->app) w->impl->app->page_load(load);
  }

  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer p) {
    auto* w = static_cast<Window*>(p);
    log::error(kLog, "window {}: web content process terminated ({})", w->config.label,
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended");
    App* app = w->impl->app;
    if (!app) return;
    bool handled = false;
    for (const auto& plugin : app->plugins()) handled |= bool(plugin.on_web_content_terminated);
    std::string label = w->config.label;
    app->web_content_terminated(label);
    // Without a recovery hook, a blank window would stay blank.
    if (!handled && w->impl->find(label)) webkit_web_view_reload(view);
  }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer) {
    bool allow = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      // Audio input only (the auto-sampler); never the camera.
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      allow = webkit_user_media_permission_is_for_audio_device(media) &&
              !webkit_user_media_permission_is_for_video_device(media);
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ||
               WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
      allow = true;
    }
    if (allow)
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }

  static void on_page_close(WebKitWebView*, gpointer p) {
    auto* w = static_cast<Window*>(p);
    w->impl->request_close(w->config.label);
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer p) {
    auto* w = static_cast<Window*>(p);
    w->impl->request_close(w->config.label);
    return TRUE;  // the close guard decides
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer p) {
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

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
    auto* w = static_cast<Window*>(p);
    w->geometry.state_changed(event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED,
                              event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer p) {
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
};

// ---- GtkHost ----------------------------------------------------------------------------------

GtkHost::GtkHost(MainThread& main_thread, const AssetService& assets, HostBackends backends)
    : impl_(std::make_unique<Impl>(*this, main_thread, assets, std::move(backends))) {}

GtkHost::~GtkHost() {
  // run() has let go of the App; nothing here may reach it any more.
  impl_->app = nullptr;
  impl_->exiting = true;
  impl_->alive.reset();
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
  impl_->product_name = ctx.identity().product_name;
  impl_->state_file = ctx.folders().data / kWindowStateFile;
  impl_->load_states();
  impl_->open_web_engine(ctx.folders());
  impl_->tray = impl_->backends.tray
                    ? impl_->backends.tray(ctx.identity(), ctx.folders())
                    : appindicator_tray(ctx.identity().bundle_id, ctx.folders().cache / "tray");
  Impl* impl = impl_.get();
  impl_->sink_id = ctx.events().add_sink(
      [impl](const std::string& window, const std::string& name, const Json& payload) {
        impl->queue_event(window, name, payload);
      });
}

bool GtkHost::create_window(const WindowConfig& config) {
  return impl_->create_window(config);
}

void GtkHost::quit(int code) {
  if (impl_->exiting) return;
  impl_->exiting = true;
  impl_->exit_code = code;
  if (impl_->app) impl_->app->run_event({RunEvent::Kind::kExitRequested, ""});
  if (impl_->loop_running) gtk_main_quit();
}

int GtkHost::run() {
  if (!impl_->exiting) {
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
  }
  if (impl_->app) impl_->app->run_event({RunEvent::Kind::kExit, ""});
  for (const auto& [label, w] : impl_->windows) impl_->capture_state(*w);
  impl_->save_states();
  std::vector<std::string> labels;
  for (const auto& [label, w] : impl_->windows) labels.push_back(label);
  for (const auto& label : labels)
    if (auto* w = impl_->find(label)) gtk_widget_destroy(w->window);
  if (impl_->app) impl_->app->context().events().remove_sink(impl_->sink_id);
  impl_->app = nullptr;
  // Let WebKit and the deferred window releases finish their last tasks.
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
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
  for (auto& [label, w] : impl_->windows) impl_->install_menubar(*w);
  return true;
}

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
  auto answer = impl_->track_dialog<bool>(std::move(done), false);
  impl_->main.post([impl, token, dialog = std::move(dialog), done = std::move(answer)]() mutable {
    if (token.expired()) return;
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

WebKitWebView* GtkHost::webview(const std::string& label) const {
  auto* w = impl_->find(label);
  return w ? w->view : nullptr;
}

GtkWindow* GtkHost::gtk_window(const std::string& label) const {
  auto* w = impl_->find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

}  // namespace kestrin::gtk
