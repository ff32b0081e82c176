#pragma once
// Separation of a stretch of stereo audio held in memory: normalise, shift, cut into
// overlapping 7.8-second segments, run the forward pass on each and blend the results.

#include <functional>
#include <utility>

#include "inference/net.h"

namespace stemnet {

// Returns sources x 2 x N, aligned sample for sample with `audio` (2 x N, N >= 1).
tensor3 demucs_inference(const demucs_model& model, const matrix& audio, progress_fn progress);

namespace detail {

inline constexpr int kSegmentSamples = 343980;
inline constexpr int kSegmentStride = 257985;
inline constexpr int kMaxShift = 22050;

// The forward pass over one segment; a test can put an analytic model in its place.
using segment_runner = std::function<void(const demucs_model&, demucs_segment_buffers&,
                                          stft_buffers&, const progress_fn&, float, float)>;

tensor3 demucs_inference(const demucs_model& model, const matrix& audio, progress_fn progress,
                         const segment_runner& run);
// Step 8: the blended segment results over the shifted signal m (2 x L).
tensor3 split_inference(const demucs_model& model, const matrix& m, const progress_fn& progress,
                        const segment_runner& run);
std::pair<int, int> symmetric_zero_padding(matrix& out, const matrix& in, int total);

}  // namespace detail
}  // namespace stemnet
