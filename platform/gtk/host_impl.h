#pragma once

// The desktop host's insides, shared by the files that each hold one of its concerns:
// host_web_engine.cpp (the engine and the app's own origin), host_ipc_scheme.cpp (the bridge),
// host_event_pump.cpp (events into the pages), host_windows.cpp (building windows, menus),
// host_page_signals.cpp (what a page may open, its load and crash hooks), host_window_close.cpp
// (the close guard), host_window_geometry.cpp (size, position and the saved window state).
// Everything here runs on the main thread unless a comment says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/core/log.h"
#include "platform/gtk/bridge_rules.h"
#include "platform/gtk/close_guard.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_util.h"
#include "platform/gtk/menus.h"
#include "platform/gtk/window_state.h"

namespace kestrin::gtk {

inline constexpr std::string_view kLog = "kestrin::gtk";

// Answers a request of one of our schemes (the app's origin or the bridge).
void answer_scheme_request(WebKitURISchemeRequest* request, HttpAnswer answer);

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

  Impl(GtkHost& s, MainThread& m, const AssetService& a, HostBackends b);
  void cancel_unanswered_dialogs();
  Window* find(std::string_view label) const;
  Window* find(WebKitWebView* view) const;
  // The window dialogs and menu actions belong to: the focused one, else `main`, else any.
  Window* active() const;

  // ---- web engine: the app's own origin, the bridge and init scripts --------------------------
  void open_web_engine(const AppFolders& folders);
  void add_user_script(std::string_view source, std::string_view name);
  static void on_app_request(WebKitURISchemeRequest* request, gpointer p);

  // ---- the bridge's scheme ------------------------------------------------------------------
  struct BodyRead;
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer p);
  // Reads the body in pieces without blocking the main thread.
  static void read_more(BodyRead* read);
  void dispatch(std::unique_ptr<BodyRead> read);

  // ---- events into the pages ----------------------------------------------------------------
  void queue_event(const std::string& window, const std::string& name, const Json& payload);
  // One script per window per turn of the loop, whatever the number of events.
  void flush_events();
  static bool showing_app(const Window& w);

  // ---- windows ------------------------------------------------------------------------------
  std::vector<Rect> monitors() const;
  bool create_window(const WindowConfig& config);
  static void set_icon(GtkWindow* window, const RgbaImage& icon);
  void install_menubar(Window& w);
  void run_predefined(const MenuItem& item);
  static void on_destroy(GtkWidget*, gpointer p);

  // ---- what a page may open; its load and crash hooks ----------------------------------------
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer p);
  // window.open: never a second webview (it would have no bridge and no policy of ours).
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer p);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer);

  // ---- close --------------------------------------------------------------------------------
  bool request_close(const std::string& label);
  void arm_close_timer(Window& w, std::uint64_t ticket);
  static void disarm_close_timer(Window& w);
  void settle_delivery(const std::string& label, std::uint64_t ticket, std::optional<int> handlers);
  bool cancel_close(const std::string& label);
  bool destroy(const std::string& label);
  static void on_page_close(WebKitWebView*, gpointer p);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer p);

  // ---- geometry and the saved window state --------------------------------------------------
  void capture_state(Window& w);
  static void disarm_settle(Window& w);
  void save_states();
  void load_states();
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer p);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p);
};

}  // namespace kestrin::gtk
