// Mic transactions stopped at every change they make (k = 0..N, N counted on an uninjured run),
// as the process stopping and as the power failing; then failed at every change with an I/O
// error, and cut short at every write without a word. Each request shape runs on a roomy mic, on
// a small volume left with the least room the transaction needs, and (where the machine lets the
// test mount one) on a real 1 MiB tmpfs left the same way. Whatever happens, the mic ends as
// before, as after, or named by a journal whose snapshot puts it back exactly, strays and all; no
// failure is answered as success.

#include <cstdio>

#include "src/ep2350/tests/transaction_sweep.h"

namespace kestrin::ep2350 {
namespace {

using namespace testing;

struct MicRun {
  Mics m;
  sfs::path mic;
  Files before;

  MicRun(const RequestShape& shape, Room room, std::uint64_t free) {
    m.fs->skip_device_flushes();
    mic = room == Room::kRealSmallVolume ? m.mounted_mic(*Mics::small_volume_mount(), shape.mic)
                                         : m.mic("TINGDISK", "sdb", "EP2350-0042", shape.mic);
    if (room == Room::kNearlyFull) m.small_volume(mic);
    if (room != Room::kRoomy) m.fill_to(mic, free);
    before = mic_files(mic);
  }
  std::expected<TransactionReply, std::string> commit(const RequestShape& shape) {
    return commit_ep2350_transaction(m.env, m.data, shape.request(mic.string()));
  }
};

struct Measured {
  std::uint64_t total = 0;  // changes of an uninjured run
  Files after;
  std::uint64_t free = 0;
};

// The shape's uninjured run: its count of changes and the mic after it. Near full, the least room
// it goes through with; with one cluster less it is refused before anything changes.
Measured measure(const RequestShape& shape, Room room) {
  Measured out;
  if (room != Room::kRoomy) {
    const std::uint64_t cluster = [&] {
      MicRun probe(shape, room, 0);
      return probe.m.cluster_of(probe.mic);
    }();
    bool fits = false;
    for (std::uint64_t free = 0; free <= 256 * cluster && !fits; free += cluster) {
      MicRun run(shape, room, free);
      auto r = run.commit(shape);
      if (r) {
        out.free = free;
        fits = true;
        continue;
      }
      EXPECT_EQ(mic_files(run.mic), run.before)
          << shape.name << ": refused with " << free << " free, yet the mic changed";
      EXPECT_TRUE(read_all_journals(*run.m.fs, run.m.data / "ep2350-transactions")->empty())
          << shape.name << ": a refusal left a journal: " << r.error();
    }
    EXPECT_TRUE(fits) << shape.name << " never fits";
    if (!fits) return out;
  }
  MicRun run(shape, room, out.free);
  run.m.fs->reset_count();
  auto r = run.commit(shape);
  EXPECT_TRUE(r) << shape.name << ": " << r.error();
  EXPECT_TRUE(read_all_journals(*run.m.fs, run.m.data / "ep2350-transactions")->empty());
  out.total = run.m.fs->mutations();
  out.after = mic_files(run.mic);
  return out;
}

struct Variant {
  int shape;
  Room room;
};

class TransactionSweep : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    if (GetParam().room == Room::kRealSmallVolume && !Mics::small_volume_mount())
      GTEST_SKIP() << kNoSmallVolume;
  }
};
// The stops also run on the real small volume; the faults and the stopped restores on the space
// budget only.
class TransactionFaultSweep : public TransactionSweep {};

TEST_P(TransactionSweep, EveryStopLeavesTheMicAsBeforeAsAfterOrJournaledAndRestorable) {
  const RequestShape shape = request_shapes()[GetParam().shape];
  const Room room = GetParam().room;
  const auto measured = measure(shape, room);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto& [total, after, free] = measured;
  ASSERT_GT(total, 10u);
  for (bool power : {false, true}) {
    for (std::uint64_t k = 0; k <= total; ++k) {
      const std::string where = shape.name + (power ? ", power cut" : ", process stop") +
                                " at change " + std::to_string(k) + " of " + std::to_string(total);
      MicRun run(shape, room, free);
      run.m.fs->reset_count();
      run.m.fs->crash_at(k);
      if (power) run.m.fs->record_for_power_loss();
      auto r = run.commit(shape);
      if (power) run.m.fs->lose_power();
      run.m.fs->disarm();
      EXPECT_TRUE(r || !r.error().empty()) << where;
      if (r && !run.m.fs->tripped()) {
        EXPECT_EQ(mic_files(run.mic), after) << where;
      }
      check_after_stop(run.m, run.mic, run.before, after, where, k % 2 == 1);
      if (::testing::Test::HasFailure()) return;  // one broken stop tells the story
    }
  }
  std::printf("[ sweep    ] %s%s: %llu stop points, each as a process stop and a power cut\n",
              shape.name.c_str(), room == Room::kRoomy ? "" : ", nearly full",
              static_cast<unsigned long long>(total + 1));
}

// A failed call (EIO) or a write cut short without an error: the answer is a sentence, or the
// change really is on the mic.
TEST_P(TransactionFaultSweep, IoErrorsAndShortWritesAreNeverAnsweredAsSuccess) {
  const RequestShape shape = request_shapes()[GetParam().shape];
  const Room room = GetParam().room;
  const auto measured = measure(shape, room);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto& [total, after, free] = measured;
  std::uint64_t refused = 0;
  for (std::uint64_t k = 0; k < total; ++k) {
    for (bool short_write : {false, true}) {
      const std::string where =
          shape.name + (short_write ? ", write cut short " : ", EIO at ") + std::to_string(k);
      MicRun run(shape, room, free);
      run.m.fs->reset_count();
      if (short_write)
        run.m.fs->short_write(k);
      else
        run.m.fs->fail_at(k, EIO);
      auto r = run.commit(shape);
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

// A restore stopped part-way is run again and puts the mic back all the same, also where the
// change filled the mic.
TEST_P(TransactionFaultSweep, ARestoreStoppedAtAnyChangeConvergesWhenRunAgain) {
  const RequestShape shape = request_shapes()[GetParam().shape];
  const Room room = GetParam().room;
  const auto measured = measure(shape, room);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto& [total, after, free] = measured;
  std::uint64_t restore_total = 0;
  // The transaction stops after a quarter, half and three quarters of its changes, with its
  // journal and snapshot kept.
  for (std::uint64_t stop : {total / 4, total / 2, total * 3 / 4}) {
    for (bool power : {false, true}) {
      for (std::uint64_t k = 0; k < 1000; ++k) {
        const std::string where = shape.name + ", transaction stopped at " + std::to_string(stop) +
                                  (power ? ", power cut" : ", process stop") +
                                  " at restore change " + std::to_string(k);
        SCOPED_TRACE(where);
        MicRun run(shape, room, free);
        run.m.fs->reset_count();
        run.m.fs->crash_at(stop);
        ASSERT_FALSE(run.commit(shape));
        run.m.fs->disarm();
        auto journals = list_ep2350_interrupted(run.m.env, run.m.data);
        ASSERT_TRUE(journals);
        if (journals->empty()) break;  // stopped before its journal: nothing to restore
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
          EXPECT_EQ(mic_files(run.mic), run.before);
          restore_total = std::max(restore_total, k);
          break;
        }
        auto again = restore_ep2350_snapshot(run.m.env, run.m.data, id, run.mic.string());
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(mic_files(run.mic), run.before);
        EXPECT_TRUE(list_ep2350_interrupted(run.m.env, run.m.data)->empty());
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  EXPECT_GT(restore_total, 5u);
}

std::string variant_label(const ::testing::TestParamInfo<Variant>& info) {
  static const char* const shapes[] = {"AudioOnly", "FullSwap", "ConfigOnly", "ReplaceInPlace"};
  return std::string(shapes[info.param.shape]) + room_label(info.param.room);
}

std::vector<Variant> variants(std::initializer_list<Room> rooms) {
  std::vector<Variant> out;
  for (Room room : rooms)
    for (int shape = 0; shape < 4; ++shape) out.push_back({shape, room});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Shapes, TransactionSweep,
                         ::testing::ValuesIn(variants({Room::kRoomy, Room::kNearlyFull,
                                                       Room::kRealSmallVolume})),
                         variant_label);
INSTANTIATE_TEST_SUITE_P(Shapes, TransactionFaultSweep,
                         ::testing::ValuesIn(variants({Room::kRoomy, Room::kNearlyFull})),
                         variant_label);

}  // namespace
}  // namespace kestrin::ep2350
