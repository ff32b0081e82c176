#pragma once
// The network's kernels, layers, cross-transformer, STFT and forward pass. Each call runs on the
// kernel set chosen for this CPU at first use (baseline x86-64, AVX2/FMA or AVX-512).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inference/buffers.h"
#include "inference/model.h"
#include "inference/tensor.h"

namespace stemnet {

// Inner progress: a fraction and a short text. It may throw to stop the inference.
using progress_fn = std::function<void(float, const std::string&)>;

struct conv_geom {
  int cin, cout, ky, kx, sy, sx, py, px, dy, dx;
};

// Shape-generic forms behind the fixed-shape members below.
tensor3 conv2d_run(const conv_geom& g, bool fused_gelu, const tensor3& x, const tensor4& w,
                   const tensor1& b);
tensor3 conv2d_tr_run(const conv_geom& g, bool fused_gelu, const tensor3& x, const tensor4& w,
                      const tensor1& b);
tensor3 conv1d_run(const conv_geom& g, bool fused_gelu, bool transposed, const tensor3& x,
                   const tensor3& w, const tensor1& b);
matrix im2col_run(const conv_geom& g, const tensor3& x);
matrix im2col_transposed_run(const conv_geom& g, const tensor3& x);

template <int Cin, int Cout, int Ky, int Kx, int Sy, int Sx, int Py, int Px, int Dy, int Dx>
tensor3 conv2d(const tensor3& x, const tensor4& w, const tensor1& b) {
  return conv2d_run({Cin, Cout, Ky, Kx, Sy, Sx, Py, Px, Dy, Dx}, false, x, w, b);
}
template <int Cin, int Cout, int Ky, int Kx, int Sy, int Sx, int Py, int Px, int Dy, int Dx>
tensor3 conv2d_fused_gelu(const tensor3& x, const tensor4& w, const tensor1& b) {
  return conv2d_run({Cin, Cout, Ky, Kx, Sy, Sx, Py, Px, Dy, Dx}, true, x, w, b);
}
template <int Cin, int Cout, int Ky, int Kx, int Sy, int Sx, int Py, int Px, int Dy, int Dx>
tensor3 conv2d_tr(const tensor3& x, const tensor4& w, const tensor1& b) {
  return conv2d_tr_run({Cin, Cout, Ky, Kx, Sy, Sx, Py, Px, Dy, Dx}, false, x, w, b);
}
template <int Cin, int Cout, int Ky, int Kx, int Sy, int Sx, int Py, int Px, int Dy, int Dx>
tensor3 conv2d_tr_fused_gelu(const tensor3& x, const tensor4& w, const tensor1& b) {
  return conv2d_tr_run({Cin, Cout, Ky, Kx, Sy, Sx, Py, Px, Dy, Dx}, true, x, w, b);
}
template <int Ky, int Kx, int Sy, int Sx, int Py, int Px, int Dy, int Dx>
matrix im2col(const tensor3& x) {
  return im2col_run({0, 0, Ky, Kx, Sy, Sx, Py, Px, Dy, Dx}, x);
}
template <int Ky, int Kx, int Sy, int Sx, int Py, int Px, int Dy, int Dx>
matrix im2col_transposed(const tensor3& x) {
  return im2col_transposed_run({0, 0, Ky, Kx, Sy, Sx, Py, Px, Dy, Dx}, x);
}

// 1-D members: x is (batch, channels, length); forward weights (out, in, k), transposed
// weights (in, out, k).
template <int Cin, int Cout, int K, int S, int P, int D>
tensor3 conv1d(const tensor3& x, const tensor3& w, const tensor1& b) {
  return conv1d_run({Cin, Cout, K, 1, S, 1, P, 0, D, 1}, false, false, x, w, b);
}
template <int Cin, int Cout, int K, int S, int P, int D>
tensor3 conv1d_fused_gelu(const tensor3& x, const tensor3& w, const tensor1& b) {
  return conv1d_run({Cin, Cout, K, 1, S, 1, P, 0, D, 1}, true, false, x, w, b);
}
template <int Cin, int Cout, int K, int S, int P, int D>
tensor3 conv1d_tr(const tensor3& x, const tensor3& w, const tensor1& b) {
  return conv1d_run({Cin, Cout, K, 1, S, 1, P, 0, D, 1}, false, true, x, w, b);
}
template <int Cin, int Cout, int K, int S, int P, int D>
tensor3 conv1d_tr_fused_gelu(const tensor3& x, const tensor3& w, const tensor1& b) {
  return conv1d_run({Cin, Cout, K, 1, S, 1, P, 0, D, 1}, true, true, x, w, b);
}

// Normalisations and activations (variance divisor n - 1, epsilon added to the variance).
// The statistics of one normalisation set as every normalisation computes them: the mean, the
// sample variance and 1 / sqrt(variance + eps).
struct norm_moments {
  float mean;
  float variance;
  float r;
};
norm_moments normalisation_moments(const float* values, std::int64_t n, float eps);
tensor3 group_norm(const tensor3& x, const tensor1& weight, const tensor1& bias, int groups,
                   float eps);
tensor3 group_norm_fused_gelu(const tensor3& x, const tensor1& weight, const tensor1& bias,
                              float eps);
tensor3 layer_norm(const tensor3& x, const tensor1& weight, const tensor1& bias, float eps);
// Throws std::invalid_argument on an odd axis.
tensor3 glu(const tensor3& x, int axis);
matrix gelu(const matrix& m);
float gelu(float v);

// Layers. x of apply_dconv is (batch, channels, time).
void apply_dconv(const demucs_model& model, tensor3& x, int branch, int stage, int layer);
void apply_freq_encoder(const demucs_model& model, int layer, const tensor3& in, tensor3& out);
void apply_time_encoder(const demucs_model& model, int layer, const tensor3& in, tensor3& out);
void apply_freq_decoder(const demucs_model& model, int layer, const tensor3& in, tensor3& out,
                        const tensor3& skip);
// Output lengths are those of the standard segment; the second form takes it explicitly.
void apply_time_decoder(const demucs_model& model, int layer, const tensor3& in, tensor3& out,
                        const tensor3& skip);
void apply_time_decoder(const demucs_model& model, int layer, const tensor3& in, tensor3& out,
                        const tensor3& skip, int out_len);

// One transformer layer; q (1, Tq, C) is updated in place, kv is (1, Tk, C).
void common_encoder_layer(tensor3& q, const tensor3& kv, const tensor1& norm1_w,
                          const tensor1& norm1_b, const tensor1& norm2_w, const tensor1& norm2_b,
                          const matrix& in_proj_w, const vector& in_proj_b,
                          const matrix& out_proj_w, const vector& out_proj_b, const vector& gamma_1,
                          const tensor1& norm3_w, const tensor1& norm3_b, const matrix& linear1_w,
                          const vector& linear1_b, const matrix& linear2_w, const vector& linear2_b,
                          const vector& gamma_2, const tensor1& norm_out_w,
                          const tensor1& norm_out_b, int heads, float eps, bool self);
// x (C, Fr, T1) becomes (1, C, Fr*T1); xt (1, C, T2) keeps its shape. Throws
// std::invalid_argument when C is not a multiple of 4.
void apply_crosstransformer(const demucs_model& model, tensor3& x, tensor3& xt,
                            progress_fn progress, float start, float share);

void stft(stft_buffers& buffers);
void istft(stft_buffers& buffers);

void model_inference(const demucs_model& model, demucs_segment_buffers& buffers,
                     stft_buffers& stft_buf, progress_fn progress, float start, float share);

// Kernel sets: "x86-64", "x86-64-v3" (AVX2/FMA), "x86-64-v4" (AVX-512).
std::string kernel_set();
std::vector<std::string> kernel_sets();  // the ones this CPU runs, slowest first
bool use_kernel_set(const std::string& name);

}  // namespace stemnet
