/*
 * Shows tray icons through AppIndicator, which takes a picture as a file path, so icon bytes are
 * first decoded and rewritten as PNG files in one folder. A map keyed by tray id holds each tray's
 * configuration, indicator and current picture path; creating a tray fills an entry, and later
 * menu or icon changes look it up and answer false for an unknown id. Creation and later changes
 * share the same two helpers, one writing the picture and one building the menu.
 */
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "platform/core/log.h"
#include "platform/gtk/gtk_util.h"
#include "platform/gtk/ico.h"
#include "platform/gtk/menus.h"
#include "platform/gtk/tray.h"

namespace kestrin::gtk {
namespace {

// Decodes ICO or PNG bytes and writes them as a PNG file; false when they do not decode.
bool write_png(const Bytes& icon, const std::filesystem::path& path) {
  std::span<const std::uint8_t> picture = icon;
  // When the ICO yields a PNG image, that image alone goes to the loader, since GdkPixbuf's own
  // ICO reader refuses it. Other input keeps its original bytes.
  if (auto png = largest_png_in_ico(icon); !png.empty()) picture = png;
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  // Closing belongs to the check: it tells the loader that no more bytes come, so a picture cut
  // short can still fail here.
  if (!gdk_pixbuf_loader_write(loader.get(), picture.data(), picture.size(), &error) ||
      !gdk_pixbuf_loader_close(loader.get(), &error)) {
    log::warn("kestrin::gtk", "tray icon does not decode: {}", error ? error->message : "?");
    g_clear_error(&error);
    return false;
  }
  // The loader owns this pixbuf, so it is not unreferenced here and the loader must outlive the
  // save.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf || !gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) {
    log::warn("kestrin::gtk", "tray icon not written: {}", error ? error->message : "no image");
    g_clear_error(&error);
    return false;
  }
  return true;
}

class AppIndicatorTray final : public TrayBackend {
 public:
  AppIndicatorTray(std::string app_id, std::filesystem::path folder)
      : app_id_(std::move(app_id)), folder_(std::move(folder)) {}

  // Removal uses the error_code overload so that a file already gone cannot throw out of the
  // destructor.
  ~AppIndicatorTray() override {
    for (auto& [id, t] : trays_) {
      g_object_unref(t.indicator);
      std::error_code ec;
      std::filesystem::remove(t.icon_path, ec);
    }
  }

  // A duplicate id is refused. The picture is written before the indicator is made, so bytes that
  // do not decode leave neither an indicator nor a map entry.
  bool create(TrayConfig config) override {
    if (trays_.contains(config.id)) return false;
    Tray t;
    t.config = std::move(config);
    if (!write_icon(t, t.config.icon)) return false;
    std::string name = app_id_ + "-" + t.config.id;
    t.indicator = app_indicator_new(name.c_str(), t.icon_path.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(t.indicator, t.config.tooltip.c_str());
    app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The key is its own copy because the next statement moves from t.
    std::string id = t.config.id;
    auto& stored = trays_[id] = std::move(t);
    install_menu(stored);
    return true;
  }

  bool has(const std::string& id) const override { return trays_.contains(id); }

  bool set_menu(const std::string& id, std::optional<Menu> menu) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return false;
    // The on_menu handler given at creation stays in the configuration, so a replacement menu
    // reports to the same one. An empty optional installs an empty menu.
    it->second.config.menu = std::move(menu);
    install_menu(it->second);
    return true;
  }

  bool set_icon(const std::string& id, const Bytes& icon) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return false;
    // The old path is kept until the indicator points at the new file; when writing fails, the
    // tray goes on with its old picture.
    auto old = it->second.icon_path;
    if (!write_icon(it->second, icon)) return false;
    app_indicator_set_icon_full(it->second.indicator, it->second.icon_path.c_str(),
                                it->second.config.tooltip.c_str());
    std::error_code ec;
    std::filesystem::remove(old, ec);
    return true;
  }

 private:
  // The struct does not release what it holds: the destructor of AppIndicatorTray unreferences the
  // indicator and deletes the file.
  struct Tray {
    TrayConfig config;
    AppIndicator* indicator = nullptr;
    std::filesystem::path icon_path;
    unsigned serial = 0;
  };

  // The indicator service caches by file name, so every new picture gets a new name.
  bool write_icon(Tray& t, const Bytes& icon) {
    std::error_code ec;
    // An error here is ignored because a missing folder makes the PNG write fail just after.
    std::filesystem::create_directories(folder_, ec);
    // For id "main" the first picture is main-1.png and the next main-2.png. The serial also
    // advances when writing fails.
    auto path = folder_ / (t.config.id + "-" + std::to_string(++t.serial) + ".png");
    if (!write_png(icon, path)) return false;
    t.icon_path = path;
    return true;
  }

  // An indicator without a menu is not shown by most hosts, so it always gets one.
  void install_menu(Tray& t) {
    GtkWidget* menu = gtk_menu_new();
    GtkAccelGroup* shown_only = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), shown_only);
    // The menu's own reference is dropped when the menu is destroyed, before its items are; the
    // items' accelerators still point into the group then. Ours goes with the menu's last
    // reference, after every item is gone.
    g_object_set_data_full(G_OBJECT(menu), "kestrin-accel-group", shown_only, g_object_unref);
    if (t.config.menu) {
      auto handlers = std::make_shared<MenuHandlers>();
      handlers->item = t.config.on_menu;
      fill_menu(GTK_MENU_SHELL(menu), *t.config.menu, handlers, shown_only);
    }
    // GTK 3 creates menu items hidden, so they are shown before the indicator gets the menu.
    gtk_widget_show_all(menu);
    app_indicator_set_menu(t.indicator, GTK_MENU(menu));
  }

  std::string app_id_;
  std::filesystem::path folder_;
  std::map<std::string, Tray> trays_;
};

}  // namespace

bool write_tray_png(const Bytes& icon, const std::filesystem::path& path) {
  return write_png(icon, path);
}

std::unique_ptr<TrayBackend> appindicator_tray(std::string app_id,
                                               std::filesystem::path icon_folder) {
  return std::make_unique<AppIndicatorTray>(std::move(app_id), std::move(icon_folder));
}

}  // namespace kestrin::gtk
