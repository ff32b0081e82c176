#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/host.h"

namespace kestrin::gtk {

// Ids of the platform's own menu items (MenuItem::Kind::kPredefined).
namespace predefined {
inline constexpr std::string_view kUndo = "undo";
inline constexpr std::string_view kRedo = "redo";
inline constexpr std::string_view kCut = "cut";
inline constexpr std::string_view kCopy = "copy";
inline constexpr std::string_view kPaste = "paste";
inline constexpr std::string_view kSelectAll = "select_all";
inline constexpr std::string_view kFullscreen = "fullscreen";
inline constexpr std::string_view kMinimize = "minimize";
inline constexpr std::string_view kMaximize = "maximize";
inline constexpr std::string_view kCloseWindow = "close_window";
inline constexpr std::string_view kQuit = "quit";
}  // namespace predefined

// The menu bar a window has until the application installs its own: the application submenu
// (ending in its Quit item), Edit, View and Window.
Menu default_app_menu(const std::string& product_name);

// Editing items whose keys the page must keep receiving (its own undo, its text fields): their
// accelerators are shown but never bound.
bool is_editing_action(std::string_view id);

struct MenuHandlers {
  std::function<void(const std::string& id)> item;       // plain items
  std::function<void(const MenuItem& item)> predefined;  // platform items and Quit
};

// Appends `menu` to `shell`. Accelerators are bound in `accel_group` (a window's, so they fire;
// or one attached to no window, so they are only shown).
void fill_menu(GtkMenuShell* shell, const Menu& menu, std::shared_ptr<MenuHandlers> handlers,
               GtkAccelGroup* accel_group);

}  // namespace kestrin::gtk
