/*
 * Tests the split and model commands over the bridge, with a stub backend in place of the network.
 * The fixture installs a small four-stem pack and a short song; a test then sets how the backend
 * behaves, calls a command and checks the reply, the record on disk and the log. Failures of the
 * split command itself come back as an object with a code and message, while bad arguments come
 * back as the bridge's plain text.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "lib/stem-engine/tests/encoded_audio.h"
#include "lib/stem-engine/tests/stem_writer.h"
#include "lib/stem-models/testing/packs.h"
#include "lib/stem-models/validation.h"
#include "platform/core/testing/log_capture.h"
#include "src/stems/engine.h"
#include "src/stems/tests/stems_env.h"

namespace kestrin::stems {
namespace {

namespace vse = vantorel_stem_engine;
namespace sm = vantorel_stem_models;
namespace stdfs = std::filesystem;

// The base is built before the members, so `home` is ready when `source` is formed from it. The
// test keeps its own hold on the writer after giving it to the environment, and can change its
// behaviour between calls. The song's 66150 frames at 44100 Hz last 1.5 seconds.
struct SeparateApp : testing::StemsApp {
  std::shared_ptr<vse::testing::StemWriter> writer = std::make_shared<vse::testing::StemWriter>();
  stdfs::path source = home / "take 1.wav";
  SeparateApp() {
    env->ggml_backend = writer;
    probe->total = 68719476736ull;
    stdfs::create_directories(home / "data/models");
    sm::testing::write_file(home / "data/models/ggml-model-htdemucs-4s-f16.bin",
                            sm::testing::pack(sm::kMagic4Stems));
    EXPECT_EQ(vse::testing::encode_audio(source, {"wav", "pcm_s16le", 44100, 2, 66150, {}}), "");
  }
};

TEST(StemsSeparateCommand, RepliesWithTheMeasuredManifestAndRecordsTheSplit) {
  kestrin::testing::LogCapture log;
  SeparateApp s;
  // Makes the backend report that it went from four threads to one, which the reply must pass on
  // as `memory_fallback`.
  s.writer->fallback = vse::FewerThreads{4, 1};
  auto r = s.app().call("stems_separate", {{"sourcePath", "file://" + s.source.string()},
                                           {"jobId", "job-7"},
                                           {"threads", 0},
                                           {"displayName", "Take One"},
                                           {"bitDepth", 24}});
  ASSERT_FALSE(r.is_error()) << r.value().dump();
  const auto& v = r.value();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  // The keys are compared in order, so `measurement` has to come after the manifest's own fields.
  EXPECT_EQ(keys, (std::vector<std::string>{"source_name", "model", "duration_seconds", "stems",
                                            "memory_fallback", "measurement"}));
  // The reply names the file, while the record below takes the display name sent with the call.
  EXPECT_EQ(v["source_name"], "take 1.wav");
  EXPECT_EQ(v["duration_seconds"], 1.5);
  EXPECT_EQ(v["stems"].size(), 4u);
  EXPECT_EQ(v["memory_fallback"].dump(), R"({"kind":"fewer_threads","requested":4,"used":1})");
  // The total is the 64 GiB that the fixture gave the probe.
  EXPECT_EQ(v["measurement"]["runtime"].dump(),
            R"({"engine":"desktop","onnxThreads":null,"totalMemoryBytes":68719476736})");
  EXPECT_TRUE(v["measurement"]["elapsedMs"].is_number_integer());
  EXPECT_TRUE(v["measurement"]["peakResidentBytes"].is_number_integer());

  const auto record =
      Json::parse(kestrin::testing::slurp(s.home / "cache/stems/job-7/ks-recent-split.json"));
  EXPECT_EQ(record["sourceName"], "Take One");
  EXPECT_EQ(record["bitDepth"], 24);
  const auto info = log.messages(log::Level::kInfo);
  // Zero seconds because the test's clock is not moved during the split. The peak depends on the
  // probe, so only the text before it is compared.
  EXPECT_NE(std::find_if(info.begin(), info.end(),
                         [](const std::string& m) {
                           return m.starts_with("Stem separation finished: 0.0 s, peak resident ");
                         }),
            info.end());
  // The split is listed among the recent ones.
  auto listed = s.app().call("stems_list_recent");
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value()[0]["jobId"], "job-7");
}

TEST(StemsSeparateCommand, FailuresAreCodedAndFreeTheJob) {
  SeparateApp s;
  struct Case {
    Json args;
    std::string code;
    std::string message;
  };
  // The first case gives a start without an end, the second a model the catalogue does not hold.
  // Both use job id `a`, so a job left registered by the first could show up as a different error
  // in the second.
  const Case cases[] = {
      {{{"sourcePath", s.source.string()}, {"jobId", "a"}, {"startSeconds", 0.5}},
       "invalid_request",
       "A selection needs both a start and an end"},
      {{{"sourcePath", s.source.string()}, {"jobId", "a"}, {"model", "nope"}},
       "unknown_model",
       "Unknown separation model 'nope'"},
  };
  for (const auto& c : cases) {
    auto r = s.app().call("stems_separate", c.args);
    ASSERT_TRUE(r.is_error()) << c.message;
    EXPECT_EQ(r.value().dump(), Json({{"code", c.code}, {"message", c.message}}).dump());
  }
  // A source the page may not name is refused by the bridge, before any job starts.
  auto content = s.app().call("stems_separate", {{"sourcePath", "content://x"}, {"jobId", "a"}});
  EXPECT_EQ(content.value(),
            "invalid args `sourcePath` for command `stems_separate`: Unsupported file location: "
            "content://x");
  // A job that throws answers, and the next one is not refused as busy.
  s.writer->throws = true;
  auto r = s.app().call("stems_separate", {{"sourcePath", s.source.string()}, {"jobId", "b"}});
  // The exception ends up as an ordinary coded failure instead of leaving the command.
  EXPECT_EQ(r.value()["code"], "io");
  EXPECT_EQ(r.value()["message"], "Stem separation task failed: network exploded");
  // The failed job's folder is gone, so the retry below can use the same id from a clean start.
  EXPECT_FALSE(stdfs::exists(s.home / "cache/stems/b"));
  s.writer->throws = false;
  r = s.app().call("stems_separate", {{"sourcePath", s.source.string()}, {"jobId", "b"}});
  EXPECT_FALSE(r.is_error()) << r.value().dump();
}

TEST(StemsModelCommands, ImportDeleteAndCancelOverTheBridge) {
  SeparateApp s;
  const auto six = s.home / "six.bin";
  // The file name says nothing about the pack; its six-stem header is what places it at index 2 of
  // the catalogue.
  sm::testing::write_file(six, sm::testing::pack(sm::kMagic6Stems));
  auto r = s.app().call("stems_import_model", {{"sourcePath", "file://" + six.string()}});
  ASSERT_FALSE(r.is_error()) << r.value().dump();
  EXPECT_EQ(r.value()["models"][2]["state"], "present");
  r = s.app().call("stems_delete_model", {{"model", "htdemucs-6s"}});
  ASSERT_FALSE(r.is_error()) << r.value().dump();
  EXPECT_EQ(r.value()["models"][2]["state"], "absent");
  // The licence acceptance is sent along, and the refusal is still about the missing download
  // source. It arrives as plain text, not as a coded object.
  r = s.app().call("stems_download_model", {{"model", "htdemucs-4s"},
                                            {"downloadId", "d"},
                                            {"acceptance",
                                             {{"licenceVersion", "demucs-mit-2023"},
                                              {"sha256", std::string(64, 'b')},
                                              {"acceptanceVersion", 1}}}});
  EXPECT_EQ(r.value(), "This splitter pack has no download source.");
  EXPECT_TRUE(s.app().call("stems_cancel_model_download", {{"downloadId", "d"}}).value().is_null());
  // No download `d` is running when the cancel arrives. The call still answers null and the id is
  // kept in the early cancels, exactly once.
  EXPECT_EQ(context(s.ctx(), *s.env)->state->download_early_cancels, std::deque<std::string>{"d"});
}

}  // namespace
}  // namespace kestrin::stems
