/*
 * Computes the sizes of the segment and STFT buffers, allocates them once, and fills the analysis
 * window with its overlap sum. The padded_samples of a segment record is the length the pool
 * passes to stft_buffers, so the two records of a pair fit each other.
 */
#include "inference/buffers.h"

#include <cmath>

namespace stemnet {

// For L = 343980 there are 336 frames of 1024, pad_right is 344064 - 343980 + 1536 = 1620 and
// padded_samples is 347136. The literal sizes below (336, 85995, 21499, 5375, 1344) suit that
// length and do not follow L.
demucs_segment_buffers::demucs_segment_buffers(int a, int L, int S)
    : segment_samples(L),
      segment_frames(static_cast<int>(std::ceil(static_cast<float>(L) * (1.f / 1024.f)))),
      pad_left(1536),
      pad_right(segment_frames * 1024 - L + 1536),
      padded_samples(segment_frames * 1024 + 3072),
      stft_frames(L / 1024 + 1),
      stft_bins(2049),
      mix(a, L),
      targets(S, a, L),
      padded_mix(a, padded_samples),
      z(a, stft_bins, stft_frames),
      x(2 * a, stft_bins - 1, stft_frames),
      x_out(2 * a * S, stft_bins - 1, stft_frames),
      x_0(48, 512, 336),
      x_1(96, 128, 336),
      x_2(192, 32, 336),
      x_3(384, 8, 336),
      x_3_up(512, 8, 336),
      xt(1, a, L),
      xt_out(1, a * S, L),
      xt_0(1, 48, 85995),
      xt_1(1, 96, 21499),
      xt_2(1, 192, 5375),
      xt_3(1, 384, 1344),
      xt_3_up(1, 512, 1344),
      skip_0(48, 512, 336),
      skip_1(96, 128, 336),
      skip_2(192, 32, 336),
      skip_3(384, 8, 336),
      skip_t_0(1, 48, 85995),
      skip_t_1(1, 96, 21499),
      skip_t_2(1, 192, 5375),
      skip_t_3(1, 384, 1344) {
  auto huge = [](auto& t) { prefer_huge_pages(t.data(), sizeof(*t.data()) * t.size()); };
  huge(mix);
  huge(targets);
  huge(padded_mix);
  huge(z);
  huge(x);
  huge(x_out);
  huge(xt);
  huge(xt_out);
  for (tensor3* t : {&x_0, &x_1, &x_2, &x_3, &x_3_up, &xt_0, &xt_1, &xt_2, &xt_3, &xt_3_up, &skip_0,
                     &skip_1, &skip_2, &skip_3, &skip_t_0, &skip_t_1, &skip_t_2, &skip_t_3})
    huge(*t);
}

stft_buffers::stft_buffers(int n)
    : n_frames(n / 1024 + 1),
      n_bins(2049),
      half_window(2048),
      waveform(2, n),
      window(4096),
      window_sq_sum(static_cast<std::size_t>(n_frames) * 1024 + 3072, 0.f),
      pad_start(2048, 0.f),
      pad_end(2048, 0.f),
      padded(static_cast<std::size_t>(n) + 4096, 0.f),
      padded_out(static_cast<std::size_t>(n) + 4096, 0.f),
      frame(4096, 0.f),
      frames(static_cast<std::size_t>(n_frames), std::vector<std::complex<float>>(2049)),
      spectrogram(2, 2049, n_frames) {
  prefer_huge_pages(waveform.data(), sizeof(float) * waveform.size());
  prefer_huge_pages(spectrogram.data(), sizeof(std::complex<float>) * spectrogram.size());
  for (int i = 0; i < 4096; ++i) {
    // Periodic Hann window: 0 at i = 0, 1 at i = 2048.
    window[i] = (1.f - std::cos((static_cast<float>(i) * 6.2831855f) * (1.f / 4096.f))) * 0.5f;
  }
  // Sums the squared windows of frames 1024 apart. With n = 347136 there are 340 frames, and the
  // last write, 339 * 1024 + 4095, hits the final element.
  for (int f = 0; f < n_frames; ++f) {
    for (int k = 0; k < 4096; ++k) window_sq_sum[1024 * f + k] += window[k] * window[k];
  }
}

}  // namespace stemnet
