#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/host.h"

// Window geometry kept from one run to the next (`.window-state.json` in the app data folder).
namespace kestrin::gtk {

enum WindowStateFlag : unsigned {
  kStateSize = 0x01,
  kStatePosition = 0x02,
  kStateMaximized = 0x04,
  kStateVisible = 0x08,
  kStateDecorations = 0x10,
  kStateFullscreen = 0x20,
};
// Everything but visibility: a window always comes back shown.
inline constexpr unsigned kSavedStateFlags = 0x37;
inline constexpr std::string_view kWindowStateFile = ".window-state.json";
// A few windows' records take a few hundred bytes; anything past this is not ours.
inline constexpr std::uint64_t kMaxWindowStateBytes = 65536;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};
struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct WindowState {
  std::optional<Size> size;  // inner size while neither maximised nor full screen
  std::optional<Point> position;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool visible = true;
  bool operator==(const WindowState&) const = default;
};
using WindowStates = std::map<std::string, WindowState, std::less<>>;

// Follows a window's normal geometry (neither maximised nor full screen) through its configure
// and state events. A window system may report a maximise's new size before its state change
// (Wayland always does), so a reported geometry is only a candidate until the events of that
// turn have all arrived (`settle`): one followed by a switch to maximised or full screen is
// dropped, and the maximised size is never saved as the normal one.
class GeometryTracker {
 public:
  explicit GeometryTracker(WindowState initial = {}) : state_(std::move(initial)) {}
  // The window's size and position as a configure event reports them.
  void configured(Size size, Point position);
  void state_changed(bool maximized, bool fullscreen);
  // Takes the last candidate as the normal geometry when the window is still in normal state.
  void settle();
  const WindowState& state() const { return state_; }
  WindowState& state() { return state_; }

 private:
  WindowState state_;
  std::optional<std::pair<Size, Point>> candidate_;
};

// Reads the file's text. A malformed file yields nothing and a malformed field is skipped, so the
// window opens as configured rather than at a nonsense size.
WindowStates parse_window_states(std::string_view text);
// Reads the window state file as the host does at start, before any page: never through a link
// at its name, only a regular file, at most kMaxWindowStateBytes. Anything else is ignored (and
// said in the log): the windows open as configured.
WindowStates load_window_states(const std::filesystem::path& file);
// Writes the fields that `flags` selects, pretty-printed.
std::string serialize_window_states(const WindowStates& states, unsigned flags = kSavedStateFlags);

// Where and how a window opens: the saved size (never below the minimum), the saved position
// only while enough of the window lands on a monitor to grab it, and always visible.
struct Placement {
  Size size;
  std::optional<Point> position;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
};
Placement place_window(const WindowConfig& config, const std::optional<WindowState>& saved,
                       const std::vector<Rect>& monitors);

}  // namespace kestrin::gtk
