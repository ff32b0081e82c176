// The library survives real process kills: a helper imports, deletes and restores in a loop, is
// killed with SIGKILL at seeded moments, and each time the library reopens (the lock released
// with the process) with nothing half-done, and every item it reported is there exactly once,
// in the library or in the bin.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "platform/core/testing/build_paths.h"
#include "tests/crash_harness.h"

namespace kestrin::library {
namespace {

using namespace testing;

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Child spawn(const sfs::path& root, std::uint64_t seed) {
  const std::string helper = kestrin::testing::beside_program(KESTRIN_STRESS_HELPER).string();
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const std::string s = std::to_string(seed);
    ::execl(helper.c_str(), helper.c_str(), root.c_str(), s.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  return Child{pid, ::fdopen(fds[0], "r")};
}

TEST(Kill, TheLibrarySurvivesSigkillAtSeededMoments) {
  TempDir t;
  const sfs::path root = t.path / "library";
  std::mt19937_64 rng(20240611);
  std::set<std::string> reported;  // every item the helper reported a finished change of
  std::uint64_t recovered_rounds = 0;
  constexpr int kKills = 20;
  auto take = [&](std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const auto space = line.find(' ');
    if (space != std::string::npos && line != "ready") reported.insert(line.substr(space + 1));
  };
  for (int round = 0; round < kKills; ++round) {
    Child c = spawn(root, 1000 + round);
    ASSERT_GT(c.pid, 0);
    const int lines = 1 + static_cast<int>(rng() % 6);
    char buf[512];
    int seen = -1;  // the "ready" line first
    while (seen < lines && std::fgets(buf, sizeof buf, c.out)) {
      take(buf);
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
    while (std::fgets(buf, sizeof buf, c.out)) take(buf);  // finished before the kill too
    std::fclose(c.out);

    FakeClock clock;
    auto lib = Library::open(root, test_options(clock));
    ASSERT_TRUE(lib) << "round " << round << ": " << lib.error().message();
    if (!(*lib)->open_report().recovered.empty()) ++recovered_rounds;
    check_library_invariants(**lib, root, "after kill " + std::to_string(round));
    std::map<std::string, int> places;
    for (const auto& a : (*lib)->all_assets()) ++places[a.name];
    for (const auto& e : (*lib)->recycle_list()) ++places[e.name];
    for (const auto& n : reported) EXPECT_EQ(places[n], 1) << n << " after kill " << round;
    for (const auto& [name, count] : places) EXPECT_EQ(count, 1) << name << " is there twice";
  }
  std::printf("[ kill     ] %d kills, %llu left work for recovery, %zu items tracked\n", kKills,
              static_cast<unsigned long long>(recovered_rounds), reported.size());
}

}  // namespace
}  // namespace kestrin::library
