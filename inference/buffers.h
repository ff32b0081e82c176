#pragma once
// Preallocated storage of one forward pass (segment buffers) and of the STFT and its inverse.

#include <complex>
#include <vector>

#include "inference/scratch.h"
#include "inference/tensor.h"

namespace stemnet {

struct demucs_segment_buffers {
  demucs_segment_buffers(int nb_channels, int segment_samples, int nb_sources);
  demucs_segment_buffers(const demucs_segment_buffers&) = delete;
  demucs_segment_buffers& operator=(const demucs_segment_buffers&) = delete;

  int segment_samples;
  int segment_frames;
  int pad_left;
  int pad_right;
  int padded_samples;
  int stft_frames;
  int stft_bins;

  matrix mix;       // channels x samples: the segment to separate
  tensor3 targets;  // source x channel x sample
  matrix padded_mix;
  ctensor3 z;
  tensor3 x;
  tensor3 x_out;
  tensor3 x_0, x_1, x_2, x_3, x_3_up;
  tensor3 xt;
  tensor3 xt_out;
  tensor3 xt_0, xt_1, xt_2, xt_3, xt_3_up;
  tensor3 skip_0, skip_1, skip_2, skip_3;
  tensor3 skip_t_0, skip_t_1, skip_t_2, skip_t_3;

  // Temporaries of the layers, kept from one segment to the next.
  scratch_arena work;
};

struct stft_buffers {
  explicit stft_buffers(int n);
  stft_buffers(const stft_buffers&) = delete;
  stft_buffers& operator=(const stft_buffers&) = delete;

  int n_frames;
  int n_bins;
  int half_window;
  matrix waveform;  // 2 x n
  std::vector<float> window;
  std::vector<float> window_sq_sum;
  std::vector<float> pad_start;
  std::vector<float> pad_end;
  std::vector<float> padded;
  std::vector<float> padded_out;
  std::vector<float> frame;
  std::vector<std::vector<std::complex<float>>> frames;
  ctensor3 spectrogram;  // channel x bin x frame
};

}  // namespace stemnet
