/*
 * Pins down the rules of the engine context: which job ids pass, how a source text becomes a path,
 * what cancelling does to the job table, and how the runtime report is written. The cancel tests
 * put jobs straight into an EngineState with a fake child that counts its kills, so no process is
 * started.
 */
#include "lib/stem-engine/context.h"

#include <gtest/gtest.h>

namespace vantorel_stem_engine {
namespace {

TEST(JobId, Rule) {
  const std::string ok[] = {"a", "job-1_X", std::string(64, 'z')};
  for (const auto& id : ok) EXPECT_TRUE(validate_job_id(id)) << id;
  // 64 characters pass above and 65 fail here. The id with a zero byte is built with its length,
  // since the plain literal would end at "a".
  const std::string bad[] = {"",  std::string(65, 'z'),   "a b", "../x", "a/b", "a.b",
                             "é", std::string("a\0b", 3), "x\n"};
  for (const auto& id : bad) {
    EXPECT_EQ(validate_job_id(id), std::unexpected("Invalid job id '" + id + "'")) << id;
  }
  // Bytes that are not text come back as text, so the error can travel as JSON.
  EXPECT_EQ(validate_job_id("\xff"), std::unexpected(std::string("Invalid job id '\xef\xbf\xbd'")));
}

TEST(SourcePath, Resolution) {
  struct Case {
    std::string text;
    std::expected<Path, std::string> want;
  };
  const Case cases[] = {
      {"file:///Users/a%20b/song.wav", Path("/Users/a b/song.wav")},
      {"file://", Path("")},
      {"file:/", Path("file:/")},
      {"file:///a%2Fb%2fc", Path("/a/b/c")},
      {"file:///100%25%zz%2+x", Path("/100%%zz%2+x")},
      {"file:///bad%FFbyte", Path("/bad\xef\xbf\xbd"
                                  "byte")},
      {"content://media/1", std::unexpected("Unsupported file location: content://media/1")},
      {"content:/x", Path("content:/x")},
      {"content://", std::unexpected("Unsupported file location: content://")},
      {"content:/", Path("content:/")},
      {"/plain/%20path", Path("/plain/%20path")},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_source_path(c.text), c.want) << c.text;
}

struct CountingChild : ChildProcess {
  explicit CountingChild(int& kills) : kills(kills) {}
  void kill_and_wait() override { ++kills; }
  // Refers to the test's own counter, so the count can still be read after the child is destroyed.
  int& kills;
};

TEST(Cancel, RunningJobIsFlaggedAndItsProgramKilled) {
  EngineState state;
  int kills = 0;
  JobHandle handle;
  handle.child->child = std::make_unique<CountingChild>(kills);
  // The table gets a copy that shares the flag and the slot, so the checks below can use the local
  // handle.
  state.jobs.emplace("job", handle);

  cancel_job(state, "job");
  EXPECT_TRUE(handle.cancel->load());
  EXPECT_EQ(kills, 1);
  EXPECT_EQ(handle.child->child, nullptr);
  EXPECT_TRUE(state.early_cancels.empty());
  cancel_job(state, "job");  // again: nothing left to kill
  EXPECT_EQ(kills, 1);
}

TEST(Cancel, IdsWithoutAJobAreRememberedSixteenAtMost) {
  EngineState state;
  // Seventeen ids go into a list of sixteen, so the oldest, id0, drops out and id1 leads.
  for (int i = 0; i < 17; ++i) cancel_job(state, "id" + std::to_string(i));
  cancel_job(state, "id16");  // already listed: not added twice
  ASSERT_EQ(state.early_cancels.size(), 16u);
  EXPECT_EQ(state.early_cancels.front(), "id1");
  EXPECT_EQ(state.early_cancels.back(), "id16");
}

TEST(KillAll, EmptiesTheTableCancellingEveryJob) {
  EngineState state;
  int kills = 0;
  JobHandle with_program;
  with_program.child->child = std::make_unique<CountingChild>(kills);
  // A job without a program can be stopped only through its flag.
  JobHandle in_process;
  state.jobs.emplace("a", with_program);
  state.jobs.emplace("b", in_process);
  kill_all(state);
  EXPECT_TRUE(state.jobs.empty());
  EXPECT_TRUE(with_program.cancel->load());
  EXPECT_TRUE(in_process.cancel->load());
  EXPECT_EQ(kills, 1);
}

TEST(StemsRuntime, JsonAndDebugForms) {
  StemsRuntime unknown;
  EXPECT_EQ(to_json(unknown).dump(),
            R"({"engine":"desktop","onnxThreads":null,"totalMemoryBytes":null})");
  StemsRuntime known;
  // 16 GiB, more than 32 bits hold, so a narrower integer on the way would show up here.
  known.total_memory_bytes = 17179869184ull;
  EXPECT_EQ(to_json(known).dump(),
            R"({"engine":"desktop","onnxThreads":null,"totalMemoryBytes":17179869184})");
  EXPECT_EQ(debug_text(known),
            "StemsRuntime { engine: \"desktop\", onnx_threads: None, total_memory_bytes: "
            "Some(17179869184) }");
}

TEST(EngineContext, CopiesShareStateAndTheLocatorNamesNoProgram) {
  int events = 0;
  auto c = EngineContext::with_backend(
      "/d/models", "/c/stems", "/c/stems-inputs",
      [&](const std::string&, const kestrin::Json&) {
        ++events;
        throw std::runtime_error("window gone");
      },
      nullptr, nullptr, nullptr);
  const EngineContext copy = c;
  EXPECT_EQ(copy.state, c.state);
  // Even with null for the last three arguments the locator can be called, and it answers with an
  // error text.
  EXPECT_EQ((*copy.sidecar_locator)(), std::unexpected(std::string(kNoSidecarText)));
  copy.emit("x", nullptr);  // a failed delivery is dropped, never thrown
  // Shows that the callback did run and throw, rather than being skipped.
  EXPECT_EQ(events, 1);
}

}  // namespace
}  // namespace vantorel_stem_engine
