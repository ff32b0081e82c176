// The whole desktop program under a display, on a private session bus, from its start to its
// exit on SIGTERM: it must print no GLib warning or critical.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "platform/gtk/tests/real_backends.h"

extern char** environ;

namespace kestrin::gtk {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using DesktopProgram = testing::RealBackends;

// Every wait is bounded; the bound only ends a broken run, it measures nothing.
constexpr auto kBound = std::chrono::seconds(120);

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
      if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.find("_proxy=") != v.npos ||
          v.find("_PROXY=") != v.npos)
        continue;
      env.emplace_back(v);
    }
    env.push_back("HOME=" + home.string());
    // The program checks for updates at start: every request goes to a closed port on this
    // machine instead, so the test sends nothing beyond the loopback.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"})
      env.push_back(std::string(proxy) + "=http://127.0.0.1:9");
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

TEST_F(DesktopProgram, RunsToItsExitWithoutAGlibComplaint) {
  char tmpl[] = "/tmp/kestrin-desktop-run-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const fs::path home = tmpl;
  const fs::path tray_folder = home / ".cache" / "app.kestrin.desktop" / "tray";
  const fs::path log = home / ".local" / "share" / "app.kestrin.desktop" / "logs" / "session.log";
  {
    Program program(home);
    // Up once the set-up step has built the tray and the page has settled its start-up.
    auto up = [&] {
      std::error_code ec;
      if (fs::is_empty(tray_folder, ec) || ec) return false;
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      return text.find("launch marked healthy") != std::string::npos;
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
