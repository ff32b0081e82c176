/*
 * Turns one stretch of stereo audio into per-source audio of the same length. The samples are
 * normalised, zero-padded and shifted by a random offset, then cut into overlapping segments that
 * a replaceable runner processes one after another in the same leased buffers. Triangular weights
 * blend the segment results, and the shift and normalisation are undone at the end with the same
 * offset, mean and spread that were applied at the start.
 */
#include "inference/segmented.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "inference/buffer_pool.h"
#include "inference/console.h"

namespace stemnet {

namespace detail {

// Expects out to have in.cols() + total columns. An odd total puts the extra zero column on the
// right: 1965 gives 982 and 983. Both margins are cleared on each call because out can still hold
// the previous segment.
std::pair<int, int> symmetric_zero_padding(matrix& out, const matrix& in, int total) {
  const int left = static_cast<int>(static_cast<float>(total) * 0.5f);
  const int right = total - left;
  const Eigen::Index n = in.cols();
  out.leftCols(left).setZero();
  out.block(0, left, 2, n) = in.topRows(2);
  out.rightCols(out.cols() - left - n).setZero();
  return {left, right};
}

tensor3 split_inference(const demucs_model& model, const matrix& m, const progress_fn& progress,
                        const segment_runner& run) {
  const int S = model.four_sources ? 4 : 6;
  const Eigen::Index L = m.cols();
  buffer_lease lease(S);
  demucs_segment_buffers& seg = lease.segment();
  stft_buffers& sb = lease.stft();
  tensor3 out(S, 2, L);
  out.setZero();
  std::vector<float> acc(static_cast<std::size_t>(L), 0.f);
  std::vector<float> w(kSegmentSamples);
  constexpr int half = kSegmentSamples / 2;
  for (int i = 0; i < half; ++i) w[i] = static_cast<float>(i + 1);
  // Mirrors the rise, so samples 171,989 and 171,990 share the peak. After scaling the ends weigh
  // 1/171,990 rather than 0, which keeps the division by acc defined at every column.
  for (int i = half; i < kSegmentSamples; ++i) w[i] = w[kSegmentSamples - 1 - i];
  for (float& v : w) v = std::pow(v / static_cast<float>(half), 1.0f);
  // Each segment's share of the progress: 600,000 columns give ceil(2.33) = 3 segments, starting
  // at 0, 257,985 and 515,970.
  const float step = 1.f / std::ceil(static_cast<float>(L) * 3.8761946e-6f);
  float p = 0.f;
  for (Eigen::Index o = 0; o < L; o += kSegmentStride) {
    const Eigen::Index len = std::min<Eigen::Index>(kSegmentSamples, L - o);
    std::ostringstream line;
    line << "2., apply model w/ split, offset: " << o << ", chunk shape: (2, " << len << ")\n";
    console_write(line.str());
    const auto [left, right] = symmetric_zero_padding(seg.mix, m.middleCols(o, len),
                                                      kSegmentSamples - static_cast<int>(len));
    (void)right;
    run(model, seg, sb, progress, p, step);
    for (Eigen::Index j = 0; j < len; ++j) {
      // The weight counts from the chunk's first real sample, while the result is read past the
      // left padding; a short last chunk therefore still starts on the low end of the ramp.
      const float wj = w[j];
      for (int c = 0; c < 2; ++c)
        for (int s = 0; s < S; ++s) out(s, c, o + j) += wj * seg.targets(s, c, left + j);
      acc[o + j] += wj;
    }
    p += step;
  }
  for (Eigen::Index t = 0; t < L; ++t)
    for (int c = 0; c < 2; ++c)
      for (int s = 0; s < S; ++s) out(s, c, t) /= acc[t];
  return out;
}

tensor3 demucs_inference(const demucs_model& model, const matrix& audio, progress_fn progress,
                         const segment_runner& run) {
  const matrix x = audio;
  const Eigen::Index N = x.cols();
  // The reference signal (mean of the channels, in single precision), its mean and spread
  // summed in double, in a fixed order: a long quiet stretch must not cost the statistics
  // their precision.
  std::vector<float> r(static_cast<std::size_t>(N));
  const float inv_rows = 1.f / static_cast<float>(x.rows());
  double total = 0;
  for (Eigen::Index j = 0; j < N; ++j) {
    r[j] = (x(0, j) + x(1, j)) * inv_rows;
    total += r[j];
  }
  const float mean = static_cast<float>(total / static_cast<double>(N));
  double spread = 0;
  for (Eigen::Index j = 0; j < N; ++j) {
    const double dev = static_cast<double>(r[j]) - static_cast<double>(mean);
    spread += dev * dev;
  }
  const float sd = static_cast<float>(std::sqrt(spread / static_cast<double>(N - 1)));
  // A single frame makes the spread 0/0 and silence makes it 0; dividing by 1 then keeps the
  // samples finite.
  const float d = (std::isfinite(sd) && sd > 1e-8f) ? sd : 1.f;
  matrix a = (x.array() - mean) / d;

  matrix padded(2, N + 2 * kMaxShift);
  symmetric_zero_padding(padded, a, 2 * kMaxShift);
  a.resize(0, 0);
  const int offset = std::rand() % kMaxShift;
  console_write("1., apply model w/ shift, offset: " + std::to_string(offset) + "\n");
  // Offset 1000 moves the audio's frame 0 from padded column 22,050 to shifted column 21,050,
  // which is `first` below. The shifted signal ends with the last audio frame, so the right
  // padding is dropped.
  const Eigen::Index L = N + kMaxShift - offset;
  const matrix shifted = padded.middleCols(offset, L);
  padded.resize(0, 0);

  const tensor3 out = split_inference(model, shifted, progress, run);
  const int S = static_cast<int>(out.dimension(0));
  tensor3 result(S, 2, N);
  const Eigen::Index first = kMaxShift - offset;
  for (Eigen::Index t = 0; t < N; ++t)
    for (int c = 0; c < 2; ++c)
      for (int s = 0; s < S; ++s) result(s, c, t) = out(s, c, t + first) * d + mean;
  return result;
}

}  // namespace detail

tensor3 demucs_inference(const demucs_model& model, const matrix& audio, progress_fn progress) {
  return detail::demucs_inference(
      model, audio, std::move(progress),
      [](const demucs_model& m, demucs_segment_buffers& b, stft_buffers& s, const progress_fn& p,
         float start, float share) { model_inference(m, b, s, p, start, share); });
}

}  // namespace stemnet
