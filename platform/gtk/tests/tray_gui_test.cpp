// The real tray backend (Ayatana AppIndicator) under a display, on a private session bus,
// through install, replace and destroy: no GLib warning or critical may be printed. A menu torn
// down in the wrong order prints "instance with invalid (NULL) class pointer"; under the asan
// preset, ASan stops at the use after free itself.
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/gtk/tests/real_backends.h"
#include "platform/gtk/tray.h"

namespace kestrin::gtk {
namespace {
namespace fs = std::filesystem;
using RealTray = testing::RealBackends;

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void pump() {
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

Menu tray_menu(int round) {
  return {MenuItem::item("show", "Show Kestrin " + std::to_string(round), "Ctrl+Shift+K"),
          MenuItem::separator(),
          MenuItem::submenu("More", {MenuItem::item("about", "About", "F1"),
                                     MenuItem::item("logs", "Open Logs", "Ctrl+L")}),
          MenuItem::item("quit", "Quit", "Ctrl+Q")};
}

TEST_F(RealTray, IsInstalledReplacedAndDestroyedCleanly) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  char tmpl[] = "/tmp/kestrin-tray-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const fs::path folder = tmpl;
  {
    auto tray = appindicator_tray("app.kestrin.test", folder);
    TrayConfig config;
    config.id = "main";
    config.icon = read_all(fs::path(KESTRIN_TRAY_ICONS) / "tray-main.ico");
    config.tooltip = "Kestrin";
    config.menu = tray_menu(0);
    ASSERT_TRUE(tray->create(config));
    pump();
    for (int round = 1; round <= 3; ++round) {
      ASSERT_TRUE(tray->set_menu("main", tray_menu(round)));
      pump();
    }
    ASSERT_TRUE(
        tray->set_icon("main", read_all(fs::path(KESTRIN_TRAY_ICONS) / "tray-alternate.ico")));
    ASSERT_TRUE(tray->set_menu("main", std::nullopt));
    pump();
  }
  pump();
  fs::remove_all(folder);
  EXPECT_TRUE(complaints().empty()) << joined(complaints());
}

}  // namespace
}  // namespace kestrin::gtk
