// The library survives real process kills: a helper changes a library in a loop, is killed with
// SIGKILL at seeded moments, and each time the library reopens (the lock released with the
// process) with nothing half-done and every change it reported finished still there.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

#include "tests/crash_harness.h"

namespace kestrin::library {
namespace {

using namespace testing;

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Child spawn(const sfs::path& root, std::uint64_t seed) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const std::string s = std::to_string(seed);
    ::execl(KESTRIN_STRESS_HELPER, KESTRIN_STRESS_HELPER, root.c_str(), s.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  return Child{pid, ::fdopen(fds[0], "r")};
}

TEST(Kill, TheLibrarySurvivesSigkillAtSeededMoments) {
  TempDir t;
  const sfs::path root = t.path / "library";
  std::mt19937_64 rng(20240611);
  std::set<std::string> finished;  // changes the helper reported done
  constexpr int kKills = 20;
  for (int round = 0; round < kKills; ++round) {
    Child c = spawn(root, 1000 + round);
    ASSERT_GT(c.pid, 0);
    const int lines = 1 + static_cast<int>(rng() % 4);
    char buf[512];
    int seen = -1;  // the "ready" line first
    while (seen < lines && std::fgets(buf, sizeof buf, c.out)) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line.rfind("import ", 0) == 0) finished.insert(line.substr(7));
      ++seen;
    }
    ASSERT_EQ(seen, lines) << "the helper stopped early in round " << round;
    // Let it run on for a seeded while, so the kill lands anywhere inside a change.
    volatile std::uint64_t spin = 0;
    const std::uint64_t spins = rng() % 3'000'000;
    for (std::uint64_t i = 0; i < spins; ++i) spin = spin + i;
    ASSERT_EQ(::kill(c.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;
    // Changes printed after the lines we read are finished too.
    while (std::fgets(buf, sizeof buf, c.out)) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n' && line.rfind("import ", 0) == 0)
        finished.insert(line.substr(7, line.size() - 8));
    }
    std::fclose(c.out);

    FakeClock clock;
    auto lib = Library::open(root, test_options(clock));
    ASSERT_TRUE(lib) << "round " << round << ": " << lib.error().message();
    check_library_invariants(**lib, root, "after kill " + std::to_string(round));
    std::set<std::string> names;
    for (const auto& a : (*lib)->all_assets()) names.insert(a.name);
    for (const auto& n : finished)
      EXPECT_TRUE(names.contains(n)) << n << " lost in round " << round;
    EXPECT_LE(names.size(), finished.size() + static_cast<std::size_t>(round + 1));
  }
}

}  // namespace
}  // namespace kestrin::library
