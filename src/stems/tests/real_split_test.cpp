// One real split through the command: a generated 10-second song and generated full-size
// 4-source weights, run by the in-process backend at the engine's own thread choice.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "lib/stem-engine/tests/encoded_audio.h"
#include "platform/core/testing/build_paths.h"
#include "src/stems/tests/stems_env.h"

namespace kestrin::stems {
namespace {

namespace stdfs = std::filesystem;

TEST(RealSplit, TenSecondSongGivesFourStemFiles) {
  testing::StemsApp s;
  s.probe->total = 68719476736ull;
  s.probe->available = 68719476736ull;
  s.probe->processors = 8;
  // The generated weights are the network's own tensors, so the pack is held to its real layout.
  s.env->catalogue = vantorel_stem_models::testing::test_catalogue(
      {10, std::string(64, 'a')}, {10, std::string(64, 'b')}, {10, std::string(64, 'c')},
      vantorel_stem_models::network_pack_layout());
  stdfs::create_directories(s.home / "data/models");
  stdfs::create_symlink(stdfs::absolute(kestrin::testing::beside_program(STEMNET_TEST_WEIGHTS_4)),
                        s.home / "data/models/ggml-model-htdemucs-4s-f16.bin");
  const auto source = s.home / "song.wav";
  ASSERT_EQ(vantorel_stem_engine::testing::encode_audio(
                source, {"wav", "pcm_s16le", 44100, 2, 441000,
                         [](int ch, std::uint64_t t) {
                           const double x = static_cast<double>(t) / 44100.0;
                           return static_cast<float>(ch == 0 ? 0.3 * std::sin(2 * M_PI * 220 * x)
                                                             : 0.2 * std::sin(2 * M_PI * 55 * x));
                         }}),
            "");
  auto r = s.app().call("stems_separate",
                        {{"sourcePath", source.string()}, {"jobId", "real"}, {"threads", 1}});
  ASSERT_FALSE(r.is_error()) << r.value().dump();
  EXPECT_EQ(r.value()["duration_seconds"], 10.0);
  const auto job = s.home / "cache/stems/real";
  for (const char* name :
       {"target_0_drums.wav", "target_1_bass.wav", "target_2_other.wav", "target_3_vocals.wav"}) {
    EXPECT_EQ(stdfs::file_size(job / name), 44u + 8u * 441000u) << name;
  }
  EXPECT_TRUE(stdfs::exists(job / "manifest.json"));
  EXPECT_TRUE(stdfs::exists(job / "ks-recent-split.json"));
}

}  // namespace
}  // namespace kestrin::stems
