#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/app_context.h"
#include "platform/core/host.h"

namespace kestrin::shell {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kMainWindow = "main";

// The two tray pictures (ICO files of six PNG images), compiled into the program.
std::span<const std::uint8_t> main_tray_icon();
std::span<const std::uint8_t> alternate_tray_icon();

// Which tray picture is shown; swapped only by the toggle item, under the mutex.
struct TrayState {
  enum class Picture : std::uint8_t { kMain = 0, kUnchanged = 1, kAlternate = 2 };
  std::mutex mu;
  Picture picture = Picture::kMain;
};

// The tray menu. The language is accepted and not used: the labels are always English.
Menu create_tray_menu(std::string_view lang);

// Builds tray icon `main` (main picture, menu in "en", tooltip, handlers); false when the host
// could not.
bool create_tray(AppContext& ctx);

// Handlers the tray calls on the main thread.
void on_tray_menu_item(AppContext& ctx, const std::string& id);
void on_tray_icon_event(AppContext& ctx, TrayIconEvent event);

// Replaces the trailing Quit item of the platform's application menu with `app-quit` and installs
// the menu with its handler. A default menu of another shape is left alone (answers false); an
// error installing it is answered as its text.
std::expected<bool, std::string> install_app_menu(AppContext& ctx);

// Brings the window back (un-minimise, show, focus; their failures ignored) and asks it to close;
// true when the close request was accepted.
bool close_for_quit(AppContext& ctx, std::string_view window);
// Both quit items: close window `main` so its own closing runs first; without the window, or
// when the close request fails, exit with status 0.
void quit(AppContext& ctx);

}  // namespace kestrin::shell
