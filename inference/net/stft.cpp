/*
 * Turns a two-channel waveform into a spectrogram and back, in windowed frames of 4096 samples
 * taken every 1024. The forward path pads, windows and transforms one channel at a time; the
 * inverse path overlap-adds the frames and drops the padding. Both work in the arrays of
 * stft_buffers, which the second channel overwrites, so a channel's results are copied out before
 * the next one starts.
 */
#include <algorithm>
#include <memory>

#include <unsupported/Eigen/FFT>

#include "inference/net/impl.h"

namespace stemnet::STEMNET_NS {

namespace {

std::unique_ptr<Eigen::FFT<float>> get_fft_cfg() {
  auto fft = std::make_unique<Eigen::FFT<float>>();
  // Neither direction scales by itself: the callers apply 1/64 forward, then 64 and 1/4096 on the
  // way back, which cancels the factor 4096 of an unscaled round trip.
  fft->SetFlag(Eigen::FFT<float>::Unscaled);
  fft->SetFlag(Eigen::FFT<float>::HalfSpectrum);
  return fft;
}

// Mirror padding that repeats the edge sample: padded[2047 - i] = x[i].
void pad_signal(stft_buffers& b, int n) {
  // Needs n >= 2048, since each edge mirrors 2048 samples of the signal.
  std::copy(b.padded.begin() + 2048, b.padded.begin() + 4096, b.pad_start.begin());
  std::copy(b.padded.begin() + n, b.padded.begin() + n + 2048, b.pad_end.begin());
  std::reverse(b.pad_start.begin(), b.pad_start.end());
  std::reverse(b.pad_end.begin(), b.pad_end.end());
  std::copy(b.pad_start.begin(), b.pad_start.end(), b.padded.begin());
  std::copy(b.pad_end.begin(), b.pad_end.end(), b.padded.begin() + n + 2048);
}

void istft_inner(stft_buffers& b, Eigen::FFT<float>& fft) {
  std::fill(b.padded_out.begin(), b.padded_out.end(), 0.f);
  std::vector<float> out(4096);
  for (int j = 0; j < b.n_frames; ++j) {
    auto& bins = b.frames[j];
    for (auto& v : bins) v *= 64.f;
    fft.inv(out, bins, 4096);
    std::copy(out.begin(), out.end(), b.frame.begin());
    float* acc = b.padded_out.data() + 1024 * j;
    const float* ws = b.window_sq_sum.data() + 1024 * j;
    for (int k = 0; k < 4096; ++k) {
      // Dividing by the summed squared windows undoes both window multiplications; 1e-8 keeps the
      // quotient finite where that sum is zero.
      acc[k] += b.frame[k] * b.window[k] * (1.f / 4096.f) / (ws[k] + 1e-8f);
    }
  }
}

}  // namespace

void stft(stft_buffers& b) {
  auto fft = get_fft_cfg();
  const int n = static_cast<int>(b.waveform.cols());
  std::vector<std::complex<float>> spec(2049);
  for (int c = 0; c < 2; ++c) {
    {
      std::vector<float> row(static_cast<std::size_t>(n));
      for (int t = 0; t < n; ++t) row[t] = b.waveform(c, t);
      std::copy(row.begin(), row.end(), b.padded.begin() + 2048);
    }
    pad_signal(b, n);
    const int len = static_cast<int>(b.padded.size());
    // With padded holding n + 4096 samples, n = 10240 gives frames 0 to 10.
    for (int j = 0; 1024 * j <= len - 4096; ++j) {
      for (int k = 0; k < 4096; ++k) b.frame[k] = b.padded[1024 * j + k] * b.window[k];
      fft->fwd(spec, b.frame);
      auto& dst = b.frames[j];
      for (int k = 0; k < 2049; ++k) dst[k] = spec[k] * (1.f / 64.f);
    }
    for (int j = 0; j < b.n_frames; ++j)
      for (int k = 0; k < 2049; ++k) b.spectrogram(c, k, j) = b.frames[j][k];
  }
}

void istft(stft_buffers& b) {
  auto fft = get_fft_cfg();
  const int n = static_cast<int>(b.waveform.cols());
  for (int c = 0; c < 2; ++c) {
    for (int j = 0; j < b.n_frames; ++j)
      for (int k = 0; k < 2049; ++k) b.frames[j][k] = b.spectrogram(c, k, j);
    istft_inner(b, *fft);
    for (int t = 0; t < n; ++t) b.waveform(c, t) = b.padded_out[2048 + t];
  }
}

}  // namespace stemnet::STEMNET_NS
