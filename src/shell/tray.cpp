/*
 * Builds the tray icon and its menu, replaces the Quit item of the app menu, and carries out what
 * the user picks in either. The host calls back with an item id or an icon event; the handlers
 * tell listeners first and then act on window `main` or the tray picture. Both Quit items end in
 * quit(), which prefers closing the window to exiting. The current picture lives in TrayState,
 * which must be registered separately for the swap to work.
 */
#include "src/shell/tray.h"

#include <cstdio>

#include "platform/core/json.h"

extern "C" {
// Start and end of each embedded icon. Declared as arrays, the names stand for addresses, so the
// two together give the range without a stored length.
extern const unsigned char kestrin_tray_main_ico[];
extern const unsigned char kestrin_tray_main_ico_end[];
extern const unsigned char kestrin_tray_alternate_ico[];
extern const unsigned char kestrin_tray_alternate_ico_end[];
}

namespace kestrin::shell {
namespace {

const std::string kWindow(kMainWindow);
const std::string kTray(kTrayId);

Bytes to_bytes(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

void emit_tray_event(AppContext& ctx, std::string_view name, std::string_view message) {
  // Emitted through window `main`, so only while it exists; every listener receives it.
  if (!ctx.host().has_window(kWindow)) return;
  Json payload = Json::object();
  payload["message"] = std::string(message);
  ctx.events().emit(std::string(name), payload);
}

void print_line(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  // Flushed at once, so the line isn't held back when stdout is a pipe or a file.
  std::fflush(stdout);
}

}  // namespace

// The span points at data built into the program and owns nothing; callers that need to keep or
// change the bytes copy them with to_bytes.
std::span<const std::uint8_t> main_tray_icon() {
  return {kestrin_tray_main_ico, kestrin_tray_main_ico_end};
}

std::span<const std::uint8_t> alternate_tray_icon() {
  return {kestrin_tray_alternate_ico, kestrin_tray_alternate_ico_end};
}

// The language is not used, so each call returns the same English menu. The ids are the contract
// with on_tray_menu_item: changing one here alone leaves an item that is reported but does
// nothing.
Menu create_tray_menu(std::string_view /*lang*/) {
  return Menu{
      MenuItem::submenu("Sub Menu!",
                        {MenuItem::item("bf-sep", "Before Separator"), MenuItem::separator(),
                         MenuItem::item("af-sep", "After Separator")}),
      MenuItem::item("toggle-visibility", "Hide Window", "Ctrl+Shift+T"),
      MenuItem::item("quit", "Quit", "Ctrl+Q"),
      MenuItem::item("toggle-tray-icon", "Toggle the tray icon"),
  };
}

bool create_tray(AppContext& ctx) {
  TrayConfig config;
  config.id = kTray;
  config.icon = to_bytes(main_tray_icon());
  config.tooltip = "App Tooltip";
  config.menu = create_tray_menu("en");
  config.menu_on_left_click = false;
  // Both callbacks keep a reference to the context, so it must outlive the tray.
  config.on_menu = [&ctx](const std::string& id) { on_tray_menu_item(ctx, id); };
  config.on_icon = [&ctx](TrayIconEvent event) { on_tray_icon_event(ctx, event); };
  return ctx.host().create_tray(std::move(config));
}

void on_tray_menu_item(AppContext& ctx, const std::string& id) {
  // Sent before any action and for every id, so listeners also hear of items that have no branch
  // below, such as "bf-sep".
  emit_tray_event(ctx, "systemTray", id);
  Host& host = ctx.host();
  if (id == "toggle-visibility") {
    if (host.has_window(kWindow)) {
      if (host.is_visible(kWindow)) {
        host.hide(kWindow);
      } else {
        host.show(kWindow);
      }
    }
  } else if (id == "toggle-tray-icon") {
    auto state = ctx.try_state<TrayState>();
    if (!state) return;
    // Held from reading the picture until the new one is noted, so two clicks at once can't both
    // start from the same picture and leave the state out of step with the icon.
    std::lock_guard lock(state->mu);
    switch (state->picture) {
      case TrayState::Picture::kMain:
        host.set_tray_icon(kTray, to_bytes(alternate_tray_icon()));
        state->picture = TrayState::Picture::kAlternate;
        break;
      case TrayState::Picture::kAlternate:
        host.set_tray_icon(kTray, to_bytes(main_tray_icon()));
        state->picture = TrayState::Picture::kMain;
        break;
      case TrayState::Picture::kUnchanged:
        break;
    }
  } else if (id == "quit") {
    quit(ctx);
  }
}

void on_tray_icon_event(AppContext& ctx, TrayIconEvent event) {
  switch (event) {
    case TrayIconEvent::kLeftClick:
      if (ctx.host().has_window(kWindow)) {
        emit_tray_event(ctx, "system-tray", "left-click");
        ctx.host().show(kWindow);
        ctx.host().focus(kWindow);
      }
      print_line("system tray received a left click");
      break;
    case TrayIconEvent::kRightClick:
      print_line("system tray received a right click");
      break;
    case TrayIconEvent::kDoubleClick:
      print_line("system tray received a double click");
      break;
    case TrayIconEvent::kOther:
      break;
  }
}

// Replaces the last item of the first submenu when it is a predefined one whose label starts with
// "Quit". Returns false when the menu doesn't have that shape, true once the new menu is set, and
// an error only when the host refuses it.
std::expected<bool, std::string> install_app_menu(AppContext& ctx) {
  Menu menu = ctx.host().default_app_menu();
  if (menu.empty() || menu.front().kind != MenuItem::Kind::kSubmenu) return false;
  auto& app_items = menu.front().children;
  if (app_items.empty()) return false;
  const MenuItem& last = app_items.back();
  bool predefined =
      last.kind == MenuItem::Kind::kPredefined || last.kind == MenuItem::Kind::kPredefinedQuit;
  if (!predefined || !last.label.starts_with("Quit")) return false;
  // The reference `last` is invalid from here on, so all checks on it come before. The new item
  // keeps the old place; with the product name Kestrin it reads "Quit Kestrin".
  app_items.pop_back();
  app_items.push_back(
      MenuItem::item("app-quit", "Quit " + ctx.identity().product_name, "CmdOrCtrl+Q"));
  bool installed = ctx.host().set_app_menu(menu, [&ctx](const std::string& id) {
    if (id == "app-quit") quit(ctx);
  });
  if (!installed) return std::unexpected(std::string("the window system refused the menu"));
  return true;
}

// Restores, shows and focuses the window before asking it to close, so it is in front when the
// request arrives. The result is the host's answer to the request; on false, quit() exits instead.
bool close_for_quit(AppContext& ctx, std::string_view window) {
  std::string label(window);
  Host& host = ctx.host();
  host.unminimize(label);
  host.show(label);
  host.focus(label);
  return host.request_close(label);
}

void quit(AppContext& ctx) {
  // Returns without exiting once the close request is accepted. A missing window skips the request
  // altogether and goes straight to exit code 0.
  if (ctx.host().has_window(kWindow) && close_for_quit(ctx, kMainWindow)) return;
  ctx.exit(0);
}

}  // namespace kestrin::shell
