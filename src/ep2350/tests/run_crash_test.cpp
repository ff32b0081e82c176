// Runs of each kind stopped at every change they make (k = 0..N, N counted on an uninjured run),
// as the process stopping and as the power failing, on a roomy mic, on a small volume left with
// the least room the run starts with, and (where the machine lets the test mount one) on a real
// 1 MiB tmpfs left the same way. Whatever a stop left: with no run record the mic is as before or
// as after; with one, resuming it ends at its target digest, and putting it back gives the mic
// exactly as it was, with nothing left beside it. A resume and a put-back are themselves stopped
// at every change, and settle when asked again.

#include <cstdio>

#include "src/ep2350/tests/run_sweep.h"

namespace kestrin::ep2350 {
// Named, not anonymous: the target is compiled in batches, and a sibling file has helpers of
// the same names.
namespace run_crash_test {

using namespace testing;

constexpr std::uint64_t kSmallMic = 524'288;

struct Stopped {
  RunMic r;
  Files before;
  std::expected<RunResult, std::string> result = std::unexpected(std::string());
  explicit Stopped(Room room)
      : r(room == Room::kRealSmallVolume ? Mics::small_volume_mount() : std::nullopt) {}
};

// Prepares the kind (on a small mic left with `room_before` free before it, unless roomy) and
// runs it with the file system stopping at change `k` (none when k is absent).
void run_stopped(Stopped& s, const RunKind& kind, Room room, std::uint64_t room_before,
                 std::optional<std::uint64_t> k, bool power) {
  s.r.m.fs->skip_device_flushes();
  if (room == Room::kNearlyFull) s.r.m.small_volume(s.r.mic, kSmallMic);
  if (room != Room::kRoomy) s.r.m.fill_to(s.r.mic, room_before);
  auto start = kind.prepare(s.r);
  s.before = mic_files(s.r.mic);
  s.r.m.fs->reset_count();
  if (k) s.r.m.fs->crash_at(*k);
  if (power) s.r.m.fs->record_for_power_loss();
  s.result = start();
  if (power) s.r.m.fs->lose_power();
  s.r.m.fs->disarm();
}

struct Measured {
  std::uint64_t total = 0;  // changes of an uninjured run
  Files after;
  std::uint64_t room_before = 0;
};

// The kind's uninjured run. Near full, the mic is left with the least room the run goes through
// with; with one cluster less it is refused before anything changes.
Measured measure(const RunKind& kind, Room room) {
  Measured out;
  if (room != Room::kRoomy) {
    // What the preparation itself takes of the room, so the run can be given an exact amount.
    Stopped probe(room);
    if (room == Room::kNearlyFull) probe.r.m.small_volume(probe.r.mic, kSmallMic);
    const auto cluster = static_cast<std::int64_t>(probe.r.m.cluster_of(probe.r.mic));
    const auto before = static_cast<std::int64_t>(probe.r.m.free_on(probe.r.mic));
    (void)kind.prepare(probe.r);
    const auto taken = before - static_cast<std::int64_t>(probe.r.m.free_on(probe.r.mic));
    bool fits = false;
    for (std::int64_t left = 0; left <= 64 * cluster && !fits; left += cluster) {
      if (left + taken < 0) continue;
      const auto room_before = static_cast<std::uint64_t>(left + taken);
      Stopped s(room);
      run_stopped(s, kind, room, room_before, std::nullopt, false);
      if (s.result) {
        out.room_before = room_before;
        fits = true;
        continue;
      }
      EXPECT_EQ(mic_files(s.r.mic), s.before)
          << kind.name << ": refused with " << left << " free, yet the mic changed";
      EXPECT_TRUE(s.r.unfinished()->empty()) << kind.name << ": a refusal left a run record";
    }
    EXPECT_TRUE(fits) << kind.name << " never fits";
    if (!fits) return out;
  }
  Stopped clean(room);
  run_stopped(clean, kind, room, out.room_before, std::nullopt, false);
  EXPECT_TRUE(clean.result) << clean.result.error();
  out.total = clean.r.m.fs->mutations();
  out.after = mic_files(clean.r.mic);
  EXPECT_NE(out.after, clean.before);
  return out;
}

// Resumes the run and checks it ends at its target, or puts it back and checks the mic is as it
// was before the run.
void settle(Stopped& s, const RunRecord& stopped, bool put_back, const Files& after) {
  if (!put_back) {
    auto r = resume_run(s.r.m.env, s.r.m.data, s.r.path, stopped.journal.operation_id);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->outcome.has_value());
    EXPECT_EQ(r->outcome->final_digest, stopped.journal.target_digest);
    EXPECT_EQ(mic_files(s.r.mic), after);
  } else {
    auto r = restore_unfinished_run(s.r.m.env, s.r.m.data, s.r.path, stopped.journal.operation_id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(mic_files(s.r.mic), s.before);
  }
  auto left = s.r.unfinished();
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

struct Variant {
  int kind;
  Room room;
};

class RunSweep : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    if (GetParam().room == Room::kRealSmallVolume && !Mics::small_volume_mount())
      GTEST_SKIP() << kNoSmallVolume;
  }
};

TEST_P(RunSweep, EveryStopResumesToTheTargetOrPutsTheMicBackExactly) {
  const RunKind kind = run_kinds()[GetParam().kind];
  const Room room = GetParam().room;
  const auto measured = measure(kind, room);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto& [total, after, room_before] = measured;
  std::uint64_t resumed = 0;
  for (bool power : {false, true}) {
    for (std::uint64_t k = 0; k <= total; ++k) {
      const std::string where = kind.name + (power ? ", power cut" : ", process stop") +
                                " at change " + std::to_string(k) + " of " + std::to_string(total);
      SCOPED_TRACE(where);
      for (bool put_back : {false, true}) {
        Stopped s(room);
        run_stopped(s, kind, room, room_before, k, power);
        auto runs = s.r.unfinished();
        ASSERT_TRUE(runs) << runs.error();
        if (runs->empty()) {
          const Files now = mic_files(s.r.mic);
          EXPECT_TRUE(now == s.before || now == after) << "the mic changed with no run record";
          break;
        }
        ASSERT_EQ(runs->size(), 1u);
        const RunRecord stopped = runs->front();
        if (put_back && stopped.journal.kind == "restore") {
          EXPECT_EQ(
              restore_unfinished_run(s.r.m.env, s.r.m.data, s.r.path, stopped.journal.operation_id)
                  .error(),
              "A put-back cannot itself be put back. Resume or dismiss it.");
          continue;
        }
        settle(s, stopped, put_back, after);
        resumed += put_back ? 0 : 1;
        if (::testing::Test::HasFailure()) return;  // one broken stop tells the story
      }
    }
  }
  EXPECT_GT(resumed, 0u);
  std::printf("[ sweep    ] %s run%s: %llu stop points, %llu resumed\n", kind.name.c_str(),
              room == Room::kRoomy ? "" : ", nearly full",
              static_cast<unsigned long long>(total + 1), static_cast<unsigned long long>(resumed));
}

// The run stops a third and two thirds of the way through the stops that leave it unfinished; then
// its resume, or its put-back, stops at every change it makes, as the process stopping and as the
// power failing. Asked again (the put-back's own run resumed, when it got as far as keeping a
// record), it settles.
// Nearly full on the space budget only.
class SettleSweep : public RunSweep {};

TEST_P(SettleSweep, AResumeOrPutBackStoppedAtAnyChangeSettlesWhenAskedAgain) {
  const RunKind kind = run_kinds()[GetParam().kind];
  const Room room = GetParam().room;
  const auto measured = measure(kind, room);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto& [total, after, room_before] = measured;
  std::vector<std::uint64_t> unfinished;
  for (std::uint64_t k = 0; k <= total; ++k) {
    Stopped s(room);
    run_stopped(s, kind, room, room_before, k, false);
    if (!s.r.unfinished()->empty()) unfinished.push_back(k);
  }
  ASSERT_GT(unfinished.size(), 3u);
  std::uint64_t stops = 0;
  for (std::size_t at : {unfinished.size() / 3, unfinished.size() * 2 / 3}) {
    const std::uint64_t first = unfinished[at];
    for (bool put_back : {false, true}) {
      if (put_back && kind.name == "restore") continue;
      for (bool power : {false, true}) {
        for (std::uint64_t k = 0; k < 2000; ++k) {
          const std::string where = kind.name + " stopped at change " + std::to_string(first) +
                                    (put_back ? ", its put-back" : ", its resume") +
                                    (power ? " cut by power at " : " stopped at ") +
                                    std::to_string(k);
          SCOPED_TRACE(where);
          Stopped s(room);
          run_stopped(s, kind, room, room_before, first, false);
          auto runs = s.r.unfinished();
          ASSERT_TRUE(runs) << runs.error();
          ASSERT_EQ(runs->size(), 1u);
          const RunRecord stopped = runs->front();
          s.r.m.fs->reset_count();
          s.r.m.fs->crash_at(k);
          if (power) s.r.m.fs->record_for_power_loss();
          auto r = put_back
                       ? restore_unfinished_run(s.r.m.env, s.r.m.data, s.r.path,
                                                stopped.journal.operation_id)
                       : resume_run(s.r.m.env, s.r.m.data, s.r.path, stopped.journal.operation_id);
          if (power) s.r.m.fs->lose_power();
          const bool reached = s.r.m.fs->mutations() > k;
          s.r.m.fs->disarm();
          if (!reached) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(mic_files(s.r.mic), put_back ? s.before : after);
            EXPECT_TRUE(s.r.unfinished()->empty());
            break;
          }
          ++stops;
          auto left = s.r.unfinished();
          ASSERT_TRUE(left) << left.error();
          if (left->empty()) {
            // It stopped after its record was gone: the change itself is complete.
            EXPECT_EQ(mic_files(s.r.mic), put_back ? s.before : after);
            continue;
          }
          ASSERT_EQ(left->size(), 1u);
          const RunRecord again = left->front();
          // A put-back that kept its record is a run of its own: it is resumed to the end.
          const bool own_run = again.journal.operation_id != stopped.journal.operation_id;
          settle(s, again, put_back && !own_run, put_back ? s.before : after);
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(stops, 0u);
  std::printf("[ sweep    ] %s run%s: %llu stopped resumes and put-backs settled\n",
              kind.name.c_str(), room == Room::kRoomy ? "" : ", nearly full",
              static_cast<unsigned long long>(stops));
}

std::string variant_label(const ::testing::TestParamInfo<Variant>& info) {
  std::string n = run_kinds()[info.param.kind].name;
  std::erase(n, '-');
  return n + room_label(info.param.room);
}

std::vector<Variant> variants(std::initializer_list<Room> rooms) {
  std::vector<Variant> out;
  for (Room room : rooms)
    for (int kind = 0; kind < 3; ++kind) out.push_back({kind, room});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RunSweep,
                         ::testing::ValuesIn(variants({Room::kRoomy, Room::kNearlyFull,
                                                       Room::kRealSmallVolume})),
                         variant_label);
// Nearly full, where a settle has the least room to do it in.
INSTANTIATE_TEST_SUITE_P(Kinds, SettleSweep, ::testing::ValuesIn(variants({Room::kNearlyFull})),
                         variant_label);

}  // namespace run_crash_test
}  // namespace kestrin::ep2350
