#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/testing/build_paths.h"
#include "platform/gtk/tray.h"

namespace kestrin::gtk {
namespace {
namespace fs = std::filesystem;

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The program's own tray pictures hold PNG-compressed images, which GdkPixbuf's ICO reader
// refuses: without the tray's own reading there would be no tray at all.
TEST(TrayIcon, TheProgramsTrayPicturesBecomePngFiles) {
  auto dir = fs::temp_directory_path() / ("kestrin-tray-icon-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* name : {"tray-main.ico", "tray-alternate.ico"}) {
    Bytes icon = read_all(kestrin::testing::beside_program(KESTRIN_TRAY_ICONS) / name);
    ASSERT_FALSE(icon.empty()) << name;
    auto out = dir / (std::string(name) + ".png");
    ASSERT_TRUE(write_tray_png(icon, out)) << name;
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(out.c_str(), &error);
    ASSERT_NE(picture, nullptr) << (error ? error->message : "?");
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 256) << name;
    g_object_unref(picture);
  }
  // Bytes that are no picture are refused, not written.
  EXPECT_FALSE(write_tray_png(Bytes{1, 2, 3}, dir / "nothing.png"));
  EXPECT_FALSE(fs::exists(dir / "nothing.png"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrin::gtk
