/*
 * Converts window states to and from JSON, tracks a window's normal geometry, and decides how a
 * window opens. Loading passes the file's text to the parser, and a parsed state can then be given
 * to place_window, which checks it against the configured minimum and the current monitors. The
 * tracker keeps the same kind of state up to date from window events, and it needs settle called
 * after each turn's events for new geometry to count.
 */
#include "platform/gtk/window_state.h"

#include <algorithm>

#include "platform/core/fs/durable.h"
#include "platform/core/json.h"
#include "platform/core/log.h"

namespace kestrin::gtk {
namespace {

// Beyond what X11 coordinates hold: a value out there is damage, not a window.
constexpr std::int64_t kMaxCoordinate = 32767;

// A missing key, a fraction such as 10.5 and a value outside lo to 32767 all give nullopt. The
// range is checked in 64 bits, before the cast to int.
std::optional<int> read_int(const Json& record, const char* key, std::int64_t lo) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<std::int64_t>();
  if (v < lo || v > kMaxCoordinate) return std::nullopt;
  return static_cast<int>(v);
}

// Leaves out untouched when the key is missing or not a boolean, so the caller's default stands.
void read_bool(const Json& record, const char* key, bool& out) {
  auto it = record.find(key);
  if (it != record.end() && it->is_boolean()) out = it->get<bool>();
}

// How many pixels of [a, a+al) and [b, b+bl) overlap.
int overlap(int a, int al, int b, int bl) {
  // A window at x 1850, 1200 wide, on a monitor spanning 0 to 1920 gives min(3050, 1920) -
  // max(1850, 0) = 70. A gap comes out negative and is raised to 0.
  return std::max(0, std::min(a + al, b + bl) - std::max(a, b));
}

}  // namespace

void GeometryTracker::configured(Size size, Point position) {
  // While maximised or full screen, reported geometry is not the normal one and is dropped. In
  // normal state the last valid report of a turn wins.
  if (state_.maximized || state_.fullscreen || size.width <= 0 || size.height <= 0) return;
  candidate_ = std::pair{size, position};
}

void GeometryTracker::state_changed(bool maximized, bool fullscreen) {
  // Compares with the old flags, so it must run before they are overwritten. If 1920x1050 arrives
  // and then the maximise, that candidate goes and the earlier 1300x800 stays.
  if ((maximized && !state_.maximized) || (fullscreen && !state_.fullscreen)) candidate_.reset();
  state_.maximized = maximized;
  state_.fullscreen = fullscreen;
}

void GeometryTracker::settle() {
  // The flags are tested again because the mutable state() lets a caller set them without
  // state_changed.
  if (candidate_ && !state_.maximized && !state_.fullscreen) {
    state_.size = candidate_->first;
    state_.position = candidate_->second;
  }
  candidate_.reset();
}

WindowStates parse_window_states(std::string_view text) {
  WindowStates out;
  // The false argument turns exceptions off: malformed or empty text gives a discarded value
  // instead.
  auto doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  for (const auto& [label, record] : doc.items()) {
    if (!record.is_object()) continue;
    WindowState s;
    // Width and height count only as a pair, as do x and y: 1300 by 99999 gives no size, yet a
    // valid position in the same record is kept.
    auto w = read_int(record, "width", 1), h = read_int(record, "height", 1);
    if (w && h) s.size = Size{*w, *h};
    auto x = read_int(record, "x", -kMaxCoordinate), y = read_int(record, "y", -kMaxCoordinate);
    if (x && y) s.position = Point{*x, *y};
    read_bool(record, "maximized", s.maximized);
    read_bool(record, "fullscreen", s.fullscreen);
    read_bool(record, "decorated", s.decorated);
    read_bool(record, "visible", s.visible);
    out.emplace(label, s);
  }
  return out;
}

WindowStates load_window_states(const std::filesystem::path& file) {
  // The page may write in this folder: a link or a runaway file there is ignored, never followed
  // or read whole.
  auto text = fs::read_small_file(*fs::posix_fs(), file, kMaxWindowStateBytes);
  if (!text) {
    // A missing file is normal on a first launch, so it is not logged.
    if (!text.error().not_found())
      log::warn("kestrin::gtk", "window state in {} ignored: {}", file.string(),
                text.error().text());
    return {};
  }
  return parse_window_states(*text);
}

// The default flags, 0x37, lack 0x08, so visibility is left out. An unset size or position writes
// no keys and therefore reads back as unset.
std::string serialize_window_states(const WindowStates& states, unsigned flags) {
  Json doc = Json::object();
  for (const auto& [label, s] : states) {
    Json r = Json::object();
    if ((flags & kStateSize) && s.size) {
      r["width"] = s.size->width;
      r["height"] = s.size->height;
    }
    if ((flags & kStatePosition) && s.position) {
      r["x"] = s.position->x;
      r["y"] = s.position->y;
    }
    if (flags & kStateMaximized) r["maximized"] = s.maximized;
    if (flags & kStateVisible) r["visible"] = s.visible;
    if (flags & kStateDecorations) r["decorated"] = s.decorated;
    if (flags & kStateFullscreen) r["fullscreen"] = s.fullscreen;
    doc[label] = std::move(r);
  }
  return doc.dump(2) + "\n";
}

Placement place_window(const WindowConfig& config, const std::optional<WindowState>& saved,
                       const std::vector<Rect>& monitors) {
  // A title bar's worth must be on screen, or the user could not move the window back.
  constexpr int kGrabWidth = 100, kGrabHeight = 50;
  Placement p;
  p.size = Size{config.width, config.height};
  if (saved && saved->size) p.size = *saved->size;
  // The minimum applies to configured and saved sizes alike: a default of 800x600 with a minimum
  // of 1200x700 opens at 1200x700.
  p.size.width = std::max(p.size.width, config.min_width);
  p.size.height = std::max(p.size.height, config.min_height);
  if (!saved) return p;
  p.maximized = saved->maximized;
  p.fullscreen = saved->fullscreen;
  p.decorated = saved->decorated;
  if (saved->position) {
    const Point at = *saved->position;
    // A window smaller than the grab area needs only its own size on screen; otherwise it could
    // never qualify.
    int need_w = std::min(kGrabWidth, p.size.width), need_h = std::min(kGrabHeight, p.size.height);
    for (const auto& m : monitors) {
      // Both overlaps must be met on one monitor. On 1920x1080, a 1200x700 window at (1800, 1000)
      // shows 120 by 80 and keeps its position; at (1850, 100) only 70 columns show, so the
      // position stays unset.
      if (overlap(at.x, p.size.width, m.x, m.width) >= need_w &&
          overlap(at.y, p.size.height, m.y, m.height) >= need_h) {
        p.position = at;
        break;
      }
    }
  }
  return p;
}

}  // namespace kestrin::gtk
