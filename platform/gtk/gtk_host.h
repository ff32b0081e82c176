#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/app.h"
#include "platform/core/assets.h"
#include "platform/core/host.h"
#include "platform/gtk/dialogs.h"
#include "platform/gtk/tray.h"

namespace kestrin::gtk {

// The event a page receives when its window is asked to close (close button, Host::request_close,
// window|close). A page that subscribes takes the close over: it answers `window|destroy` to
// close or `window|cancel_close` to stay open; without an answer the window closes anyway after
// kCloseAnswerTimeout.
inline constexpr std::string_view kCloseRequestedEvent = "window://close-requested";
inline constexpr std::chrono::milliseconds kCloseAnswerTimeout{5000};

// The parts a test build swaps for fakes; each left empty gets the real one.
struct HostBackends {
  std::unique_ptr<DialogBackend> dialogs;
  std::function<std::unique_ptr<TrayBackend>(const AppIdentity&, const AppFolders&)> tray;
  // Hands a URL the window will not show to the system browser.
  std::function<void(const std::string& uri)> open_externally;
  // How long a page that took a close request over has to answer (a test build may shorten it).
  std::chrono::milliseconds close_answer_timeout = kCloseAnswerTimeout;
};

// The desktop host: GTK windows with a WebKit webview each, the app's own origin served from the
// asset table, the IPC scheme into App::invoke, events into the page, menus, tray and dialogs.
// Everything runs on the main thread except where Host says otherwise (the dialogs).
class GtkHost final : public Host {
 public:
  GtkHost(MainThread& main_thread, const AssetService& assets, HostBackends backends = {});
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Once the App is built (its plugins' set-up, with the launch recovery, has run): opens the web
  // engine on its folders, reads the saved window state and starts delivering events.
  void attach(App& app);
  // Builds a window from its configuration at its saved geometry and loads its page.
  bool create_window(const WindowConfig& config);
  // Ends the loop with `code` (the first explicit code wins) after the exit-requested event.
  void quit(int code);
  // Runs the loop until quit() or the last window is gone, fires the exit event, saves the
  // window state, releases the windows and returns the exit status.
  int run();

  bool has_window(const std::string& label) const override;
  bool is_visible(const std::string& label) const override;
  bool is_minimized(const std::string& label) const;
  bool show(const std::string& label) override;
  bool hide(const std::string& label) override;
  bool focus(const std::string& label) override;
  bool unminimize(const std::string& label) override;
  bool request_close(const std::string& label) override;
  bool reload(const std::string& label) override;

  Menu default_app_menu() const override;
  bool set_app_menu(const Menu& menu,
                    std::function<void(const std::string& item_id)> on_activate) override;

  bool create_tray(TrayConfig config) override;
  bool has_tray(const std::string& id) const override;
  bool set_tray_menu(const std::string& id, std::optional<Menu> menu) override;
  bool set_tray_icon(const std::string& id, const Bytes& icon) override;

  void message(MessageDialog dialog, std::function<void(bool confirmed)> done) override;
  void pick(FileDialog dialog,
            std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override;

  // The page's answers to a close request.
  bool destroy_window(const std::string& label);
  bool cancel_close(const std::string& label);

  // For the test build's control channel.
  WebKitWebView* webview(const std::string& label) const;
  GtkWindow* gtk_window(const std::string& label) const;

 private:
  struct Impl;
  struct Window;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrin::gtk
