#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/host.h"

namespace kestrin::gtk {

// Tray icons. Every call on the main thread; menu and icon handlers run there too.
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual bool create(TrayConfig config) = 0;
  virtual bool has(const std::string& id) const = 0;
  virtual bool set_menu(const std::string& id, std::optional<Menu> menu) = 0;
  virtual bool set_icon(const std::string& id, const Bytes& icon) = 0;
};

// Ayatana AppIndicator (StatusNotifierItem). The indicator reports no clicks on the icon itself:
// a click opens the menu, so TrayConfig::on_icon never fires and menu_on_left_click cannot be
// honoured. Icons are written as PNG files into `icon_folder` for the indicator service to read.
std::unique_ptr<TrayBackend> appindicator_tray(std::string app_id,
                                               std::filesystem::path icon_folder);
// Decodes ICO or PNG bytes and writes them as a PNG file; false when they do not decode.
bool write_tray_png(const Bytes& icon, const std::filesystem::path& path);

}  // namespace kestrin::gtk
