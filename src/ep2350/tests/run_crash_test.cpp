// Runs of each kind stopped at every change they make (k = 0..N, N counted on an uninjured run),
// as the process stopping and as the power failing. Whatever a stop left: with no run record the
// mic is as before or as after; with one, resuming it ends at its target digest, and putting it
// back gives the mic exactly as it was (a set-aside configuration is kept beside it, never lost).

#include <cstdio>

#include "src/ep2350/tests/run_sweep.h"

namespace kestrin::ep2350 {
namespace {

using namespace testing;

struct Stopped {
  RunMic r;
  Files before;
  std::expected<RunResult, std::string> result = std::unexpected(std::string());
};

// Runs the kind with the file system stopping at change `k` (none when k is absent).
void run_stopped(Stopped& s, const RunKind& kind, std::optional<std::uint64_t> k, bool power) {
  auto start = kind.prepare(s.r);
  s.before = mic_files(s.r.mic);
  s.r.m.fs->reset_count();
  if (k) s.r.m.fs->crash_at(*k);
  if (power) s.r.m.fs->record_for_power_loss();
  s.result = start();
  if (power) s.r.m.fs->lose_power();
  s.r.m.fs->disarm();
}

class RunSweep : public ::testing::TestWithParam<int> {};

TEST_P(RunSweep, EveryStopResumesToTheTargetOrPutsTheMicBackExactly) {
  const RunKind kind = run_kinds()[GetParam()];
  Stopped clean;
  run_stopped(clean, kind, std::nullopt, false);
  ASSERT_TRUE(clean.result) << clean.result.error();
  const std::uint64_t total = clean.r.m.fs->mutations();
  const Files after = mic_files(clean.r.mic);
  ASSERT_NE(after, clean.before);
  std::uint64_t resumed = 0;
  for (bool power : {false, true}) {
    for (std::uint64_t k = 0; k <= total; ++k) {
      const std::string where = kind.name + (power ? ", power cut" : ", process stop") +
                                " at change " + std::to_string(k) + " of " + std::to_string(total);
      SCOPED_TRACE(where);
      for (bool put_back : {false, true}) {
        Stopped s;
        run_stopped(s, kind, k, power);
        auto runs = s.r.unfinished();
        ASSERT_TRUE(runs) << runs.error();
        if (runs->empty()) {
          const Files now = without_set_aside(mic_files(s.r.mic));
          EXPECT_TRUE(now == s.before || now == after) << "the mic changed with no run record";
          break;
        }
        ASSERT_EQ(runs->size(), 1u);
        const RunRecord stopped = runs->front();
        if (!put_back) {
          auto r = resume_run(s.r.m.env, s.r.m.data, s.r.path, stopped.journal.operation_id);
          ASSERT_TRUE(r) << r.error();
          ASSERT_TRUE(r->outcome.has_value());
          EXPECT_EQ(r->outcome->final_digest, stopped.journal.target_digest);
          EXPECT_EQ(without_set_aside(mic_files(s.r.mic)), after);
          ++resumed;
        } else if (stopped.journal.kind == "restore") {
          EXPECT_EQ(
              restore_unfinished_run(s.r.m.env, s.r.m.data, s.r.path, stopped.journal.operation_id)
                  .error(),
              "A put-back cannot itself be put back. Resume or dismiss it.");
          continue;
        } else {
          auto r =
              restore_unfinished_run(s.r.m.env, s.r.m.data, s.r.path, stopped.journal.operation_id);
          ASSERT_TRUE(r) << r.error();
          EXPECT_EQ(without_set_aside(mic_files(s.r.mic)), s.before);
        }
        auto left = s.r.unfinished();
        ASSERT_TRUE(left);
        EXPECT_TRUE(left->empty());
        if (::testing::Test::HasFailure()) return;  // one broken stop tells the story
      }
    }
  }
  EXPECT_GT(resumed, 0u);
  std::printf("[ sweep    ] %s run: %llu stop points, %llu resumed\n", kind.name.c_str(),
              static_cast<unsigned long long>(total + 1), static_cast<unsigned long long>(resumed));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RunSweep, ::testing::Range(0, 3), [](const auto& info) {
  std::string n = run_kinds()[info.param].name;
  std::erase(n, '-');
  return n;
});

}  // namespace
}  // namespace kestrin::ep2350
