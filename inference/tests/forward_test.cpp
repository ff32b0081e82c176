// Full-size forward passes over one 343,980-sample segment with generated weights.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inference/net.h"
#include "inference/net/ops.h"
#include "inference/tests/oracle.h"
#include "platform/core/testing/build_paths.h"

// The AVX2 kernels with every normalisation statistic taken by two passes in extended
// precision (built for the tests only).
extern "C" const stemnet::ops_table* stemnet_ops_reference();

namespace stemnet {
namespace {

// One progress callback from model_inference, stored in call order so that tests can check
// messages by index.
struct report {
  float fraction;
  std::string text;
};

// Loads each model kind at most once per process and hands the same object to every test, since
// full-size weights are costly to load. The models are never deleted. Tests get a const reference,
// so one test cannot alter the weights another uses.
const demucs_model& generated(bool four) {
  static demucs_model* models[2] = {nullptr, nullptr};
  demucs_model*& m = models[four ? 1 : 0];
  if (!m) {
    m = new demucs_model;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The loader's console output is captured so it stays out of the test log; only its stderr
    // text is kept, as the message if loading fails.
    const bool ok = load_demucs_model(
        kestrin::testing::beside_program(four ? STEMNET_TEST_WEIGHTS_4 : STEMNET_TEST_WEIGHTS_6)
            .string(),
        m);
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << err;
  }
  return *m;
}

// Fills both rows with a repeatable signal: a 220 Hz tone on the left and 330 Hz on the right,
// plus noise within 0.05. The channels differ in pitch, level and noise, so a swap changes the
// input. The same seed and length give the same samples.
void music(matrix& mix, std::uint64_t seed) {
  oracle::rng r(seed);
  for (Eigen::Index n = 0; n < mix.cols(); ++n) {
    const float t = static_cast<float>(n) / 44100.f;
    mix(0, n) =
        0.3f * std::sin(6.2831853f * 220.f * t) + 0.05f * static_cast<float>(r.uniform(-1, 1));
    mix(1, n) =
        0.2f * std::sin(6.2831853f * 330.f * t) + 0.05f * static_cast<float>(r.uniform(-1, 1));
  }
}

// Runs one pass over b.mix and leaves the stems in b.targets. The STFT buffers are new on each
// call, so only b carries state from one run to the next.
std::vector<report> run(const demucs_model& m, demucs_segment_buffers& b) {
  stft_buffers sb(b.padded_samples);
  std::vector<report> reports;
  model_inference(
      m, b, sb,
      [&](float f, const std::string& t) {
        reports.push_back({f, t});
      },
      0.f, 1.f);
  return reports;
}

TEST(ForwardPass, FourSourceSegmentReportsEveryStepAndGivesFiniteStems) {
  const demucs_model& m = generated(true);
  demucs_segment_buffers b(2, 343980, 4);
  music(b.mix, 1);
  const std::vector<report> r = run(m, b);
  ASSERT_EQ(r.size(), 32u + 13u);
  EXPECT_EQ(r[0].text, "3., apply_model mix shape: (2, 343980)");
  EXPECT_EQ(r[1].text, "buffers.z: 2, 2049, 336");
  EXPECT_EQ(r[2].text, "buffers.x: 4, 2048, 336");
  EXPECT_EQ(r[3].text, "Freq branch: normalized");
  EXPECT_EQ(r[4].text, "Time branch: normalized");
  for (int k = 0; k < 5; ++k) EXPECT_EQ(r[k].fraction, 0.f);
  EXPECT_EQ(r[5].text, "Time encoder 0");
  // This is 1/26, the first step of the progress scale; the 0.6923077 checked after the
  // transformer is 18/26.
  EXPECT_EQ(r[5].fraction, 0.03846154f);
  EXPECT_EQ(r[7].text, "Freq branch: applied frequency embedding");
  EXPECT_EQ(r[14].text, "Freq channels upsampled");
  EXPECT_EQ(r[16].text, "Applying crosstransformer");
  EXPECT_EQ(r[29].text, "Crosstransformer finished");
  EXPECT_EQ(r[29].fraction, 0.6923077f);
  EXPECT_EQ(r[30].text, "Freq channels downsampled");
  EXPECT_EQ(r[39].text, "Time: decoder 3");
  EXPECT_EQ(r[40].text, "Mask + istft");
  for (int k = 39; k < 45; ++k) EXPECT_EQ(r[k].fraction, 1.f) << r[k].text;
  // One line per source, at indexes 41 to 44, which end the list of 45.
  for (int k = 41; k < 45; ++k) EXPECT_EQ(r[k].text, "mix: 2, 343980");
  for (std::size_t k = 1; k < r.size(); ++k) EXPECT_GE(r[k].fraction, r[k - 1].fraction);

  double energy = 0;
  for (Eigen::Index k = 0; k < b.targets.size(); ++k) {
    // ASSERT stops at the first bad value; otherwise a broken pass could print up to 4 * 2 *
    // 343980 = 2,751,840 failures.
    ASSERT_TRUE(std::isfinite(b.targets.data()[k])) << k;
    energy += double(b.targets.data()[k]) * b.targets.data()[k];
  }
  // All-zero stems would pass the finite check, so some output energy is required too.
  EXPECT_GT(energy, 0.0);
  EXPECT_EQ(b.targets.dimension(0), 4);
}

TEST(ForwardPass, SixSourceSegmentHasNoSamplerStepsAndSixStems) {
  const demucs_model& m = generated(false);
  demucs_segment_buffers b(2, 343980, 6);
  music(b.mix, 2);
  const std::vector<report> r = run(m, b);
  // Compared with the 45 reports for four sources, there are two more mix lines and four fewer
  // others: 45 + 2 - 4 = 43.
  EXPECT_EQ(r.size(), 30u + 13u);
  int mixes = 0;
  for (const auto& x : r) {
    EXPECT_EQ(x.text.find("channels"), std::string::npos) << x.text;
    mixes += x.text == "mix: 2, 343980";
  }
  EXPECT_EQ(mixes, 6);
  // Checks about 40,900 of the 4,127,760 values. The stride 101 shares no factor with the 12
  // source and channel pairs, so the samples cover all of them.
  for (Eigen::Index k = 0; k < b.targets.size(); k += 101)
    ASSERT_TRUE(std::isfinite(b.targets.data()[k]));
}

TEST(ForwardPass, SilenceGivesExactlyZero) {
  const demucs_model& m = generated(true);
  demucs_segment_buffers b(2, 343980, 4);
  b.mix.setZero();
  run(m, b);
  for (Eigen::Index k = 0; k < b.targets.size(); ++k) ASSERT_EQ(b.targets.data()[k], 0.f) << k;
}

TEST(ForwardPass, OutputChannelsMapToTheirSourceAndStereoChannel) {
  // All weights zero except one bias of each last decoder: the frequency output then holds
  // that bias in channel 4*1 + 2*1 (source 1, right, real part) and the time output in
  // channel 2*2 + 1 (source 2, right). Every other source and channel runs identical numbers.
  demucs_model m;
  set_model_kind(m, true);
  m.decoder_conv_tr_bias[3](6) = 1.f;
  // Index 5 also tells the two possible layouts apart: with channel as the outer index it would be
  // 4*1 + 1, source 1 right, and the checks below would fail.
  m.tdecoder_conv_tr_bias[3](5) = 1.f;
  demucs_segment_buffers b(2, 343980, 4);
  music(b.mix, 3);
  run(m, b);
  // The time branch's spread is the sample deviation of the mix.
  const Eigen::Map<const Eigen::ArrayXf> mix(b.mix.data(), b.mix.size());
  const float mean = mix.sum() / static_cast<float>(mix.size());
  // Taken over both channels together, 687,960 values, with a divisor one smaller.
  const float sd = std::sqrt((mix - mean).square().sum() / static_cast<float>(mix.size() - 1));
  double freq_diff = 0;
  for (Eigen::Index n = 0; n < 343980; n += 7) {
    // Source 0 left receives neither bias, so it serves as the common value for the other seven
    // outputs.
    const float base = b.targets(0, 0, n);
    for (int s = 0; s < 4; ++s)
      for (int c = 0; c < 2; ++c) {
        const float v = b.targets(s, c, n);
        if (s == 2 && c == 1) {
          // The bias of 1 is scaled by the mix's deviation, and whatever is added to every output
          // cancels in the subtraction, leaving sd at each sample.
          ASSERT_NEAR(v - base, sd, 1e-4f) << n;
        } else if (s == 1 && c == 1) {
          // A constant across frequency bins becomes pulses in time, not a constant offset, so
          // only the largest difference is tested.
          freq_diff = std::max(freq_diff, std::abs(double(v) - base));
        } else {
          ASSERT_EQ(v, base) << s << " " << c << " " << n;
        }
      }
  }
  EXPECT_GT(freq_diff, 1e-3);
}

TEST(ForwardPass, KernelSetsAgree) {
  const std::vector<std::string> sets = kernel_sets();
  if (sets.size() < 3) GTEST_SKIP() << "needs two vector kernel sets";
  const demucs_model& m = generated(true);
  demucs_segment_buffers b(2, 343980, 4);
  music(b.mix, 4);
  // The kernel choice outlasts this test's calls, so the earlier set is saved and put back before
  // the checks.
  const std::string before = kernel_set();
  use_kernel_set(sets[1]);
  run(m, b);
  // A copy is needed because the second run overwrites b.targets.
  const tensor3 a = b.targets;
  use_kernel_set(sets[2]);
  run(m, b);
  use_kernel_set(before);
  double peak = 0, diff = 0;
  for (Eigen::Index k = 0; k < a.size(); ++k) {
    peak = std::max(peak, std::abs(double(a.data()[k])));
    diff = std::max(diff, std::abs(double(a.data()[k]) - b.targets.data()[k]));
  }
  // The limit scales with the output: a peak of 0.5 allows a difference below 0.0005. Silent
  // output fails, as 0 is not less than 0.
  EXPECT_LT(diff, 1e-3 * peak) << "peak " << peak;
}

// Size of the error relative to the size of want: for want (3, 4) and got (3, 4.5) it is 0.5 / 5 =
// 0.1. Both tensors must have the same shape and want must not be all zero. A NaN in either makes
// the result NaN, which fails a less-than check.
double relative_rms(const tensor3& got, const tensor3& want) {
  double num = 0, den = 0;
  for (Eigen::Index k = 0; k < want.size(); ++k) {
    const double d = double(got.data()[k]) - want.data()[k];
    num += d * d;
    den += double(want.data()[k]) * want.data()[k];
  }
  return std::sqrt(num / den);
}

TEST(ForwardPass, MostlyPaddingSegmentMatchesDoubleStatistics) {
  // The last segment of a window: a quarter second of music centred in zero padding, so every
  // normalisation set is one long constant run with a little signal.
  const std::string before = kernel_set();
  // Pins the AVX2 set so the comparison with the AVX2-based reference isolates the statistics
  // instead of mixing in differences between instruction sets.
  if (!use_kernel_set("x86-64-v3")) GTEST_SKIP() << "the reference kernels need AVX2";
  const demucs_model& m = generated(true);
  demucs_segment_buffers b(2, 343980, 4);
  matrix full(2, 343980);
  music(full, 5);
  b.mix.setZero();
  // 171990 is the middle of the segment and 5512 is half of 11025 rounded down, so the music fills
  // columns 166478 to 177502.
  b.mix.middleCols(171990 - 5512, 11025) = full.leftCols(11025);
  run(m, b);
  use_kernel_set(before);
  const tensor3 got = b.targets;
  stft_buffers sb(b.padded_samples);
  // Called directly through the reference table, so the selected kernel set plays no part. It
  // reads the same b.mix as the first run and overwrites b.targets, hence the copy in got.
  stemnet_ops_reference()->model_inference(
      m, b, sb, [](float, const std::string&) {}, 0.f, 1.f);
  const double err = relative_rms(got, b.targets);
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", err);
  RecordProperty("relative_rms", text);
  EXPECT_LT(err, 1e-5);
}

TEST(ForwardPass, OutputDoesNotDependOnWhereBuffersLieOrWhatTheyHeld) {
  // A second pass on the same buffers, then fresh buffers whose scratch starts 4 bytes past a
  // 64-byte boundary: all three bit for bit.
  const demucs_model& m = generated(true);
  tensor3 first;
  {
    demucs_segment_buffers b(2, 343980, 4);
    music(b.mix, 6);
    run(m, b);
    first = b.targets;
    // Clears the first result, so a second run that wrote nothing could not pass on leftover
    // values.
    b.targets.setZero();
    run(m, b);
    for (Eigen::Index k = 0; k < first.size(); ++k)
      ASSERT_EQ(first.data()[k], b.targets.data()[k]) << "reused buffers, element " << k;
  }
  // Set just before the buffers are built and cleared straight after, so later allocations are
  // unaffected. Four bytes is one float: elements stay aligned, but vector-width blocks do not.
  scratch_arena::set_misalignment(4);
  demucs_segment_buffers b(2, 343980, 4);
  scratch_arena::set_misalignment(0);
  music(b.mix, 6);
  run(m, b);
  for (Eigen::Index k = 0; k < first.size(); ++k)
    ASSERT_EQ(first.data()[k], b.targets.data()[k]) << "misaligned scratch, element " << k;
}

}  // namespace
}  // namespace stemnet
