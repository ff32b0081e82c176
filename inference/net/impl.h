#pragma once
// Internals of one kernel set. Activations are channels-fastest (C, H, W) buffers; every
// temporary comes from the caller's scratch arena.

#include <cmath>
#include <cstdint>
#include <vector>

#include "inference/net/gemm.h"
#include "inference/net/ops.h"
#include "inference/scratch.h"

#ifndef STEMNET_NS
#error "STEMNET_NS names the kernel set being compiled"
#endif

namespace stemnet::STEMNET_NS {

using i64 = std::int64_t;

inline int conv_out_len(int n, int pad, int k, int s, int d) {
  const float q = static_cast<float>(n + 2 * pad - d * (k - 1) - 1) / static_cast<float>(s);
  return static_cast<int>(std::ceil(q)) + 1;
}

inline float gelu1(float v) {
  const float t = std::erf(v * 0.70710677f) + 1.f;
  return t * (v * 0.5f);
}

void gelu_inplace(float* p, i64 n);

// ---- Normalisation statistics, one pass in double (simd::dstats): their error does not grow
// with the set's size and does not depend on where the set lies in memory.
struct set_sums {
  double shift = 0;       // a value of the set, taken from its first run
  double s1 = 0, s2 = 0;  // sums of (x - shift) and (x - shift)^2
  i64 n = 0;
  void add(const float* p, i64 count);
#ifdef STEMNET_REFERENCE_STATS
  std::vector<float> kept;
#endif
};

struct moments {
  float mean;
  float var;  // sum of squared deviations / (n - 1)
  float r;    // 1 / sqrt(var + eps)
};
moments finish(double shift, double s1, double s2, i64 n, float eps);
moments finish(const set_sums& s, float eps);
moments set_moments(const float* p, i64 n, float eps);

#ifdef STEMNET_REFERENCE_STATS
// Test-only kernel set: every normalisation statistic by two passes in extended precision.
moments reference_moments(const float* p, i64 n, float eps);
#endif

// y = (x - mean) * r * w + b over n contiguous values with per-value weight and bias.
void normalise_run(const float* x, i64 n, float mean, float r, const float* w, const float* b,
                   float* y, bool gelu);

// ---- Convolutions. x is (cin, H, W); the kernel runs along H (stride sy, pad py, dilation
// dy) and along W (stride 1, pad px, dilation dx). Output columns j = h + Ho * w.
struct conv_plan {
  const float* x = nullptr;
  int cin = 0, H = 0, W = 0;
  int ky = 1, kx = 1, sy = 1, py = 0, px = 0, dy = 1, dx = 1;
  int Ho = 0, Wo = 0;
  bool window = true;  // one group per kernel column, ky*cin contiguous values
  int groups = 0;
  int len[64];
  const float* zeros = nullptr;
  // Window mode: output rows h_lo .. h_hi read inside the input; the others read a copied,
  // zero-filled window, nedge of them per input column.
  int h_lo = 0, h_hi = -1, nedge = 0;
  const float* edges = nullptr;

  i64 columns() const { return static_cast<i64>(Ho) * Wo; }
  void cols(i64 j0, int n, const float** p, int stride) const;
};
conv_plan plan_conv(scratch_arena& ar, const float* x, int H, int W, const conv_geom& g);

// Packed weights of a forward convolution: (cout, cin, ky, kx) is already column-major
// cout x (cin*ky*kx) in the plan's K order.
inline void pack_conv_weights(gemm::packed_a& a, scratch_arena& ar, const float* w, int cout,
                              int K) {
  gemm::pack(a, ar, cout, K, w, 1, cout);
}

enum class epilogue { none, gelu, glu };

// Forward convolution into out (cout or cout/2 for glu, Ho, Wo). With `emb` (glu only), the
// (outc x H) table emb is added to every output column h + Ho * w after the gate.
void conv_fwd(scratch_arena& ar, const float* x, int H, int W, const conv_geom& g, const float* w,
              const float* b, epilogue ep, float* out, const float* emb = nullptr);

// Transposed convolution along H (kernel 2s, stride s, no padding) of x (cin, H, W) with weights
// (cin, cout, 2s); keeps output rows crop .. crop + out_h - 1 of the (H-1)s + 2s rows.
void conv_tr(scratch_arena& ar, const float* x, int cin, int H, int W, int cout, int k, int s,
             const float* w, const float* b, bool gelu, int crop, int out_h, float* out);

// Dilated residual branch in place on x (C, H, W), convolving along W (along_w) or H.
void dconv(scratch_arena& ar, const demucs_model& m, float* x, int C, int H, int W, bool along_w,
           int coder, int layer);

// Layers. `emb`: the doubled, transposed frequency embedding (48 x 512) that encoder 0 adds.
// `skip_scratch`: the skip's storage may be overwritten (the forward pass's own skip buffers).
void freq_encoder(scratch_arena& ar, const demucs_model& m, int i, const tensor3& in, tensor3& out,
                  const float* emb);
void time_encoder(scratch_arena& ar, const demucs_model& m, int i, const tensor3& in, tensor3& out);
void freq_decoder(scratch_arena& ar, const demucs_model& m, int i, const tensor3& in, tensor3& out,
                  const tensor3& skip, bool skip_scratch);
void time_decoder(scratch_arena& ar, const demucs_model& m, int i, const tensor3& in, tensor3& out,
                  const tensor3& skip, int out_len, bool skip_scratch);

// Transformer layer on channel-major token matrices: q (C x Tq) updated in place, kv (C x Tk).
void encoder_layer(scratch_arena& ar, float* q, int C, int Tq, const float* kv, int Tk,
                   const layer_weights& w, int heads, float eps, bool self);
void crosstransformer(scratch_arena& ar, const demucs_model& m, tensor3& x, tensor3& xt,
                      const progress_fn& progress, float start, float share);

void stft(stft_buffers& b);
void istft(stft_buffers& b);
void model_inference(const demucs_model& m, demucs_segment_buffers& buf, stft_buffers& sb,
                     const progress_fn& progress, float start, float share);

// Shape-generic public forms (each with its own arena).
tensor3 conv2d_any(const conv_geom& g, bool gelu, const tensor3& x, const tensor4& w,
                   const tensor1& b);
tensor3 conv2d_tr_any(const conv_geom& g, bool gelu, const tensor3& x, const tensor4& w,
                      const tensor1& b);
tensor3 group_norm(const tensor3& x, const tensor1& w, const tensor1& b, int groups, float eps);
tensor3 group_norm_fused_gelu(const tensor3& x, const tensor1& w, const tensor1& b, float eps);
tensor3 layer_norm(const tensor3& x, const tensor1& w, const tensor1& b, float eps);
tensor3 glu(const tensor3& x, int axis);
matrix gelu(const matrix& m);
norm_moments moments_of(const float* p, std::int64_t n, float eps);
void apply_dconv(const demucs_model& m, tensor3& x, int branch, int stage, int layer);
void apply_freq_encoder(const demucs_model& m, int i, const tensor3& in, tensor3& out);
void apply_time_encoder(const demucs_model& m, int i, const tensor3& in, tensor3& out);
void apply_freq_decoder(const demucs_model& m, int i, const tensor3& in, tensor3& out,
                        const tensor3& skip);
void apply_time_decoder(const demucs_model& m, int i, const tensor3& in, tensor3& out,
                        const tensor3& skip, int out_len);
void common_encoder_layer(tensor3& q, const tensor3& kv, const layer_weights& w, int heads,
                          float eps, bool self);
void apply_crosstransformer(const demucs_model& m, tensor3& x, tensor3& xt,
                            const progress_fn& progress, float start, float share);

}  // namespace stemnet::STEMNET_NS
