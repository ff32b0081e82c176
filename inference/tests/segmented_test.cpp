// Segmented inference with an analytic stand-in for the forward pass: pass boundaries, the
// centring of short segments, the triangular blend and the normalisation round trip.
#include <cmath>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "inference/buffer_pool.h"
#include "inference/segmented.h"
#include "inference/tests/oracle.h"

namespace stemnet {
namespace {

using detail::segment_runner;

// What one call of the forward pass received: its progress range and, on request, the first row of
// its mix.
struct pass {
  float start, share;
  std::vector<float> left;  // mix row 0
};

// Every source returns the segment itself, scaled by (pass number + 1) when `tag` is set.
segment_runner recording(std::vector<pass>& passes, bool tag = false, bool keep = false) {
  // The vector is captured by reference and must outlive the returned runner; the flags are
  // copied.
  return [&passes, tag, keep](const demucs_model& m, demucs_segment_buffers& b, stft_buffers&,
                              const progress_fn&, float start, float share) {
    const int S = m.four_sources ? 4 : 6;
    // Read before the push_back below, so the first pass gets 1 and the second 2.
    const float k = tag ? static_cast<float>(passes.size() + 1) : 1.f;
    pass p{start, share, {}};
    if (keep) {
      // Copied out, because the segment buffers can be handed on to a later pass.
      p.left.resize(b.mix.cols());
      for (Eigen::Index j = 0; j < b.mix.cols(); ++j) p.left[j] = b.mix(0, j);
    }
    passes.push_back(std::move(p));
    for (Eigen::Index n = 0; n < b.mix.cols(); ++n)
      for (int c = 0; c < 2; ++c)
        for (int s = 0; s < S; ++s) b.targets(s, c, n) = k * b.mix(c, n);
  };
}

const demucs_model& four_source_model() {
  // Created on the first call and never deleted, so the tests share one model and the reference
  // stays valid until exit.
  static demucs_model* m = [] {
    auto* mm = new demucs_model;
    set_model_kind(*mm, true);
    return mm;
  }();
  return *m;
}

TEST(SymmetricZeroPadding, SplitsTheTotalWithTheLargerHalfOnTheRight) {
  // Each row is the total padding, then the expected left and right shares. For 85995 the left
  // gets 42997 and the right the odd column more.
  const int cases[][3] = {
      {44100, 22050, 22050}, {0, 0, 0}, {85995, 42997, 42998}, {343979, 171989, 171990}};
  for (const auto& c : cases) {
    matrix in = matrix::Constant(2, 1, 3.f);
    // Prefilled with 9, so a padding column that was not cleared shows up in the sum. Only the two
    // samples of value 3 may remain, giving 6.
    matrix out = matrix::Constant(2, 1 + c[0], 9.f);
    const auto [l, r] = detail::symmetric_zero_padding(out, in, c[0]);
    EXPECT_EQ(l, c[1]);
    EXPECT_EQ(r, c[2]);
    EXPECT_EQ(out(1, l), 3.f);
    EXPECT_EQ(out.sum(), 6.f);
  }
}

TEST(SplitInference, PassCountFollowsTheStride) {
  const struct {
    int L, passes;
  } cases[] = {{1, 1}, {257985, 1}, {257986, 2}, {343980, 2}, {515970, 2}, {515971, 3}};
  // The stride is 257985, so the count is L / 257985 rounded up. That makes 343980 samples two
  // passes, although the segment is that long, while 515970 = 2 * 257985 still needs only two.
  for (const auto& c : cases) {
    std::vector<pass> passes;
    matrix m = matrix::Ones(2, c.L);
    ::testing::internal::CaptureStdout();
    detail::split_inference(four_source_model(), m, {}, recording(passes));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(static_cast<int>(passes.size()), c.passes) << c.L;
    // The factor is about 1 / 257985. The share is compared exactly, so this is computed in single
    // precision too; L = 257986 gives 1 / 2.
    const float step = 1.f / std::ceil(static_cast<float>(c.L) * 3.8761946e-6f);
    for (std::size_t k = 0; k < passes.size(); ++k) {
      EXPECT_EQ(passes[k].share, step);
      EXPECT_FLOAT_EQ(passes[k].start, static_cast<float>(k) * step);
    }
    if (c.L == 257986) {
      // The first chunk is cut at the segment length, not at the stride, so it still holds all
      // 257986 samples.
      EXPECT_EQ(out,
                "2., apply model w/ split, offset: 0, chunk shape: (2, 257986)\n"
                "2., apply model w/ split, offset: 257985, chunk shape: (2, 1)\n");
    }
  }
}

TEST(SplitInference, ShortChunksSitCentredAndBlendWithTriangularWeights) {
  // L = 257,986: the second pass holds one real sample at column 171,989; at that sample the
  // first pass weighs w[257985] = 0.5 and the second w[0] = 1/171990.
  std::vector<pass> passes;
  matrix m = matrix::Ones(2, 257986);
  ::testing::internal::CaptureStdout();
  const tensor3 out =
      detail::split_inference(four_source_model(), m, {}, recording(passes, true, true));
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(passes.size(), 2u);
  for (Eigen::Index j = 0; j < 343980; ++j) {
    // 343979 columns of padding surround the single sample, 171989 of them on the left.
    ASSERT_EQ(passes[1].left[j], j == 171989 ? 1.f : 0.f) << j;
  }
  const double w1 = (343980.0 - 257985.0) / 171990.0;
  const double w2 = 1.0 / 171990.0;
  // Comes to about 1.0000116. The tolerance of 1e-6 is finer than the distance from 1, so a second
  // pass that was ignored would fail.
  const double want = (w1 * 1.0 + w2 * 2.0) / (w1 + w2);
  EXPECT_NEAR(out(0, 0, 257985), want, 1e-6);
  // Columns covered by the first pass alone return its value, since their weight divides out
  // again.
  EXPECT_FLOAT_EQ(out(3, 1, 0), 1.f);
  EXPECT_FLOAT_EQ(out(2, 0, 257984), 1.f);
}

TEST(DemucsInference, IdentityModelReturnsTheInputForAnyShift) {
  oracle::rng r(3);
  const int lengths[] = {1, 2, 1000, 300000};
  for (int N : lengths) {
    SCOPED_TRACE(N);
    matrix audio(2, N);
    // The range is not symmetric about zero, so for long inputs the mean is near -0.1 and has to
    // be restored.
    r.fill(audio, -0.8, 0.6);
    std::vector<pass> passes;
    ::testing::internal::CaptureStdout();
    const tensor3 y = detail::demucs_inference(four_source_model(), audio, {}, recording(passes));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // The offset itself is left open, as the result must not depend on it.
    EXPECT_THAT(printed, ::testing::StartsWith("1., apply model w/ shift, offset: "));
    ASSERT_EQ(y.dimension(0), 4);
    ASSERT_EQ(y.dimension(2), N);
    // Checks roughly a thousand columns of the longest input. The max keeps the step at 1 when N /
    // 997 is 0, which would loop forever.
    for (int t = 0; t < N; t += std::max(1, N / 997))
      for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 4; ++s) EXPECT_NEAR(y(s, c, t), audio(c, t), 2e-6) << t;
  }
}

TEST(DemucsInference, SilenceAndDirectCurrentSurviveTheNormalisation) {
  std::vector<pass> passes;
  ::testing::internal::CaptureStdout();
  // Both inputs have zero spread, so dividing by a bare standard deviation would be 0 / 0.
  const tensor3 z =
      detail::demucs_inference(four_source_model(), matrix::Zero(2, 5000), {}, recording(passes));
  const tensor3 dc = detail::demucs_inference(four_source_model(), matrix::Constant(2, 5000, 0.25f),
                                              {}, recording(passes));
  ::testing::internal::GetCapturedStdout();
  for (int k = 0; k < z.size(); ++k) ASSERT_EQ(z.data()[k], 0.f);
  for (int k = 0; k < dc.size(); ++k) ASSERT_NEAR(dc.data()[k], 0.25f, 1e-7);
}

TEST(BufferPool, HandsRecordsOnOnlyWhileARunIsInProgress) {
  ASSERT_EQ(cached_buffer_records(), 0);
  { buffer_lease lonely(4); }
  // Without a run in progress, the record is not kept once its lease ends.
  EXPECT_EQ(cached_buffer_records(), 0);
  {
    const pooling_run run;
    const demucs_segment_buffers* first = nullptr;
    {
      buffer_lease a(4);
      first = &a.segment();
      // Leaves a mark in the record, so the check for zeros below can tell whether it was reset.
      a.stft().padded.assign(a.stft().padded.size(), 7.f);
    }
    EXPECT_EQ(cached_buffer_records(), 1);
    {
      buffer_lease b(4);
      EXPECT_EQ(&b.segment(), first);
      // A handed-on record starts like a new one.
      for (float v : b.stft().padded) ASSERT_EQ(v, 0.f);
      // The cached record is held by b at this point, so a second lease has to get another one.
      buffer_lease c(4);
      EXPECT_NE(&c.segment(), first);
      buffer_lease d(6);
      EXPECT_EQ(d.segment().targets.dimension(0), 6);
    }
    // The records of b, c and d have all come back; the end of the run then drops them.
    EXPECT_EQ(cached_buffer_records(), 3);
  }
  EXPECT_EQ(cached_buffer_records(), 0);
}

}  // namespace
}  // namespace stemnet
