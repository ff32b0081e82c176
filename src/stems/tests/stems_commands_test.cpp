/*
 * Drives the stem commands through a whole test app and checks their JSON answers, then looks at
 * the shared context behind them. Tests that need particular probe values set them before the
 * first use of app() or ctx(), since either one builds the app. Results are read through call(),
 * as a page would get them, or through context(), which exposes the backend, folders and job
 * state. The last two tests use threads: one races the first calls to context(), the other sends
 * progress from a worker to an event sink.
 */
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "lib/stem-engine/progress.h"
#include "lib/stem-models/testing/packs.h"
#include "platform/core/testing/log_capture.h"
#include "src/stems/engine.h"
#include "src/stems/tests/stems_env.h"

namespace kestrin::stems {
namespace {

namespace vse = vantorel_stem_engine;
namespace sm = vantorel_stem_models;

TEST(StemsRuntimeCommand, AnswersOverTheBridge) {
  kestrin::testing::LogCapture log;
  testing::StemsApp unknown;  // installed memory unreadable
  auto r = unknown.app().call("stems_runtime");
  ASSERT_FALSE(r.is_error()) << r.value().dump();
  EXPECT_EQ(r.value().dump(), R"({"engine":"desktop","onnxThreads":null,"totalMemoryBytes":null})");
  EXPECT_EQ(log.messages(log::Level::kInfo),
            (std::vector<std::string>{"Stem engine: StemsRuntime { engine: \"desktop\", "
                                      "onnx_threads: None, total_memory_bytes: None }"}));

  testing::StemsApp known;
  known.probe->total = 17179869184ull;
  EXPECT_EQ(known.app().call("stems_runtime").value()["totalMemoryBytes"], 17179869184ull);
  // The context is built once: a second call logs nothing more.
  known.app().call("stems_runtime");
  // The capture spans both apps, so the two messages are one for each app's context.
  EXPECT_EQ(log.messages(log::Level::kInfo).size(), 2u);
}

TEST(StemsRuntimeCommand, ThreadCeilingFollowsMemoryAndProcessors) {
  struct Case {
    std::optional<std::uint64_t> total;
    std::optional<unsigned> processors;
    std::size_t ceiling;
  };
  // Both readings bound the ceiling: 64 GiB gives 4 threads with 10 processors but 1 with a single
  // processor, and 8 processors give 2 threads with 16 GiB but 1 when the memory is unknown.
  const Case cases[] = {
      {17179869184ull, 8, 2},   // 16 GiB, 8 cores
      {68719476736ull, 10, 4},  // 64 GiB, 10 cores
      {17179869184ull, 2, 1},  {68719476736ull, 1, 1},
      {std::nullopt, 8, 1},    {68719476736ull, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh app, because a context is built once and would keep the first case's
    // readings.
    testing::StemsApp s;
    s.probe->total = c.total;
    s.probe->processors = c.processors;
    auto built = context(s.ctx(), *s.env);
    ASSERT_TRUE(built);
    const auto policy = built->backend->policy_for(vse::ModelFormat::ggml);
    EXPECT_EQ(policy->max_threads, c.ceiling) << c.total.value_or(0);
    EXPECT_EQ(policy->default_threads, c.ceiling);
    EXPECT_EQ(policy->segment_seconds, 12.0);
    EXPECT_EQ(built->backend->name(), "dispatch:ggml");
    EXPECT_EQ(built->models_dir, s.home / "data/models");
    EXPECT_EQ(built->jobs_dir, s.home / "cache/stems");
    EXPECT_EQ(built->inputs_dir, s.home / "cache/stems-inputs");
  }
}

TEST(StemsCancelCommand, ChecksTheJobIdAndRemembersEarlyCancels) {
  testing::StemsApp s;
  struct Case {
    Json args;
    Json answer;
    bool error;
  };
  // The refusals have two sources: a string that is no valid id gets "Invalid job id", while a
  // missing or non-string argument gets an "invalid args" message that names the command. The 65
  // letters hold no odd character, so it is their length that is refused.
  const Case cases[] = {
      {{{"jobId", "job-1"}}, nullptr, false},
      {{{"jobId", "../etc"}}, "Invalid job id '../etc'", true},
      {{{"jobId", ""}}, "Invalid job id ''", true},
      {{{"jobId", std::string(65, 'a')}}, "Invalid job id '" + std::string(65, 'a') + "'", true},
      {Json::object(),
       "invalid args `jobId` for command `stems_cancel`: command stems_cancel missing required key "
       "jobId",
       true},
      {{{"jobId", 5}},
       "invalid args `jobId` for command `stems_cancel`: invalid type: integer `5`, expected a "
       "string",
       true},
  };
  for (const auto& c : cases) {
    auto r = s.app().call("stems_cancel", c.args);
    EXPECT_EQ(r.is_error(), c.error) << c.args.dump();
    EXPECT_EQ(r.value(), c.answer) << c.args.dump();
  }
  auto built = context(s.ctx(), *s.env);
  // No job is running, so the accepted id waits here for a job that may start later. The five
  // refused calls leave nothing behind.
  EXPECT_EQ(built->state->early_cancels, std::deque<std::string>{"job-1"});
}

TEST(StemsModelStatusCommand, ReportsEveryCatalogueModel) {
  testing::StemsApp s;
  std::filesystem::create_directories(s.home / "data/models");
  // A sound 4-stem pack whose bytes are not the catalogue's.
  sm::testing::write_file(s.home / "data/models/ggml-model-htdemucs-4s-f16.bin",
                          sm::testing::pack(0x646D6334));
  auto r = s.app().call("stems_model_status");
  ASSERT_FALSE(r.is_error()) << r.value().dump();
  const auto& models = r.value()["models"];
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0]["state"], "unsupported");
  // A readable pack counts as present even when its bytes are not the catalogue's; the mismatch is
  // reported separately, in matches_catalogue.
  EXPECT_EQ(models[1]["state"], "present");
  EXPECT_EQ(models[1]["matches_catalogue"], false);
  EXPECT_EQ(models[2]["state"], "absent");
  EXPECT_EQ(r.value()["sidecar_available"], true);
}

TEST(StemsContext, FirstCallsRacingShareOneState) {
  testing::StemsApp s;
  // Builds the app before the threads start. app() creates it on first use without a lock, so two
  // first calls through ctx() would race on the app itself and not on the context under test.
  s.app();
  std::shared_ptr<vse::EngineState> a, b;
  std::thread one([&] { a = context(s.ctx(), *s.env)->state; });
  std::thread two([&] { b = context(s.ctx(), *s.env)->state; });
  one.join();
  two.join();
  // Two null pointers would compare equal below, so this check has to come first.
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // A cancel through one copy is seen by the other.
  vse::cancel_job(*a, "x");
  EXPECT_EQ(b->early_cancels.size(), 1u);
}

TEST(StemsContext, ProgressFromAWorkerReachesThePage) {
  testing::StemsApp s;
  auto built = context(s.ctx(), *s.env);
  ASSERT_TRUE(built);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> seen;
  // The sink holds references to mu, cv and seen on this stack, so it must be removed before they
  // go out of scope. It locks because the event may arrive on another thread than the one waiting.
  const int sink = s.ctx().events().add_sink(
      [&](const std::string&, const std::string& name, const Json& payload) {
        std::lock_guard lock(mu);
        seen.emplace_back(name, payload);
        cv.notify_all();
      });
  // The worker takes its own copy of the context, so the progress emitter does not depend on
  // `built`.
  std::thread worker([c = *built] {
    vse::ProgressEmitter progress(c, "job-7");
    progress.separating_sink()(0.5f);
  });
  {
    std::unique_lock lock(mu);
    // The predicate also covers an event that arrives before the wait begins, whose notification
    // would otherwise be missed.
    cv.wait(lock, [&] { return !seen.empty(); });
  }
  worker.join();
  s.ctx().events().remove_sink(sink);
  EXPECT_EQ(seen[0].first, "stems://progress");
  // A fraction of 0.5 is reported as 51, so pct is not simply the fraction times 100.
  EXPECT_EQ(seen[0].second, (Json{{"job_id", "job-7"}, {"pct", 51}, {"stage", "separating"}}));
}

}  // namespace
}  // namespace kestrin::stems
