// Mic transactions stopped at every change they make (k = 0..N, N counted on an uninjured run),
// as the process stopping and as the power failing; then failed at every change with an I/O
// error, and cut short at every write without a word. Whatever happens, the mic ends as before,
// as after, or named by a journal whose snapshot puts it back; no failure is answered as success.

#include <cstdio>

#include "src/ep2350/tests/transaction_sweep.h"

namespace kestrin::ep2350 {
namespace {

using namespace testing;

struct MicRun {
  Mics m;
  sfs::path mic;
  Files before;

  explicit MicRun(const RequestShape& shape) {
    mic = m.mic("TINGDISK", "sdb", "EP2350-0042", shape.mic);
    before = mic_files(mic);
  }
};

// The shape's uninjured run: its count of changes and the mic after it.
std::pair<std::uint64_t, Files> measure(const RequestShape& shape) {
  MicRun run(shape);
  run.m.fs->reset_count();
  auto r = commit_ep2350_transaction(run.m.env, run.m.data, shape.request(run.mic.string()));
  EXPECT_TRUE(r) << shape.name << ": " << r.error();
  EXPECT_TRUE(read_all_journals(*run.m.fs, run.m.data / "ep2350-transactions")->empty());
  return {run.m.fs->mutations(), mic_files(run.mic)};
}

class TransactionSweep : public ::testing::TestWithParam<int> {};

TEST_P(TransactionSweep, EveryStopLeavesTheMicAsBeforeAsAfterOrJournaledAndRestorable) {
  const RequestShape shape = request_shapes()[GetParam()];
  const auto [total, after] = measure(shape);
  ASSERT_GT(total, 10u);
  for (bool power : {false, true}) {
    for (std::uint64_t k = 0; k <= total; ++k) {
      const std::string where = shape.name + (power ? ", power cut" : ", process stop") +
                                " at change " + std::to_string(k) + " of " + std::to_string(total);
      MicRun run(shape);
      run.m.fs->reset_count();
      run.m.fs->crash_at(k);
      if (power) run.m.fs->record_for_power_loss();
      auto r = commit_ep2350_transaction(run.m.env, run.m.data, shape.request(run.mic.string()));
      if (power) run.m.fs->lose_power();
      run.m.fs->disarm();
      EXPECT_TRUE(r || !r.error().empty()) << where;
      if (r && !run.m.fs->tripped()) {
        EXPECT_EQ(mic_files(run.mic), after) << where;
      }
      check_after_stop(run.m, run.mic, run.before, after, where);
      if (::testing::Test::HasFailure()) return;  // one broken stop tells the story
    }
  }
  std::printf("[ sweep    ] %s: %llu stop points, each as a process stop and a power cut\n",
              shape.name.c_str(), static_cast<unsigned long long>(total + 1));
}

// A failed call (EIO) or a write cut short without an error: the answer is a sentence, or the
// change really is on the mic.
TEST_P(TransactionSweep, IoErrorsAndShortWritesAreNeverAnsweredAsSuccess) {
  const RequestShape shape = request_shapes()[GetParam()];
  const auto [total, after] = measure(shape);
  std::uint64_t refused = 0;
  for (std::uint64_t k = 0; k < total; ++k) {
    for (bool short_write : {false, true}) {
      const std::string where =
          shape.name + (short_write ? ", write cut short " : ", EIO at ") + std::to_string(k);
      MicRun run(shape);
      run.m.fs->reset_count();
      if (short_write)
        run.m.fs->short_write(k);
      else
        run.m.fs->fail_at(k, EIO);
      auto r = commit_ep2350_transaction(run.m.env, run.m.data, shape.request(run.mic.string()));
      const bool tripped = run.m.fs->tripped();
      run.m.fs->disarm();
      if (short_write && !tripped) continue;  // fewer writes than k
      if (r) {
        EXPECT_EQ(mic_files(run.mic), after) << where << ": answered success";
      } else {
        ++refused;
        EXPECT_FALSE(r.error().empty()) << where;
        EXPECT_NE(r.error().back(), ' ') << where;
      }
      check_after_stop(run.m, run.mic, run.before, after, where);
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(refused, 0u);
}

// A restore stopped part-way is run again and puts the mic back all the same.
TEST(RestoreSweep, ARestoreStoppedAtAnyChangeConvergesWhenRunAgain) {
  const RequestShape shape = request_shapes()[1];
  const auto [total, after] = measure(shape);
  std::uint64_t restore_total = 0;
  for (bool power : {false, true}) {
    for (std::uint64_t k = 0; k < 1000; ++k) {
      const std::string where = std::string(power ? "power cut" : "process stop") +
                                " at restore change " + std::to_string(k);
      SCOPED_TRACE(where);
      MicRun run(shape);
      // The transaction stops half-way, with its journal and snapshot kept.
      run.m.fs->reset_count();
      run.m.fs->crash_at(total / 2);
      ASSERT_FALSE(
          commit_ep2350_transaction(run.m.env, run.m.data, shape.request(run.mic.string())));
      run.m.fs->disarm();
      auto journals = list_ep2350_interrupted(run.m.env, run.m.data);
      ASSERT_TRUE(journals && journals->size() == 1);
      const std::string id = journals->front().transaction_id;
      run.m.fs->reset_count();
      run.m.fs->crash_at(k);
      if (power) run.m.fs->record_for_power_loss();
      auto first = restore_ep2350_snapshot(run.m.env, run.m.data, id, run.mic.string());
      if (power) run.m.fs->lose_power();
      // The transaction's stop already tripped the file system: the count says whether this
      // one was reached.
      const bool stopped = run.m.fs->mutations() > k;
      run.m.fs->disarm();
      if (!stopped) {
        ASSERT_TRUE(first) << first.error();
        restore_total = k;
        break;
      }
      auto again = restore_ep2350_snapshot(run.m.env, run.m.data, id, run.mic.string());
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(mic_files(run.mic), run.before);
      EXPECT_TRUE(list_ep2350_interrupted(run.m.env, run.m.data)->empty());
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(restore_total, 5u);
}

std::string shape_label(const ::testing::TestParamInfo<int>& info) {
  static const char* const labels[] = {"AudioOnly", "FullSwap", "ConfigOnly"};
  return labels[info.param];
}

INSTANTIATE_TEST_SUITE_P(Shapes, TransactionSweep, ::testing::Values(0, 1, 2), shape_label);

}  // namespace
}  // namespace kestrin::ep2350
