// Short-time Fourier transform, its inverse and the work buffers' fixed shapes.
#include <cmath>

#include <gtest/gtest.h>

#include "inference/buffers.h"
#include "inference/net.h"
#include "inference/tests/kernel_sets.h"
#include "inference/tests/oracle.h"

namespace stemnet {
namespace {

class Stft : public testing_sets::on_each_kernel_set {};
STEMNET_ON_EACH_KERNEL_SET(Stft);

TEST_P(Stft, RoundTripReturnsTheInputIncludingBothEnds) {
  // The length is 339 * 1024, which gives 339 + 1 = 340 frames.
  stft_buffers b(347136);
  oracle::rng r(31);
  r.fill(b.waveform);
  // A copy, since istft writes its result into the same waveform. Zeroing that first ensures a
  // leftover input cannot pass for the result.
  const matrix input = b.waveform;
  stft(b);
  EXPECT_EQ(b.spectrogram.dimension(2), 340);
  b.waveform.setZero();
  istft(b);
  EXPECT_LT((b.waveform - input).cwiseAbs().maxCoeff(), 1e-5f);
}

TEST_P(Stft, ConstantSignalHasClosedFormBins) {
  stft_buffers b(8192);
  b.waveform.setConstant(0.5f);
  stft(b);
  for (int j = 0; j < b.n_frames; ++j) {
    for (int c = 0; c < 2; ++c) {
      // A periodic Hann window of 4096 sums to 2048, and the scale 1 / 64 makes that 32. Its
      // cosine term puts -16 in bin 1 and nothing in bins from 2 upwards.
      EXPECT_NEAR(b.spectrogram(c, 0, j).real(), 32.f * 0.5f, 1e-4);
      EXPECT_NEAR(b.spectrogram(c, 1, j).real(), -16.f * 0.5f, 1e-4);
      for (int k = 2; k < 2049; ++k) EXPECT_NEAR(std::abs(b.spectrogram(c, k, j)), 0.f, 1e-4);
    }
  }
}

TEST_P(Stft, MirrorPaddingRepeatsTheEdgeSample) {
  // A ramp x[t] = t + 1: the padded channel reads ..., 3, 2, 1, 1, 2, 3, ... at its start.
  const int n = 4096;
  stft_buffers b(n);
  for (int t = 0; t < n; ++t) b.waveform(0, t) = b.waveform(1, t) = static_cast<float>(t + 1);
  stft(b);
  // The signal starts at index 2048 of the padded channel, so the two sides mirror about the gap
  // between 2047 and 2048.
  for (int k = 0; k < 2048; ++k) EXPECT_EQ(b.padded[2047 - k], b.padded[2048 + k]);
  EXPECT_EQ(b.padded[2047], 1.f);
  EXPECT_EQ(b.padded[2046], 2.f);
  // The first value after the signal repeats its last sample, which is n.
  EXPECT_EQ(b.padded[n + 2048], static_cast<float>(n));
}

TEST_P(Stft, ZeroSpectrumGivesSilenceAndEdgeImaginaryPartsAreIgnored) {
  stft_buffers b(8192);
  b.spectrogram.setZero();
  istft(b);
  EXPECT_EQ(b.waveform.cwiseAbs().maxCoeff(), 0.f);

  oracle::rng r(32);
  r.fill(b.waveform);
  stft(b);
  ctensor3 spec = b.spectrogram;
  istft(b);
  const matrix plain = b.waveform;
  for (int j = 0; j < b.n_frames; ++j)
    for (int c = 0; c < 2; ++c) {
      // For a real signal, bins 0 and 2048 are their own conjugates, so an imaginary part there
      // has no counterpart in the waveform.
      spec(c, 0, j) = {spec(c, 0, j).real(), 5.f};
      spec(c, 2048, j) = {spec(c, 2048, j).real(), -7.f};
    }
  b.spectrogram = spec;
  istft(b);
  EXPECT_LT((b.waveform - plain).cwiseAbs().maxCoeff(), 1e-6f);
}

TEST(StftBuffers, WindowAndOverlapSums) {
  stft_buffers b(347136);
  EXPECT_EQ(b.n_frames, 340);
  // 347136 samples plus 2048 of padding at each end.
  EXPECT_EQ(b.window_sq_sum.size(), 351232u);
  EXPECT_EQ(b.padded.size(), 351232u);
  EXPECT_EQ(b.window[0], 0.f);
  EXPECT_NEAR(b.window[1024], 0.5f, 1e-6);
  EXPECT_EQ(b.window[2048], 1.f);
  // From index 4096 four squared windows overlap at each position, and 4 * 3/8 = 1.5. At index 0
  // only the first frame contributes, with window value 0.
  for (int m = 4096; m < 340000; m += 997) EXPECT_NEAR(b.window_sq_sum[m], 1.5f, 1e-5) << m;
  EXPECT_EQ(b.window_sq_sum[0], 0.f);
}

TEST(SegmentBuffers, IntegerMembersAndShapes) {
  for (int S : {4, 6}) {
    demucs_segment_buffers b(2, 343980, S);
    EXPECT_EQ(b.segment_samples, 343980);
    EXPECT_EQ(b.segment_frames, 336);
    // 1536 + 343980 + 1620 = 347136, the length the transform buffers are tested with above.
    EXPECT_EQ(b.pad_left, 1536);
    EXPECT_EQ(b.pad_right, 1620);
    EXPECT_EQ(b.padded_samples, 347136);
    EXPECT_EQ(b.stft_frames, 336);
    EXPECT_EQ(b.stft_bins, 2049);
    EXPECT_EQ(b.targets.dimension(0), S);
    EXPECT_EQ(b.targets.dimension(2), 343980);
    EXPECT_EQ(b.x_out.dimension(0), 4 * S);
    EXPECT_EQ(b.xt_out.dimension(1), 2 * S);
    EXPECT_EQ(b.x_3.dimension(0), 384);
  }
}

}  // namespace
}  // namespace stemnet
