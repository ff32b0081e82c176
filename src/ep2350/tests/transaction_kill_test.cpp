// Mic transactions survive real process kills: a helper swaps a mic's sample back and forth, is
// killed with SIGKILL at seeded moments, and each time the mic is in one of its two states or a
// journal names it, and the journal's snapshot puts it back into one of them.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "platform/core/testing/build_paths.h"
#include "src/ep2350/tests/kill_states.h"
#include "src/ep2350/tests/transaction_sweep.h"

namespace kestrin::ep2350 {
namespace {

using namespace testing;

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Child spawn(const Mics& m, const sfs::path& mic) {
  const std::string helper =
      kestrin::testing::beside_program(KESTRIN_EP2350_STRESS_HELPER).string();
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(helper.c_str(), helper.c_str(), m.media.c_str(), mic.c_str(), m.data.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  return Child{pid, ::fdopen(fds[0], "r")};
}

Files state_files(bool second) {
  const auto s = kill_state(second);
  return {{"config.json", s.config}, {s.sample, s.bytes}, {"1_.wav", "factory"}};
}

TEST(TransactionKill, TheMicSurvivesSigkillAtSeededMoments) {
  Mics m;
  const auto first = state_files(false);
  const auto second = state_files(true);
  auto mic = m.mic("TINGDISK", "sdb", "EP2350-0042", first);
  const auto transactions = m.data / "ep2350-transactions";
  std::mt19937_64 rng(20261216);
  constexpr int kKills = 20;
  int journaled = 0;
  for (int round = 0; round < kKills; ++round) {
    const std::string where = "kill " + std::to_string(round);
    Child c = spawn(m, mic);
    ASSERT_GT(c.pid, 0);
    const int lines = 2 + static_cast<int>(rng() % 3);  // "ready", then some finished swaps
    char buf[256];
    int seen = 0;
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration swap_time{};
    while (seen < lines && std::fgets(buf, sizeof buf, c.out)) {
      const auto now = std::chrono::steady_clock::now();
      if (seen > 0) swap_time = now - last;
      last = now;
      ++seen;
    }
    ASSERT_EQ(seen, lines) << "the helper stopped early in " << where;
    // Kill at a seeded point of the next swap: a fraction of the last one's duration (on a busy
    // machine a swap takes from a millisecond to many), so the kill lands anywhere inside it.
    const auto until = last + swap_time * static_cast<double>(rng() % 1000) / 1000.0;
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(::kill(c.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << where;
    std::fclose(c.out);

    auto journals = read_all_journals(*m.fs, transactions);
    ASSERT_TRUE(journals) << where << ": " << journals.error();
    ASSERT_LE(journals->size(), 1u) << where;
    if (journals->empty()) {
      const auto now = mic_files(mic);
      EXPECT_TRUE(now == first || now == second) << where << ": half-changed with no journal";
    } else {
      ++journaled;
      auto restored =
          restore_ep2350_snapshot(m.env, m.data, journals->front().transaction_id, mic.string());
      ASSERT_TRUE(restored) << where << ": " << restored.error();
      const auto now = mic_files(mic);
      EXPECT_TRUE(now == first || now == second) << where << ": the restore left it half-changed";
      EXPECT_TRUE(read_all_journals(*m.fs, transactions)->empty()) << where;
    }
    if (HasFailure()) return;
  }
  std::size_t snapshots = 0;
  for (const auto& e : sfs::directory_iterator(transactions)) snapshots += e.is_directory();
  std::printf("[ kill     ] %d kills, %d left a journal that its snapshot settled, %zu snapshots\n",
              kKills, journaled, snapshots);
}

}  // namespace
}  // namespace kestrin::ep2350
