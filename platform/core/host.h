#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/response.h"

namespace kestrin {

struct MenuItem {
  enum class Kind {
    kItem,
    kSeparator,
    kSubmenu,
    kPredefined,  // a platform item (Copy, Paste, Hide …); `label` is its text
    kPredefinedQuit,
  };
  Kind kind = Kind::kItem;
  std::string id;
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+Q", "Ctrl+Shift+T"; empty for none
  bool enabled = true;
  std::vector<MenuItem> children;  // for kSubmenu

  static MenuItem item(std::string id, std::string label, std::string accelerator = "") {
    return {Kind::kItem, std::move(id), std::move(label), std::move(accelerator), true, {}};
  }
  static MenuItem separator() { return {Kind::kSeparator, "", "", "", true, {}}; }
  static MenuItem submenu(std::string label, std::vector<MenuItem> children, std::string id = "") {
    return {Kind::kSubmenu, std::move(id), std::move(label), "", true, std::move(children)};
  }
};
using Menu = std::vector<MenuItem>;

enum class TrayIconEvent { kLeftClick, kRightClick, kDoubleClick, kOther };

struct TrayConfig {
  std::string id;
  Bytes icon;  // ICO or PNG bytes
  std::string tooltip;
  std::optional<Menu> menu;
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(TrayIconEvent)> on_icon;
};

struct MessageDialog {
  enum class Kind { kInfo, kWarning, kError };
  Kind kind = Kind::kInfo;
  std::string title;
  std::string message;
  std::string ok_label = "OK";
  std::optional<std::string> cancel_label;  // two buttons when set
};

struct FileDialog {
  enum class Mode { kOpenFile, kOpenFiles, kOpenFolder, kSave };
  Mode mode = Mode::kOpenFile;
  std::string title;
  std::optional<std::filesystem::path> default_path;
  // Filters: a name and extensions without dots.
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4 bytes, straight alpha
};

// A window of the application's configuration (the generated context holds the values); the
// host builds each on the first ready event.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // an asset key, or the development server's URL
  std::string title;
  int width = 800;  // default inner size, logical pixels
  int height = 600;
  int min_width = 0;  // the minimum wins over the default
  int min_height = 0;
  std::array<std::uint8_t, 4> background{0, 0, 0, 255};  // RGBA, shown until the page paints
  bool devtools = false;                                 // development builds only
  RgbaImage icon;  // the window's icon (the context's default window icon); none when empty
};

// The window system as plugins see it: windows, menus, the tray and dialogs. The GTK host
// implements it; the headless host and tests use FakeHost. Every call is made on the main
// thread except the dialogs, which may be asked from any thread and answer through their
// callback (on the main thread) without blocking it.
class Host {
 public:
  virtual ~Host() = default;

  // Windows, by label. Calls on a missing window return false.
  virtual bool has_window(const std::string& label) const = 0;
  virtual bool is_visible(const std::string& label) const = 0;
  virtual bool show(const std::string& label) = 0;
  virtual bool hide(const std::string& label) = 0;
  virtual bool focus(const std::string& label) = 0;
  virtual bool unminimize(const std::string& label) = 0;
  // Asks the window to close the way its close button does (the page may take it over).
  virtual bool request_close(const std::string& label) = 0;
  virtual bool reload(const std::string& label) = 0;

  // The platform's default application menu; `set_app_menu` installs a menu and its handler.
  virtual Menu default_app_menu() const = 0;
  virtual bool set_app_menu(const Menu& menu,
                            std::function<void(const std::string& item_id)> on_activate) = 0;

  virtual bool create_tray(TrayConfig config) = 0;
  virtual bool has_tray(const std::string& id) const = 0;
  virtual bool set_tray_menu(const std::string& id, std::optional<Menu> menu) = 0;
  virtual bool set_tray_icon(const std::string& id, const Bytes& icon) = 0;

  virtual void message(MessageDialog dialog, std::function<void(bool confirmed)> done) = 0;
  // nullopt when cancelled.
  virtual void pick(
      FileDialog dialog,
      std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) = 0;
};

}  // namespace kestrin
