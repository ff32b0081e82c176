#pragma once
// Internals of one kernel set. Activations are channels-fastest (C, H, W) buffers.

#include <cmath>
#include <memory>

#include <unsupported/Eigen/SpecialFunctions>

#include "inference/net/ops.h"

#ifndef STEMNET_NS
#error "STEMNET_NS names the kernel set being compiled"
#endif

namespace stemnet::STEMNET_NS {

enum class epilogue { none, gelu, glu };

inline int conv_out_len(int n, int pad, int k, int s, int d) {
  const float q = static_cast<float>(n + 2 * pad - d * (k - 1) - 1) / static_cast<float>(s);
  return static_cast<int>(std::ceil(q)) + 1;
}

inline float sigmoid(float v) {
  return 1.f / (1.f + std::exp(-v));
}

inline float gelu1(float v) {
  const float t = std::erf(v * 0.70710677f) + 1.f;
  return t * (v * 0.5f);
}

// (erf(v / sqrt 2) + 1) * v / 2 over a buffer, vectorised; never positive for negative v.
inline void gelu_inplace(float* p, Eigen::Index n) {
  Eigen::Map<Eigen::ArrayXf> a(p, n);
  a = ((a * 0.70710677f).erf() + 1.f).max(0.f) * (a * 0.5f);
}

// Scratch storage that is not zero-filled: every element is written before it is read.
struct buffer {
  std::unique_ptr<float[]> p;
  explicit buffer(std::size_t n) : p(new float[n]) {}
  float* data() { return p.get(); }
  const float* data() const { return p.get(); }
};

// out[c] = (x[c] + b[c]) * sigmoid(x[c + h] + b[c + h]) for c < h, on contiguous columns.
inline void glu_column(const float* x, const float* b, Eigen::Index h, float* out) {
  Eigen::Map<const Eigen::ArrayXf> a(x, h), g(x + h, h), ba(b, h), bg(b + h, h);
  Eigen::Map<Eigen::ArrayXf> o(out, h);
  o = (a + ba) / ((-(g + bg)).exp() + 1.f);
}

// Forward convolution of x (g.cin, H, W) into out (cout or cout/2 for glu, Ho, Wo). g.sx = 1.
void conv_fwd(const float* x, int H, int W, const conv_geom& g, const float* w, const float* b,
              epilogue ep, float* out, int* ho_out = nullptr, int* wo_out = nullptr);

// Transposed convolution along H (kernel k, stride s, no padding) of x (cin, H, W) with
// weights (cin, cout, k); keeps output rows crop .. crop + out_h - 1 of the (H-1)s + k rows.
void conv_tr_h(const float* x, int cin, int H, int W, int cout, int k, int s, const float* w,
               const float* b, bool gelu, int crop, int out_h, float* out);

// One-group normalisation of y (C, H, W) in place, statistics per index of W (per_w) or of H.
void norm_cf(float* y, int C, int H, int W, bool per_w, const float* weight, const float* bias,
             float eps, bool gelu);

// Dilated residual branch in place on x (C, H, W), convolving along W (along_w) or H.
void dconv_cf(const demucs_model& m, float* x, int C, int H, int W, bool along_w, int coder,
              int layer);

void freq_encoder(const demucs_model& m, int i, const tensor3& in, tensor3& out);
void time_encoder(const demucs_model& m, int i, const tensor3& in, tensor3& out);
void freq_decoder(const demucs_model& m, int i, const tensor3& in, tensor3& out,
                  const tensor3& skip);
void time_decoder(const demucs_model& m, int i, const tensor3& in, tensor3& out,
                  const tensor3& skip, int out_len);

// Transformer layer on channel-major token matrices (C x T).
void encoder_layer(matrix& q, const matrix* kv, const layer_weights& w, int heads, float eps,
                   bool self);
void crosstransformer(const demucs_model& m, tensor3& x, tensor3& xt, const progress_fn& progress,
                      float start, float share);

void stft(stft_buffers& b);
void istft(stft_buffers& b);
void model_inference(const demucs_model& m, demucs_segment_buffers& buf, stft_buffers& sb,
                     const progress_fn& progress, float start, float share);

// Shape-generic public forms.
tensor3 conv2d_any(const conv_geom& g, bool gelu, const tensor3& x, const tensor4& w,
                   const tensor1& b);
tensor3 conv2d_tr_any(const conv_geom& g, bool gelu, const tensor3& x, const tensor4& w,
                      const tensor1& b);
tensor3 group_norm(const tensor3& x, const tensor1& w, const tensor1& b, int groups, float eps);
tensor3 group_norm_fused_gelu(const tensor3& x, const tensor1& w, const tensor1& b, float eps);
tensor3 layer_norm(const tensor3& x, const tensor1& w, const tensor1& b, float eps);
tensor3 glu(const tensor3& x, int axis);
matrix gelu(const matrix& m);
void apply_dconv(const demucs_model& m, tensor3& x, int branch, int stage, int layer);
void common_encoder_layer(tensor3& q, const tensor3& kv, const layer_weights& w, int heads,
                          float eps, bool self);

}  // namespace stemnet::STEMNET_NS
