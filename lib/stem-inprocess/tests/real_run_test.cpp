// A real separation through the backend: a generated 10-second 44.1 kHz 16-bit song and
// generated full-size 4-source weights.
#include <cmath>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/stem-inprocess/inprocess.h"
#include "lib/stem-inprocess/tests/wav_bytes.h"
#include "platform/core/testing/build_paths.h"
#include "platform/core/testing/temp_dir.h"

namespace vantorel_stem_inprocess {
namespace {

namespace es = vantorel_stem_engine;
namespace fs = std::filesystem;

TEST(RealRun, TenSecondSongGivesFourStems) {
  kestrin::testing::TempDir dir;
  // Ten seconds at 44,100 frames a second; the expected output size below is worked out from this
  // same count.
  const std::uint32_t N = 441000;
  testing::wav_bytes()
      .riff()
      .fmt(1, 2, 44100, 16)
      .data(N,
            [](std::uint32_t t) {
              const double s = static_cast<double>(t) / 44100.0;
              // The two sines peak at 8000 + 3000 = 11000, inside the 16-bit limit of 32767, so
              // the narrowing in data() keeps each value.
              const int l = static_cast<int>(8000 * std::sin(2 * M_PI * 220 * s) +
                                             3000 * std::sin(2 * M_PI * 55 * s));
              const int r = static_cast<int>(6000 * std::sin(2 * M_PI * 330 * s + 0.3));
              return std::pair<int, int>(l, r);
            })
      .save(dir.file("input.wav"));
  auto probe = std::make_shared<es::memory::fake_probe>();
  probe->available = 64ull << 30;
  inprocess::InProcessEngine engine(es::BackendPolicy{12.0, 1, 1}, probe,
                                    &ksstems_separate_streaming);
  es::SeparationRequest request;
  request.policy = engine.policy_for(es::ModelFormat::ggml);
  request.model_path = kestrin::testing::beside_program(STEMNET_TEST_WEIGHTS_4);
  request.input_path = dir.file("input.wav");
  request.output_dir = dir.file("job");
  request.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  request.threads = 1;
  std::vector<float> progress;
  std::ostringstream sink;
  // std::cout writes into the local sink during the run. The old buffer goes back before the first
  // assertion, because a failing ASSERT_TRUE returns from the test and would leave std::cout
  // pointing at a destroyed buffer.
  auto* old = std::cout.rdbuf(sink.rdbuf());
  const auto r = engine.separate(request, [&](float f) { progress.push_back(f); });
  std::cout.rdbuf(old);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(request.memory_fallback.has_value());
  // The comparison is exact: the callback must run twice, with 1.0 both times.
  EXPECT_EQ(progress, (std::vector<float>{1.f, 1.f}));
  for (const char* name :
       {"target_0_drums.wav", "target_1_bass.wav", "target_2_other.wav", "target_3_vocals.wav"}) {
    // A 44-byte header plus 8 bytes a frame, twice the 4 of the 16-bit stereo input: 3,528,044
    // bytes for 441,000 frames.
    EXPECT_EQ(fs::file_size(fs::path(dir.file("job")) / name), 44u + 8u * N) << name;
  }
  EXPECT_FALSE(fs::exists(fs::path(dir.file("job")) / "target_4_guitar.wav"));
}

}  // namespace
}  // namespace vantorel_stem_inprocess
