#pragma once

// What the GUI tests of the real backends share: a display, a session bus of the test's own (the
// tray registers there; without one the indicator library complains on every start, which is
// not what these tests look for) and the GLib warnings and criticals this process prints.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::gtk::testing {

class RealBackends : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_log_set_writer_func(record, nullptr, nullptr);
    const char* display = std::getenv("DISPLAY");
    display_ = display ? display : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // The services a desktop session starts on demand (the accessibility bus that the web
    // process looks for), as on a user's machine.
    g_test_dbus_add_service_dir(bus_, "/usr/share/dbus-1/services");
    g_test_dbus_up(bus_);
    // Bringing the bus up clears DISPLAY (so tests do not reach the user's session).
    if (!display_.empty()) g_setenv("DISPLAY", display_.c_str(), TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  void SetUp() override {
    ASSERT_FALSE(display_.empty()) << "these tests need a display: run them under xvfb-run";
    std::lock_guard lock(mu_);
    complaints_.clear();
  }

  // GLib warnings and criticals of this process since the test began, as printed.
  static std::vector<std::string> complaints() {
    std::lock_guard lock(mu_);
    return complaints_;
  }
  static std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

 private:
  static GLogWriterOutput record(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
      std::string domain, message;
      for (gsize i = 0; i < n; ++i) {
        const std::string_view key = fields[i].key;
        const char* value = static_cast<const char*>(fields[i].value);
        if (!value) continue;
        if (key == "GLIB_DOMAIN") domain = value;
        if (key == "MESSAGE") message = value;
      }
      std::lock_guard lock(mu_);
      complaints_.push_back(domain + ": " + message);
    }
    return g_log_writer_default(level, fields, n, nullptr);
  }

  static inline GTestDBus* bus_ = nullptr;
  static inline std::string display_;
  static inline std::mutex mu_;
  static inline std::vector<std::string> complaints_;
};

}  // namespace kestrin::gtk::testing
