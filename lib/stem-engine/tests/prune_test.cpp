/*
 * Checks which job folders are chosen for deletion, by size budget, age and a cut-off time, and
 * what happens when something needed for the choice can't be read. Each test lays out folders with
 * set sizes and times in a temporary directory and compares the names in the plan. The plan itself
 * deletes nothing: prune carries it out, and settled_splits uses it to list what will remain while
 * a sweep is still pending. When the budget or a record can't be read, the plan is empty and a
 * warning is logged.
 */
#include "lib/stem-engine/prune.h"

#include <gtest/gtest.h>

#include "lib/stem-engine/tests/job_folders.h"
#include "platform/core/testing/forwarding_fs.h"
#include "platform/core/testing/log_capture.h"
#include "platform/core/testing/temp_dir.h"

namespace vantorel_stem_engine {
// Named, not anonymous: the target is compiled in batches, and a sibling file has helpers of
// the same names.
namespace prune_test {

using kestrin::testing::TempDir;
using std::chrono::milliseconds;
using testing::kMiB;
using testing::make_split;
using Path = std::filesystem::path;

// A whole number of seconds, since folder times are set in seconds while records hold
// milliseconds.
constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::uint64_t kDayMs = 86'400'000;
const milliseconds kWeek = std::chrono::duration_cast<milliseconds>(kMaxSplitAge);

std::chrono::system_clock::time_point at(std::uint64_t ms) {
  return std::chrono::system_clock::time_point(milliseconds(ms));
}

// Returns bare folder names in the order the plan gives them, so a test can check the order too.
// An empty result means that everything is kept, either by the rules or because something couldn't
// be read; tests that care which one also look at the log.
std::vector<std::string> planned(const Path& jobs, std::optional<std::uint64_t> budget,
                                 std::optional<std::uint64_t> cutoff = std::nullopt,
                                 const PathSet& protect = {},
                                 kestrin::fs::Fs& fs = *kestrin::fs::posix_fs()) {
  std::vector<std::string> names;
  const auto cut = cutoff ? std::optional(at(*cutoff)) : std::nullopt;
  for (const auto& p : plan_or_keep_all(fs, jobs, kNow, kWeek, budget, cut, protect)) {
    names.push_back(p.filename().string());
  }
  return names;
}

TEST(PruningPlan, OnceOneSplitDoesNotFitEveryOlderOneGoes) {
  TempDir dir;
  const auto jobs = dir / "stems";
  // Newest first: 600, 300, 200 and 100 MiB, all younger than a week.
  make_split(jobs, "s600", kNow - 1000, 600 * kMiB);
  make_split(jobs, "s300", kNow - 2000, 300 * kMiB);
  make_split(jobs, "s200", kNow - 3000, 200 * kMiB);
  make_split(jobs, "s100", kNow - 4000, 100 * kMiB);
  // 600 + 300 stay (900 MiB and two small records); 200 does not fit; 100 would, but goes too.
  EXPECT_EQ(planned(jobs, kGiB), (std::vector<std::string>{"s200", "s100"}));
  // A protected split stays even so, and does not make room for the others.
  EXPECT_EQ(planned(jobs, kGiB, std::nullopt, {jobs / "s200"}), (std::vector<std::string>{"s100"}));
  // An unreadable budget keeps everything.
  kestrin::testing::LogCapture log;
  EXPECT_TRUE(planned(jobs, std::nullopt).empty());
  EXPECT_EQ(log.messages(kestrin::log::Level::kWarn),
            std::vector<std::string>{"Kept every stem job: the size budget couldn't be read"});
}

// A newest split larger than the budget is kept without using any of it: "a" and "b" still fit as
// 600 + 300 = 900 MiB, and "c" would make 1100. A newest split that does fit is counted, as the
// 600 MiB one is in the test above.
TEST(PruningPlan, TheNewestStaysWhateverItsSize) {
  TempDir dir;
  const auto jobs = dir / "stems";
  make_split(jobs, "huge", kNow - 1000, 3 * kGiB);
  make_split(jobs, "a", kNow - 2000, 600 * kMiB);
  make_split(jobs, "b", kNow - 3000, 300 * kMiB);
  make_split(jobs, "c", kNow - 4000, 200 * kMiB);
  EXPECT_EQ(planned(jobs, kGiB), (std::vector<std::string>{"c"}));
}

TEST(PruningPlan, AgeLimits) {
  TempDir dir;
  const auto jobs = dir / "stems";
  make_split(jobs, "eight-days", kNow - 8 * kDayMs);
  make_split(jobs, "exactly", kNow - kWeek.count());
  // One millisecond past the limit. The folders are created in a different order from their rank,
  // so the expected list reflects sorting by completion time.
  make_split(jobs, "over", kNow - kWeek.count() - 1);
  // Exactly a week old stays, a millisecond more goes; in rank order, newest first.
  EXPECT_EQ(planned(jobs, kGiB), (std::vector<std::string>{"over", "eight-days"}));
  // The newest split stays however old it is.
  TempDir alone;
  make_split(alone / "stems", "ancient", kNow - 30 * kDayMs);
  EXPECT_TRUE(planned(alone / "stems", kGiB).empty());
}

TEST(PruningPlan, EntriesWithoutAValidRecord) {
  TempDir dir;
  const auto jobs = dir / "stems";
  make_split(jobs, "split", kNow - 1000);
  const auto old_invalid = make_split(jobs, "old-invalid", kNow);
  kestrin::testing::spit(old_invalid / kRecordFileName, "{");
  // The folder's time is set last, because writing into a folder can change it. With no valid
  // record to give a completion time, this time stands in for the age: one second over a week
  // here, one day for "new-invalid".
  testing::set_mtime(old_invalid, (kNow - kWeek.count()) / 1000 - 1);
  const auto new_invalid = make_split(jobs, "new-invalid", kNow);
  kestrin::testing::spit(new_invalid / kRecordFileName, "{");
  testing::set_mtime(new_invalid, (kNow - kDayMs) / 1000);
  const auto newer = make_split(jobs, "newer", kNow);
  // A record with another version number is left alone. The folder's time is set to 1000 s after
  // the epoch, far past both the age limit and the cut-off, and it still stays in all three plans.
  kestrin::testing::spit(newer / kRecordFileName, R"({"version":2})");
  testing::set_mtime(newer, 1000);
  // A folder without any record, last modified a minute before kNow. Age alone doesn't remove it;
  // only a cut-off later than that minute does, and the same goes for the stray file.
  std::filesystem::create_directories(jobs / "running");
  testing::set_mtime(jobs / "running", (kNow - 60'000) / 1000);
  kestrin::testing::spit(jobs / "stray.bin", "x");
  testing::set_mtime(jobs / "stray.bin", (kNow - 60'000) / 1000);

  std::vector<std::string> without_cutoff = planned(jobs, kGiB);
  EXPECT_EQ(without_cutoff, std::vector<std::string>{"old-invalid"});
  // With a cut-off (the launch) unrecorded entries older than it go too, in listing order.
  auto with_cutoff = planned(jobs, kGiB, kNow - 1000);
  // Directory listing order depends on the filesystem, so the names are sorted before they are
  // compared.
  std::sort(with_cutoff.begin(), with_cutoff.end());
  EXPECT_EQ(with_cutoff, (std::vector<std::string>{"old-invalid", "running", "stray.bin"}));
  // ...but not those modified after it.
  auto early_cutoff = planned(jobs, kGiB, kNow - 120'000);
  EXPECT_EQ(early_cutoff, std::vector<std::string>{"old-invalid"});
}

TEST(PruningPlan, AnUnreadableRecordKeepsEverything) {
  struct Refusing : kestrin::testing::ForwardingFs {
    kestrin::fs::IoResult<int> open(const kestrin::fs::Path& p, int f, mode_t m) override {
      // Fails each open inside a folder named "locked", which makes that one record unreadable
      // even when the test runs as root, where file permissions would not stop it.
      if (p.parent_path().filename() == "locked") return kestrin::fs::io_fail(EACCES);
      return in.open(p, f, m);
    }
  } fs;
  TempDir dir;
  const auto jobs = dir / "stems";
  make_split(jobs, "a", kNow - 1000, 600 * kMiB);
  make_split(jobs, "b", kNow - 2000, 600 * kMiB);
  make_split(jobs, "locked", kNow - 3000);
  // Shows first that the real filesystem gives a plan of two: "b" would bring the total to 1200
  // MiB, and "locked" is older still. The empty plan below therefore comes from the refused open,
  // which keeps "b" as well although its own record can be read.
  ASSERT_EQ(planned(jobs, kGiB).size(), 2u);
  kestrin::testing::LogCapture log;
  EXPECT_TRUE(planned(jobs, kGiB, std::nullopt, {}, fs).empty());
  EXPECT_EQ(log.messages(kestrin::log::Level::kWarn),
            std::vector<std::string>{"Kept every stem job: the jobs directory couldn't be read "
                                     "(Permission denied (os error 13))"});
}

TEST(Pruning, DeletesThePlanAndCountsIt) {
  TempDir dir;
  const auto jobs = dir / "stems";
  make_split(jobs, "a", kNow - 1000, 900 * kMiB);
  make_split(jobs, "b", kNow - 2000, 200 * kMiB);
  make_split(jobs, "c", kNow - 3000, 10);
  // "b" would make 1100 MiB and goes; "c" is only 10 bytes but older, so it goes with it. The
  // return value counts the two folders deleted.
  EXPECT_EQ(prune(*kestrin::fs::posix_fs(), jobs, at(kNow), kGiB, kWeek, std::nullopt, {}), 2u);
  EXPECT_EQ(kestrin::testing::names_in(jobs), std::vector<std::string>{"a"});
}

TEST(SettledSplits, WhileTheSweepRunsListsWhatItKeeps) {
  TempDir dir;
  const auto jobs = dir / "stems";
  make_split(jobs, "a", kNow - 1000, 900 * kMiB);
  make_split(jobs, "b", kNow - 2000, 200 * kMiB);
  EngineState state;
  auto& fs = *kestrin::fs::posix_fs();
  // With no sweep pending, both splits are listed even though together they exceed the budget used
  // below.
  EXPECT_EQ(settled_splits(fs, state, jobs, kNow, milliseconds(0)).size(), 2u);

  // Nothing in this test finishes the sweep, so the zero wait runs out at once. The list is then
  // cut down by the sweep's own budget, cut-off and age limit, and "b" disappears from it while
  // its folder stays on disk.
  state.launch_sweep = LaunchSweep{kGiB, at(kNow), kMaxSplitAge};
  kestrin::testing::LogCapture log;
  const auto kept = settled_splits(fs, state, jobs, kNow, milliseconds(0));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].job_id, "a");
  EXPECT_EQ(kestrin::testing::names_in(jobs),
            (std::vector<std::string>{"a", "b"}));  // nothing deleted
  EXPECT_EQ(log.messages(kestrin::log::Level::kWarn),
            std::vector<std::string>{"Stem cache sweep still running; listing what it will keep"});
}

}  // namespace prune_test
}  // namespace vantorel_stem_engine
