/*
 * Tests what surrounds a split: the built-in catalogue, the stored size budget, the sweep record
 * made at launch and the cleanup at exit. The budget is read from a file in the data folder, and
 * the launch record carries it on together with the launch time. Apart from the catalogue test,
 * the tests work on a StemsApp whose home folder and clock they control.
 */
#include "src/stems/engine.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/core/testing/log_capture.h"
#include "src/stems/env.h"
#include "src/stems/tests/stems_env.h"

namespace kestrin::stems {
namespace {

namespace vse = vantorel_stem_engine;

TEST(ProductCatalogue, HoldsTheThreePacks) {
  const auto cat = product_catalogue();
  ASSERT_EQ(cat->specs().size(), 3u);
  struct Want {
    const char* id;
    const char* label;
    const char* file;
    vse::ModelFormat format;
    std::uint32_t stems;
    std::uint64_t size;
  };
  const Want want[] = {
      {"htdemucs-4s-onnx", "4-Stem Splitter Pack (Fast)", "htdemucs_fp16weights.onnx",
       vse::ModelFormat::onnx, 4, 165612636},
      {"htdemucs-4s", "4-Stem Splitter Pack", "ggml-model-htdemucs-4s-f16.bin",
       vse::ModelFormat::ggml, 4, 83994361},
      {"htdemucs-6s", "6-Stem Splitter Pack", "ggml-model-htdemucs-6s-f16.bin",
       vse::ModelFormat::ggml, 6, 54855129},
  };
  // Compared by index, so the order of the packs is pinned along with their fields.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& m = cat->models()[i];
    EXPECT_EQ(m.id, want[i].id);
    EXPECT_EQ(m.label, want[i].label);
    EXPECT_EQ(m.file_name, want[i].file);
    EXPECT_EQ(m.format, want[i].format);
    EXPECT_EQ(m.stem_count, want[i].stems);
    EXPECT_EQ(m.size_bytes, want[i].size);
    EXPECT_EQ(m.acceptance_version, 1u);
    EXPECT_EQ(m.licence.name, "MIT Licence (Demucs)");
    EXPECT_EQ(m.licence.version, "demucs-mit-2023");
    EXPECT_TRUE(m.licence.text.starts_with("MIT License"));
  }
  EXPECT_EQ(cat->models()[2].description, "Adds guitar and piano stems.");
}

TEST(Budget, StoredTextsAndClamps) {
  struct Case {
    std::optional<std::string> text;  // none: no file
    std::uint64_t want;
  };
  // A number that parses is clamped to between 256 MiB and 20 GiB: 1 becomes 268435456 and
  // 999999999999 becomes 21474836480. Text that does not parse gives the 2 GiB default, the same
  // as no file. 2^64 does not fit, so it gives the default and not the maximum.
  const Case cases[] = {
      {std::nullopt, 2147483648ull},
      {"1073741824", 1073741824ull},
      {" +1073741824\n", 1073741824ull},
      {"1", 268435456ull},
      {"999999999999", 21474836480ull},
      {"18446744073709551616", 2147483648ull},  // beyond 64 bits
      {"-5", 2147483648ull},
      {"1.5", 2147483648ull},
      {"lots", 2147483648ull},
      {"+", 2147483648ull},
      {"", 2147483648ull},
      {"\xff", 2147483648ull},
  };
  for (const auto& c : cases) {
    // A new app for each case, so one case's budget file cannot reach the next.
    testing::StemsApp s;
    std::filesystem::create_directories(s.home / "data");
    if (c.text) std::ofstream(s.home / "data/stems-recent-budget") << *c.text;
    EXPECT_EQ(current_budget(s.ctx(), *s.env), c.want) << c.text.value_or("(none)");
  }
}

TEST(Budget, AFolderInItsPlaceIsUnreadable) {
  kestrin::testing::LogCapture log;
  testing::StemsApp s;
  std::filesystem::create_directories(s.home / "data/stems-recent-budget");
  // No value rather than the default: an unreadable budget has to stay distinct from a missing
  // one, since the launch sweep then keeps everything.
  EXPECT_EQ(current_budget(s.ctx(), *s.env), std::nullopt);
  EXPECT_EQ(log.messages(log::Level::kWarn),
            (std::vector<std::string>{
                "Could not read the stem split budget: Is a directory (os error 21)"}));
}

TEST(LaunchSweepRecord, LaunchTimeAndEffectiveBudget) {
  struct Case {
    std::optional<std::uint64_t> budget;
    std::optional<std::uint64_t> want;
  };
  // One byte above the minimum passes unchanged, so the launch value is clamped but not rounded.
  const Case cases[] = {
      {1, 268435456ull},
      {268435456ull, 268435456ull},
      {268435457ull, 268435457ull},
      {107374182400ull, 21474836480ull},  // 100 GiB
      {std::nullopt, std::nullopt},       // unreadable stays unreadable: keep everything
  };
  for (const auto& c : cases) EXPECT_EQ(effective_launch_budget(c.budget), c.want);

  testing::StemsApp s;
  std::filesystem::create_directories(s.home / "data");
  std::ofstream(s.home / "data/stems-recent-budget") << "536870912";
  s.clock->set_wall(1'765'000'000'000);
  const auto record = launch_sweep_record(s.ctx(), *s.env);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->budget, 536870912ull);
  EXPECT_EQ(epoch_millis(record->launched_at), 1'765'000'000'000u);
  // 604800 seconds is seven days.
  EXPECT_EQ(record->max_age, std::chrono::seconds(604800));
  EXPECT_EQ(record->reserved, 0u);
  EXPECT_NE(s.ctx().try_state<vse::EngineContext>(), nullptr);  // built at launch
}

TEST(LaunchSweepRecord, ContextFailureIsLoggedAndSkipsTheSweep) {
  kestrin::testing::LogCapture log;
  testing::StemsApp s;
  AppFolders folders;  // no folders at all
  // This app knows no folders, while the environment comes from the ordinary one. The budget
  // lookup warns first, then the context fails and the sweep is given up.
  Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
  kestrin::testing::TestApp t(std::move(b));
  EXPECT_EQ(launch_sweep_record(t.app->context(), *s.env), std::nullopt);
  EXPECT_EQ(log.messages(log::Level::kWarn),
            (std::vector<std::string>{
                "Could not locate the stem split budget: the application data folder is unknown",
                "Stem cache sweep skipped: the application data folder is unknown"}));
}

// Counts kills in a variable of the test, because the object itself is handed over to the job
// handle. That variable must outlive the child.
struct CountingChild : vse::ChildProcess {
  explicit CountingChild(int& kills) : kills(kills) {}
  void kill_and_wait() override { ++kills; }
  int& kills;
};

TEST(Exit, KillsTheEnginesProgramsOnlyWhenItExists) {
  testing::StemsApp s;
  on_exit(s.ctx());  // no context managed: nothing to do
  // Exit must not build a context just to clean it up.
  EXPECT_EQ(s.ctx().try_state<vse::EngineContext>(), nullptr);

  auto built = context(s.ctx(), *s.env);
  int kills = 0;
  vse::JobHandle job;
  job.child->child = std::make_unique<CountingChild>(kills);
  // The table gets a copy of the handle, yet the checks below read `job`: the cancel flag sits
  // behind a pointer that both copies share.
  built->state->jobs.emplace("job", job);
  on_exit(s.ctx());
  EXPECT_EQ(kills, 1);
  EXPECT_TRUE(job.cancel->load());
  EXPECT_TRUE(built->state->jobs.empty());
}

}  // namespace
}  // namespace kestrin::stems
