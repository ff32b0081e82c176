// The desktop host's real backends under a display, on a private session bus: the Ayatana tray
// through install, replace and destroy, and the whole desktop program from start to exit. Neither
// may print a GLib warning or critical: a tray menu torn down in the wrong order prints
// "instance with invalid (NULL) class pointer" (under the asan preset, ASan stops at the use
// after free itself).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gtk/tray.h"

extern char** environ;

namespace kestrin::gtk {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every wait is bounded; the bound only ends a broken run, it measures nothing.
constexpr auto kBound = std::chrono::seconds(120);

// GLib warnings and criticals of this process, as printed.
std::mutex g_mu;
std::vector<std::string> g_complaints;

GLogWriterOutput record_complaints(GLogLevelFlags level, const GLogField* fields, gsize n,
                                   gpointer) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    std::string text;
    for (gsize i = 0; i < n; ++i) {
      if (std::string_view(fields[i].key) == "GLIB_DOMAIN" && fields[i].value)
        text = std::string(static_cast<const char*>(fields[i].value)) + ": " + text;
      if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].value)
        text += static_cast<const char*>(fields[i].value);
    }
    std::lock_guard lock(g_mu);
    g_complaints.push_back(text);
  }
  return g_log_writer_default(level, fields, n, nullptr);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

fs::path make_temp(const char* what) {
  std::string tmpl = std::string("/tmp/kestrin-") + what + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// A display, and a session bus of the test's own (the tray registers there; without one the
// indicator library complains on every start, which is not what these tests look for).
class RealBackends : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_log_set_writer_func(record_complaints, nullptr, nullptr);
    const char* display = std::getenv("DISPLAY");
    display_ = display ? display : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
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
    std::lock_guard lock(g_mu);
    g_complaints.clear();
  }

  static std::vector<std::string> complaints() {
    std::lock_guard lock(g_mu);
    return g_complaints;
  }

  static inline GTestDBus* bus_ = nullptr;
  static inline std::string display_;
};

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

TEST_F(RealBackends, TheTrayIsInstalledReplacedAndDestroyedCleanly) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const fs::path folder = make_temp("tray");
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

// One run of the desktop program with HOME in a temporary folder, its standard error kept.
class Program {
 public:
  explicit Program(const fs::path& home) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_adddup2(&actions, err[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("HOME=") || v.starts_with("XDG_")) continue;
      env.emplace_back(v);
    }
    env.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = KESTRIN_DESKTOP;
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, KESTRIN_DESKTOP, &actions, nullptr, argv, envp.data()) != 0)
      throw std::runtime_error("spawn failed");
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    out_ = err[0];
  }
  ~Program() {
    if (!ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Reads its output until `done` holds or the bound passes.
  bool until(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kBound;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      read_some(std::chrono::milliseconds(50));
    }
    return true;
  }

  std::optional<int> stop() {
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        while (read_some(std::chrono::milliseconds(0))) {
        }
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      }
      read_some(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  const std::string& output() const { return output_; }

 private:
  bool read_some(std::chrono::milliseconds wait) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  std::string output_;
};

// GLib prints "(program:pid): Domain-WARNING **: …" and "…-CRITICAL **: …".
std::vector<std::string> glib_complaints(const std::string& output) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    if (line.find("-WARNING **") != std::string::npos ||
        line.find("-CRITICAL **") != std::string::npos ||
        line.find("-ERROR **") != std::string::npos)
      out.push_back(line);
    at = end + 1;
  }
  return out;
}

TEST_F(RealBackends, TheDesktopProgramRunsToItsExitWithoutAGlibComplaint) {
  const fs::path home = make_temp("desktop-run");
  const fs::path tray_folder = home / ".cache" / "app.kestrin.desktop" / "tray";
  const fs::path log = home / ".local" / "share" / "app.kestrin.desktop" / "logs" / "session.log";
  {
    Program program(home);
    // Up once the set-up step has built the tray and the page has reported its start.
    auto up = [&] {
      std::error_code ec;
      if (fs::is_empty(tray_folder, ec) || ec) return false;
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      return text.find("webview:") != std::string::npos;
    };
    ASSERT_TRUE(program.until(up)) << "the program never came up:\n" << program.output();
    auto code = program.stop();
    ASSERT_TRUE(code) << "the program did not end";
    EXPECT_EQ(*code, 0) << program.output();
    EXPECT_TRUE(glib_complaints(program.output()).empty()) << program.output();
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace kestrin::gtk
