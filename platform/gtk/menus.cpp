/*
 * Turns a Menu description into GTK menu items and routes their activation back to the
 * application. fill_menu() walks the tree, calling itself for submenus, and gives each item that
 * can be activated its own ItemData. on_activate() later reads that data to choose one of the
 * shared MenuHandlers. Accelerators are either bound in the window's group or merely displayed,
 * depending on the item.
 */
#include "platform/gtk/menus.h"

#include "platform/core/log.h"
#include "platform/gtk/accelerator.h"
#include "platform/gtk/gtk_util.h"

namespace kestrin::gtk {
namespace {

// Holds a copy of the item, so the Menu passed to fill_menu() may go away first, and shares the
// handlers with the other items.
struct ItemData {
  MenuItem item;
  std::shared_ptr<MenuHandlers> handlers;
};

// Plain items are reported by id. Predefined ones are passed whole, since the receiver needs the
// kind to recognise Quit. A handler that is not set is skipped, because calling an empty
// std::function throws.
void on_activate(GtkMenuItem*, gpointer p) {
  auto* d = static_cast<ItemData*>(p);
  if (d->item.kind == MenuItem::Kind::kItem) {
    if (d->handlers->item) d->handlers->item(d->item.id);
  } else if (d->handlers->predefined) {
    d->handlers->predefined(d->item);
  }
}

MenuItem predefined_item(std::string_view id, std::string label, std::string accelerator = "") {
  MenuItem m = MenuItem::item(std::string(id), std::move(label), std::move(accelerator));
  m.kind = MenuItem::Kind::kPredefined;
  return m;
}

// An accelerator that cannot be understood costs the item only its shortcut; the item itself still
// works.
void add_accelerator(GtkWidget* widget, const MenuItem& item, GtkAccelGroup* group) {
  if (item.accelerator.empty()) return;
  auto accel = gtk_accelerator(item.accelerator);
  if (!accel) {
    log::warn("kestrin::gtk", "menu item `{}`: unknown accelerator `{}`", item.id,
              item.accelerator);
    return;
  }
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accel->c_str(), &key, &mods);
  // GTK reports a string it cannot parse as key 0.
  if (key == 0) return;
  // Both kind and id count: the predefined Copy item only shows Ctrl+C, leaving the key to the
  // page, while a plain item whose id happens to be "copy" is bound.
  bool bind = group && !(item.kind == MenuItem::Kind::kPredefined && is_editing_action(item.id));
  if (bind) {
    gtk_widget_add_accelerator(widget, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
  } else if (auto* label = gtk_bin_get_child(GTK_BIN(widget)); GTK_IS_ACCEL_LABEL(label)) {
    // Draws the shortcut beside the label without making the key do anything.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
  }
}

}  // namespace

bool is_editing_action(std::string_view id) {
  using namespace predefined;
  return id == kUndo || id == kRedo || id == kCut || id == kCopy || id == kPaste ||
         id == kSelectAll;
}

Menu default_app_menu(const std::string& product_name) {
  using namespace predefined;
  MenuItem quit = predefined_item(kQuit, "Quit " + product_name, "CmdOrCtrl+Q");
  // Quit has a kind of its own, so run_predefined() handles it before it requires an active
  // window.
  quit.kind = MenuItem::Kind::kPredefinedQuit;
  return {
      MenuItem::submenu(product_name, {quit}),
      MenuItem::submenu("Edit",
                        {
                            predefined_item(kUndo, "Undo", "CmdOrCtrl+Z"),
                            predefined_item(kRedo, "Redo", "CmdOrCtrl+Shift+Z"),
                            MenuItem::separator(),
                            predefined_item(kCut, "Cut", "CmdOrCtrl+X"),
                            predefined_item(kCopy, "Copy", "CmdOrCtrl+C"),
                            predefined_item(kPaste, "Paste", "CmdOrCtrl+V"),
                            predefined_item(kSelectAll, "Select All", "CmdOrCtrl+A"),
                        }),
      MenuItem::submenu("View", {predefined_item(kFullscreen, "Toggle Full Screen", "F11")}),
      MenuItem::submenu("Window",
                        {
                            predefined_item(kMinimize, "Minimize"),
                            predefined_item(kMaximize, "Maximize"),
                            MenuItem::separator(),
                            predefined_item(kCloseWindow, "Close Window", "CmdOrCtrl+W"),
                        }),
  };
}

void fill_menu(GtkMenuShell* shell, const Menu& menu, std::shared_ptr<MenuHandlers> handlers,
               GtkAccelGroup* accel_group) {
  for (const auto& item : menu) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::kSeparator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::kSubmenu: {
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        // Submenus get the same group as the bar, so their shortcuts belong to the same window.
        if (accel_group) gtk_menu_set_accel_group(GTK_MENU(sub), accel_group);
        fill_menu(GTK_MENU_SHELL(sub), item.children, handlers, accel_group);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        break;
      }
      case MenuItem::Kind::kItem:
      case MenuItem::Kind::kPredefined:
      // These three kinds are built alike; they part ways in on_activate() and add_accelerator().
      case MenuItem::Kind::kPredefinedQuit: {
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        auto* data = attach(widget, "kestrin-menu-item", new ItemData{item, handlers});
        g_signal_connect(widget, "activate", G_CALLBACK(on_activate), data);
        add_accelerator(widget, item, accel_group);
        break;
      }
    }
    // Applies to separators and submenus too, so a disabled submenu cannot be opened.
    gtk_widget_set_sensitive(widget, item.enabled);
    gtk_widget_show(widget);
    gtk_menu_shell_append(shell, widget);
  }
}

}  // namespace kestrin::gtk
