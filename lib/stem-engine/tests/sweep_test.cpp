/*
 * Runs the launch sweep on a temporary folder tree whose modification times are set relative to
 * one fixed launch second, then checks which entries remain and what was logged. The fixture
 * builds an engine context over that tree and fills the context's launch_sweep slot before it
 * calls the sweep, which has to empty the slot again. Files and folders are dated just before or
 * just after a limit, so the cases pin down the boundaries.
 */
#include "lib/stem-engine/sweep.h"

#include <gtest/gtest.h>

#include "lib/stem-engine/prune.h"
#include "lib/stem-engine/tests/job_folders.h"
#include "platform/core/testing/log_capture.h"
#include "platform/core/testing/temp_dir.h"

namespace vantorel_stem_engine {
namespace {

using kestrin::testing::names_in;
using kestrin::testing::spit;
using kestrin::testing::TempDir;
using testing::make_split;
using testing::set_mtime;

constexpr std::int64_t kLaunch = 1'700'000'000;  // seconds
const auto kLaunchAt = std::chrono::system_clock::time_point(std::chrono::seconds(kLaunch));

struct Sweep {
  TempDir dir;
  // Must follow dir: members are initialised in the order of their declaration, and these paths
  // are built from dir.
  EngineContext context =
      EngineContext::with_backend(dir / "models", dir / "stems", dir / "stems-inputs", nullptr,
                                  nullptr, nullptr, kestrin::fs::posix_fs());

  void run(std::optional<std::uint64_t> budget = kDefaultBudgetBytes) {
    // The sweep is called directly on the test's thread here, so the slot is filled by hand;
    // start_launch_sweep() does that itself.
    context.state->launch_sweep = LaunchSweep{budget, kLaunchAt, kMaxSplitAge};
    sweep_on_launch(context, kLaunchAt, kMaxSplitAge, budget);
  }
};

TEST(LaunchSweep, RemovesStaleInputsAndALinkOnlyAsALink) {
  Sweep s;
  const auto inputs = s.dir / "stems-inputs";
  spit(inputs / "old.wav", "x");
  set_mtime(inputs / "old.wav", kLaunch - 1);
  spit(inputs / "at-launch.wav", "x");
  // Exactly the launch second is not stale, while one second earlier is.
  set_mtime(inputs / "at-launch.wav", kLaunch);
  spit(inputs / "old-folder/a.wav", "x");
  set_mtime(inputs / "old-folder", kLaunch - 100);
  // A link to a folder outside the cache: the link goes, the folder and its files stay.
  spit(s.dir / "elsewhere/keep.wav", "precious");
  std::filesystem::create_directory_symlink(s.dir / "elsewhere", inputs / "linked");
  set_mtime(inputs / "linked", kLaunch - 100);

  kestrin::testing::LogCapture log;
  s.run();
  // Three entries go: old.wav, old-folder with its file, and the link.
  EXPECT_EQ(names_in(inputs), std::vector<std::string>{"at-launch.wav"});
  EXPECT_EQ(kestrin::testing::slurp(s.dir / "elsewhere/keep.wav"), "precious");
  EXPECT_EQ(log.messages(kestrin::log::Level::kInfo),
            (std::vector<std::string>{
                fmt::format("Swept 3 stale stem separation item(s) from {}", inputs.string()),
                "Swept 3 stale stem cache item(s)"}));
  EXPECT_FALSE(s.context.state->launch_sweep.has_value());
}

TEST(LaunchSweep, OldTemporaryRecordsAndUnrecordedFolders) {
  Sweep s;
  const auto jobs = s.dir / "stems";
  // The record's time is in milliseconds, set_mtime's in seconds.
  const auto split = make_split(jobs, "done", (kLaunch - 10) * 1000ull);
  const std::string temp = "ks-recent-split.json.1.2.3.tmp";
  spit(split / temp, "{");
  set_mtime(split / temp, kLaunch - 61 * 60);
  spit(split / "ks-recent-split.json.tmp", "{");  // the dot of ".tmp" serves as the separator
  set_mtime(split / "ks-recent-split.json.tmp", kLaunch - 61 * 60);
  spit(split / "ks-recent-split.json.9.tmp", "{");
  // 59 minutes old and kept, while the two records of 61 minutes go.
  set_mtime(split / "ks-recent-split.json.9.tmp", kLaunch - 59 * 60);
  // Comes after the files are written, because creating an entry in a folder renews the folder's
  // own modification time.
  set_mtime(split, kLaunch - 10);
  std::filesystem::create_directories(jobs / "abandoned");
  set_mtime(jobs / "abandoned", kLaunch - 5);
  std::filesystem::create_directories(jobs / "started-now");
  set_mtime(jobs / "started-now", kLaunch + 1);
  std::filesystem::create_directories(jobs / "running");
  set_mtime(jobs / "running", kLaunch - 5);
  // As old as "abandoned", but its entry in the job table keeps the folder.
  s.context.state->jobs["running"] = JobHandle{};

  kestrin::testing::LogCapture log;
  s.run();
  EXPECT_EQ(names_in(jobs), (std::vector<std::string>{"done", "running", "started-now"}));
  EXPECT_EQ(names_in(split),
            (std::vector<std::string>{"ks-recent-split.json", "ks-recent-split.json.9.tmp",
                                      "target_0_drums.wav"}));
  // Only "abandoned" is counted; the two temporary records removed inside "done" are not.
  EXPECT_EQ(log.messages(kestrin::log::Level::kInfo),
            std::vector<std::string>{"Swept 1 stale stem cache item(s)"});
}

TEST(LaunchSweep, AnUnreadableBudgetKeepsEveryJobFolder) {
  Sweep s;
  const auto jobs = s.dir / "stems";
  std::filesystem::create_directories(jobs / "abandoned");
  set_mtime(jobs / "abandoned", kLaunch - 5);
  spit(s.dir / "stems-inputs/old.wav", "x");
  set_mtime(s.dir / "stems-inputs/old.wav", kLaunch - 1);
  // Without a budget the same abandoned folder as in the case before stays, yet stale inputs are
  // still removed.
  s.run(std::nullopt);
  EXPECT_EQ(names_in(jobs), std::vector<std::string>{"abandoned"});
  EXPECT_TRUE(names_in(s.dir / "stems-inputs").empty());
}

TEST(LaunchSweep, NothingToDoLogsNothingAndStartingFillsTheSlotFirst) {
  Sweep s;
  kestrin::testing::LogCapture log;
  s.run();
  EXPECT_TRUE(log.messages(kestrin::log::Level::kInfo).empty());

  // The thread's end empties the slot; a listing waits for it.
  ASSERT_TRUE(start_launch_sweep(s.context, kLaunchAt, kDefaultBudgetBytes));
  // The predicate is checked under the lock before the first wait, so a sweep that has already
  // ended does not leave the test hanging.
  std::unique_lock lock(s.context.state->sweep_mu);
  s.context.state->sweep_cv.wait(lock, [&] { return !s.context.state->launch_sweep.has_value(); });
}

}  // namespace
}  // namespace vantorel_stem_engine
