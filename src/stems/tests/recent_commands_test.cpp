/*
 * Tests the page's commands on picked sources and recent splits, partly over the bridge and partly
 * by calling the functions directly. Split folders are made under the cache's `stems` folder with
 * chosen ages and sizes, then listed, pruned or cleared, and the folders left on disk are compared
 * with the answers. A job counts as running when its id is in the engine context's job table, so
 * tests put a handle there under its mutex. A file system wrapper checks that deletions happen
 * with that mutex free.
 */
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "lib/stem-engine/tests/encoded_audio.h"
#include "lib/stem-engine/tests/job_folders.h"
#include "platform/core/testing/forwarding_fs.h"
#include "src/stems/engine.h"
#include "src/stems/recent.h"
#include "src/stems/tests/stems_env.h"

namespace kestrin::stems {
namespace {

namespace vse = vantorel_stem_engine;
using vse::testing::kMiB;
using vse::testing::make_split;

// A fixed present in milliseconds. Splits are dated back from it, so their order does not depend
// on the real clock.
constexpr std::uint64_t kNow = 1'700'000'000'000;

TEST(PrepareSourceCommand, NamesAndDurations) {
  testing::StemsApp s;
  ASSERT_EQ(vse::testing::encode_audio(s.home / "My Song.wav",
                                       {"wav", "pcm_s16le", 44100, 2, 441000, {}}),
            "");
  // Exists but holds no audio: the call still succeeds and answers the name, with a null duration.
  kestrin::testing::spit(s.home / "notes.mp3", "not audio\n");
  const std::string home = s.home.path.string();
  struct Case {
    std::string arg;
    Json name;
    Json duration;
  };
  // The name is the last path part after percent-decoding, and `path` echoes the argument
  // untouched. In the last case `%2x` is not valid hex and stays as it is, `%41` becomes A and the
  // three bytes e2 82 ac become the euro sign. That file does not exist, which also gives a null
  // duration and no error. The song has 441000 frames at 44100 Hz, hence 10.0 seconds.
  const Case cases[] = {
      {"file://" + home + "/My%20Song.wav", "My Song.wav", 10.0},
      {home + "/My Song.wav", "My Song.wav", 10.0},
      {home + "/notes.mp3", "notes.mp3", nullptr},
      {"file://" + home + "/%2x%41%e2%82%ac.wav", "%2xA\u20ac.wav", nullptr},
  };
  for (const auto& c : cases) {
    auto r = s.app().call("stems_prepare_source", Json{{"sourcePath", c.arg}});
    ASSERT_FALSE(r.is_error()) << c.arg << ": " << r.value().dump();
    // Comparing the dumps holds the order of the fields as well as their values.
    EXPECT_EQ(
        r.value().dump(),
        Json(
            {{"path", c.arg}, {"name", c.name}, {"durationSeconds", c.duration}, {"staged", false}})
            .dump())
        << c.arg;
  }
  // Another URL scheme is refused as a bad argument, not treated as a file that cannot be read.
  auto content = s.app().call("stems_prepare_source", Json{{"sourcePath", "content://x"}});
  EXPECT_TRUE(content.is_error());
  EXPECT_EQ(content.value(),
            "invalid args `sourcePath` for command `stems_prepare_source`: Unsupported file "
            "location: content://x");
}

// The source is a path the page names: held to what the page may read, whether it exists or
// not, and through links; nothing outside is probed.
TEST(StemCommands, ASourceOutsideWhatThePageMayReadIsRefused) {
  testing::StemsApp s;
  kestrin::testing::TempDir outside;
  ASSERT_EQ(vse::testing::encode_audio(outside / "private.wav",
                                       {"wav", "pcm_s16le", 44100, 2, 44100, {}}),
            "");
  // The link lies inside the home folder but leads out of it, so a check on the link's own path
  // alone would let it through.
  std::filesystem::create_symlink(outside / "private.wav", s.home / "link.wav");
  const std::string home = s.home.path.string();
  // Covers an existing and an absent file outside, the link, the file URL form, a climb through
  // `..` and the bare root. The absent file must get the same refusal as the existing one, or the
  // answer would tell the page which outside files exist.
  for (const std::string& source :
       {(outside / "private.wav").string(), (outside / "absent.wav").string(), home + "/link.wav",
        "file://" + (outside / "private.wav").string(),
        home + "/../" + outside.path.filename().string() + "/private.wav", std::string("/"),
        std::string("content:/")}) {
    for (const char* command : {"stems_prepare_source", "stems_import_model", "stems_separate"}) {
      // One argument object serves the three commands; the job id is there for `stems_separate`,
      // so that the source is what gets refused.
      auto r = s.app().call(command, Json{{"sourcePath", source}, {"jobId", "job-1"}});
      ASSERT_TRUE(r.is_error()) << command << " " << source;
      EXPECT_TRUE(r.value().get<std::string>().starts_with(
          std::string("invalid args `sourcePath` for command `") + command + "`: forbidden path"))
          << r.value().dump();
    }
  }
  // The refusal comes before any work: no pending import file and no job folder may be left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(s.home / "data/models/.pending-import.bin"));
  EXPECT_FALSE(std::filesystem::exists(s.home / "cache/stems/job-1"));
}

TEST(RecentBudgetCommands, StoreTheClampedBudgetAndPrune) {
  testing::StemsApp s;
  s.clock->set_wall(kNow);
  const auto jobs = s.home / "cache/stems";
  // Together the splits hold 300 MiB, which fits the 2 GiB default but not the 256 MiB minimum set
  // below. The newer one alone, at 200 MiB, fits the minimum.
  make_split(jobs, "a", kNow - 1000, 200 * kMiB);
  make_split(jobs, "b", kNow - 2000, 100 * kMiB);
  auto usage = s.app().call("stems_recent_usage");
  ASSERT_FALSE(usage.is_error()) << usage.value().dump();
  const std::uint64_t used = usage.value()["usedBytes"];
  // Usage comes out above the 300 MiB asked for, so the exact figure is taken from the reply and
  // only its lower bound is checked.
  EXPECT_GT(used, 300 * kMiB);
  EXPECT_EQ(usage.value().dump(), Json({{"usedBytes", used},
                                        {"count", 2},
                                        {"budgetBytes", 2147483648ull},
                                        {"defaultBudgetBytes", 2147483648ull},
                                        {"minBudgetBytes", 268435456ull},
                                        {"maxBudgetBytes", 21474836480ull},
                                        {"overBudgetBytes", 0}})
                                      .dump());

  // 0 is raised to 256 MiB, which the older split no longer fits in.
  auto lowered = s.app().call("stems_set_recent_budget", Json{{"budgetBytes", 0}});
  ASSERT_FALSE(lowered.is_error()) << lowered.value().dump();
  // The file holds the clamped value, not the 0 that was sent.
  EXPECT_EQ(kestrin::testing::slurp(s.home / "data/stems-recent-budget"), "268435456");
  EXPECT_EQ(lowered.value()["budgetBytes"], 268435456ull);
  EXPECT_EQ(lowered.value()["count"], 1);
  EXPECT_EQ(kestrin::testing::names_in(jobs), std::vector<std::string>{"a"});

  // The largest 64-bit value is accepted as a number and lowered to 20 GiB.
  auto raised =
      s.app().call("stems_set_recent_budget", Json{{"budgetBytes", 18446744073709551615ull}});
  EXPECT_EQ(kestrin::testing::slurp(s.home / "data/stems-recent-budget"), "21474836480");
  EXPECT_EQ(raised.value()["budgetBytes"], 21474836480ull);

  // A negative number is an argument error; it is not raised to the minimum as 0 is.
  auto bad = s.app().call("stems_set_recent_budget", Json{{"budgetBytes", -1}});
  EXPECT_TRUE(bad.is_error());
}

TEST(RecentSplitCommands, ListAndClearLeaveRunningJobs) {
  testing::StemsApp s;
  s.clock->set_wall(kNow);
  const auto jobs = s.home / "cache/stems";
  make_split(jobs, "older", kNow - 2000, 10);
  make_split(jobs, "running", kNow - 1000, 10);
  make_split(jobs, "newest", kNow - 500, 10);
  // A folder without a split record: the list leaves it out, so three entries come back from four
  // folders.
  std::filesystem::create_directories(jobs / "unrecorded");
  auto c = context(s.ctx(), *s.env);
  ASSERT_TRUE(c);
  {
    std::lock_guard lock(c->state->jobs_mu);
    // An empty handle under the id is enough to make the job count as running.
    c->state->jobs["running"] = vse::JobHandle{};
  }

  auto list = s.app().call("stems_list_recent");
  ASSERT_FALSE(list.is_error()) << list.value().dump();
  ASSERT_EQ(list.value().size(), 3u);
  // The list runs from newest to oldest.
  EXPECT_EQ(list.value()[0]["jobId"], "newest");
  EXPECT_EQ(list.value()[0]["stems"][0]["path"], (jobs / "newest/target_0_drums.wav").string());

  struct Case {
    std::string id;
    Json answer;
    bool error;
  };
  // Clearing an unknown id succeeds with null, so a repeated clear does no harm. An id that would
  // step out of the jobs folder is refused as invalid, and a running job is refused with its
  // folder kept.
  const Case cases[] = {
      {"running", "Cannot clear a running job", true},
      {"no-such-job", nullptr, false},
      {"../cache", "Invalid job id '../cache'", true},
      {"unrecorded", nullptr, false},
  };
  for (const auto& k : cases) {
    auto r = s.app().call("stems_clear_job", Json{{"jobId", k.id}});
    EXPECT_EQ(r.is_error(), k.error) << k.id;
    EXPECT_EQ(r.value(), k.answer) << k.id;
  }

  auto cleared = s.app().call("stems_clear_recent");
  ASSERT_FALSE(cleared.is_error()) << cleared.value().dump();
  // The two removed are `older` and `newest`; `unrecorded` was cleared by its id above, and
  // `running` is passed over without an error.
  EXPECT_EQ(cleared.value()["removed"], 2);
  EXPECT_GT(cleared.value()["freedBytes"].get<std::uint64_t>(), 20u);
  EXPECT_EQ(kestrin::testing::names_in(jobs), std::vector<std::string>{"running"});
}

}  // namespace
}  // namespace kestrin::stems

namespace kestrin::stems {
namespace {

namespace vse = vantorel_stem_engine;
using Path = std::filesystem::path;

// Notes, at every removal, whether the job table's lock was held meanwhile: a cancel on the main
// thread takes that lock, so a deletion under it stalls the main thread. Asked from another
// thread, as the lock's own holder may not ask.
class LockWatchFs : public kestrin::testing::ForwardingFs {
 public:
  // Keeps a reference, so the mutex's owner, the engine state, must outlive this object.
  explicit LockWatchFs(std::mutex& mu) : mu_(mu) {}
  fs::IoResult<void> unlink(const Path& p) override {
    watch();
    return ForwardingFs::unlink(p);
  }
  fs::IoResult<void> unlink_at(int dir, const std::string& name) override {
    watch();
    return ForwardingFs::unlink_at(dir, name);
  }
  fs::IoResult<void> rmdir(const Path& p) override {
    watch();
    return ForwardingFs::rmdir(p);
  }
  fs::IoResult<void> rmdir_at(int dir, const std::string& name) override {
    watch();
    return ForwardingFs::rmdir_at(dir, name);
  }
  int removals = 0;
  int under_lock = 0;

 private:
  void watch() {
    ++removals;
    // The async policy forces a second thread; a deferred task would run on the caller, which may
    // be the lock's holder. Waiting for the result completes the probe before the removal goes
    // ahead, so the answer describes the moment of that removal. A lock gained is given back at
    // once.
    const bool free = std::async(std::launch::async, [this] {
                        if (!mu_.try_lock()) return false;
                        mu_.unlock();
                        return true;
                      }).get();
    if (!free) ++under_lock;
  }
  std::mutex& mu_;
};

TEST(RecentCommands, DeletionsNeverHoldTheJobTable) {
  testing::StemsApp s;
  const auto jobs = s.home / "cache/stems";
  auto c = context(s.ctx(), *s.env);
  ASSERT_TRUE(c);
  auto watch = std::make_shared<LockWatchFs>(c->state->jobs_mu);
  // Only the file system is swapped in the copy. It has to work on the same engine state, since
  // the wrapper watches that state's mutex.
  vse::EngineContext watched = *c;
  watched.fs = watch;

  vse::testing::make_split(jobs, "one", kNow - 2000, 10);
  kestrin::testing::spit(jobs / "one/input.wav", "RIFF");
  ASSERT_TRUE(clear_input(watched, "one"));
  EXPECT_FALSE(std::filesystem::exists(jobs / "one/input.wav"));
  EXPECT_TRUE(std::filesystem::exists(jobs / "one/target_0_drums.wav"));
  ASSERT_TRUE(clear_job(watched, "one"));
  EXPECT_FALSE(std::filesystem::exists(jobs / "one"));

  vse::testing::make_split(jobs, "two", kNow - 1000, 10);
  vse::testing::make_split(jobs, "three", kNow - 500, 10);
  EXPECT_EQ(clear_recent(watched, kNow)["removed"], 2);
  // Shows that the deletions really went through the wrapper; without it, a count of zero under
  // the lock could mean that nothing was watched.
  EXPECT_GE(watch->removals, 8);
  EXPECT_EQ(watch->under_lock, 0);
}

TEST(RecentCommands, ClearInputRemovesOnlyAFinishedSplitsInput) {
  testing::StemsApp s;
  const auto jobs = s.home / "cache/stems";
  vse::testing::make_split(jobs, "done", kNow - 2000, 10);
  vse::testing::make_split(jobs, "running", kNow - 1000, 10);
  // Both splits get an input file, so the one left at the end shows that the running job was
  // spared.
  for (const char* id : {"done", "running"}) kestrin::testing::spit(jobs / id / "input.wav", "x");
  auto c = context(s.ctx(), *s.env);
  ASSERT_TRUE(c);
  {
    std::lock_guard lock(c->state->jobs_mu);
    c->state->jobs["running"] = vse::JobHandle{};
  }
  struct Case {
    std::string id;
    Json answer;
    bool error;
  };
  // The cases run in order: the first removes the file and the second meets it missing, with the
  // same null answer.
  const Case cases[] = {
      {"done", nullptr, false},
      {"done", nullptr, false},  // again: nothing left to remove
      {"running", "Cannot clear a running job", true},
      {"no-such-job", nullptr, false},
      {"../stems", "Invalid job id '../stems'", true},
  };
  for (const auto& k : cases) {
    auto r = s.app().call("stems_clear_input", Json{{"jobId", k.id}});
    EXPECT_EQ(r.is_error(), k.error) << k.id;
    EXPECT_EQ(r.value(), k.answer) << k.id;
  }
  EXPECT_FALSE(std::filesystem::exists(jobs / "done/input.wav"));
  // The stems must survive, as only the prepared input is given up.
  EXPECT_TRUE(std::filesystem::exists(jobs / "done/target_0_drums.wav"));
  EXPECT_TRUE(std::filesystem::exists(jobs / "running/input.wav"));
}

}  // namespace
}  // namespace kestrin::stems
