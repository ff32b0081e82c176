/*
 * Builds reference results in double precision on one column-major tensor type. Model weights and
 * kernel results enter through from, plain index loops compute on them, and near compares a
 * kernel's float output with the reference. The 1-D forms permute their input and run through the
 * 2-D loops, and the encoder and decoder functions chain these primitives in the network's order,
 * permuting so that the convolved axis is the right one. A seeded generator fills a model's
 * weights, so a given seed reproduces the same run.
 */
#pragma once
// Naive double-precision reference forms of the network's operations, written from their
// definitions (index formulas, explicit permutations), for comparison with the fast kernels.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "inference/model.h"
#include "inference/net.h"
#include "inference/weight_layout.h"

namespace stemnet::oracle {

// Column-major double tensor of rank <= 4.
struct dt {
  // Axes that are not given keep length 1, so a lower-rank tensor can be indexed with fewer
  // arguments.
  std::array<long, 4> d{1, 1, 1, 1};
  std::vector<double> v;
  dt() = default;
  explicit dt(long a, long b = 1, long c = 1, long e = 1) : d{a, b, c, e}, v(a * b * c * e, 0.0) {}
  double& operator()(long a, long b = 0, long c = 0, long e = 0) {
    // Axis 0 varies fastest. With shape (2, 3, 4), element (1, 2, 3) sits at 1 + 2 * (2 + 3 * 3) =
    // 23, the last of 24. Indices are not range-checked.
    return v[a + d[0] * (b + d[1] * (c + d[2] * e))];
  }
  double operator()(long a, long b = 0, long c = 0, long e = 0) const {
    return v[a + d[0] * (b + d[1] * (c + d[2] * e))];
  }
};

template <class T>
dt from(const T& t) {
  // The elements are copied in storage order, so t must be column-major for the indices to agree;
  // axes beyond its rank stay 1.
  dt out;
  for (int k = 0; k < T::NumDimensions; ++k) out.d[k] = t.dimension(k);
  out.v.assign(t.data(), t.data() + t.size());
  return out;
}
inline dt from(const matrix& m) {
  dt out(m.rows(), m.cols());
  out.v.assign(m.data(), m.data() + m.size());
  return out;
}
inline dt from(const vector& m) {
  dt out(m.size());
  out.v.assign(m.data(), m.data() + m.size());
  return out;
}

inline tensor3 to3(const dt& x) {
  // The fourth axis must have length 1: t is sized from three axes, while the loop runs over the
  // whole of x.v.
  tensor3 t(x.d[0], x.d[1], x.d[2]);
  for (std::size_t k = 0; k < x.v.size(); ++k) t.data()[k] = static_cast<float>(x.v[k]);
  return t;
}

inline double gelu(double v) {
  // The exact form with erf, not the tanh approximation.
  return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
}
inline double sigmoid(double v) {
  return 1.0 / (1.0 + std::exp(-v));
}

inline int out_len(long n, int p, int k, int s, int d) {
  // Rounds up where the usual convolution formula rounds down, so a last, partly filled window
  // still counts. For n = 10, p = 0, k = 4, s = 4, d = 1: q = 6 / 4 = 1.5, giving 3 outputs. The
  // third window starts at 8 and reaches past the end, where conv2d reads zeros.
  const double q = double(n + 2 * p - d * (k - 1) - 1) / s;
  return static_cast<int>(std::ceil(q)) + 1;
}

// out(o, h, w) = b(o) + sum w(o, c, i, j) x(c, h*Sy + i*Dy - Py, w*Sx + j*Dx - Px).
inline dt conv2d(const dt& x, const dt& w, const dt& b, int sy, int sx, int py, int px, int dy,
                 int dx, bool gelu_out) {
  const long C = x.d[0], H = x.d[1], W = x.d[2];
  const long O = w.d[0], ky = w.d[2], kx = w.d[3];
  const int Ho = out_len(H, py, ky, sy, dy), Wo = out_len(W, px, kx, sx, dx);
  dt out(O, Ho, Wo);
  for (long o = 0; o < O; ++o)
    for (long h = 0; h < Ho; ++h)
      for (long ww = 0; ww < Wo; ++ww) {
        double acc = b(o);
        for (long c = 0; c < C; ++c)
          for (long i = 0; i < ky; ++i)
            for (long j = 0; j < kx; ++j) {
              const long y = h * sy + i * dy - py, xx = ww * sx + j * dx - px;
              // Positions outside the input add nothing. This one test serves both as the zero
              // padding and as the tail of a last window that out_len rounded up.
              if (y >= 0 && y < H && xx >= 0 && xx < W) acc += w(o, c, i, j) * x(c, y, xx);
            }
        out(o, h, ww) = gelu_out ? gelu(acc) : acc;
      }
  return out;
}

// Transposed along the height: out(o, y, w) = b(o) + sum over j*S + i = y of x(c, j, w) w(c, o, i).
inline dt conv2d_tr(const dt& x, const dt& w, const dt& b, int s, bool gelu_out) {
  const long C = x.d[0], H = x.d[1], W = x.d[2];
  // The weight axes are (input, output, kernel) here, the first two swapped against conv2d.
  const long O = w.d[1], k = w.d[2];
  // The last input row starts at (H - 1) * s and spans k rows: H = 3, s = 4, k = 8 gives 16.
  const long Ht = (H - 1) * s + k;
  dt out(O, Ht, W);
  for (long o = 0; o < O; ++o)
    for (long y = 0; y < Ht; ++y)
      for (long ww = 0; ww < W; ++ww) {
        double acc = b(o);
        for (long c = 0; c < C; ++c)
          for (long i = 0; i < k; ++i) {
            // Solves j * s + i = y for j. With y = 9, s = 4, k = 8, only i = 1 (j = 2) and i = 5
            // (j = 1) contribute. The sign is tested on its own because -4 % 4 is 0 in C++ and
            // would otherwise pass as row -1.
            const long num = y - i;
            if (num < 0 || num % s != 0 || num / s >= H) continue;
            acc += x(c, num / s, ww) * w(c, o, i);
          }
        out(o, y, ww) = gelu_out ? gelu(acc) : acc;
      }
  return out;
}

// Permute: axis k of the result is axis p[k] of the source.
inline dt permute(const dt& x, std::array<int, 3> p) {
  dt out(x.d[p[0]], x.d[p[1]], x.d[p[2]]);
  for (long a = 0; a < out.d[0]; ++a)
    for (long b = 0; b < out.d[1]; ++b)
      for (long c = 0; c < out.d[2]; ++c) {
        long src[3];
        // The loop indices belong to the result, so each is stored at the source axis it came
        // from. For p = {1, 2, 0}, an (N, C, L) source becomes (C, L, N), and {2, 0, 1} undoes it.
        src[p[0]] = a;
        src[p[1]] = b;
        src[p[2]] = c;
        out(a, b, c) = x(src[0], src[1], src[2]);
      }
  return out;
}

// 1-D forms on (N, C, L) through the 2-D ones, as the adapters are defined.
inline dt conv1d(const dt& x, const dt& w, const dt& b, int s, int p, int d, bool g) {
  // The kernel gets a width of 1. After the permutation L is the height and N the width, so the
  // convolution runs along L and the sequences never mix.
  dt w4(w.d[0], w.d[1], w.d[2], 1);
  w4.v = w.v;
  return permute(conv2d(permute(x, {1, 2, 0}), w4, b, s, 1, p, 0, d, 1, g), {2, 0, 1});
}
inline dt conv1d_tr(const dt& x, const dt& w, const dt& b, int s, bool g) {
  return permute(conv2d_tr(permute(x, {1, 2, 0}), w, b, s, g), {2, 0, 1});
}

// One-group normalisation per index of axis 0, variance divisor n - 1.
inline dt group_norm1(const dt& x, const dt& w, const dt& b, double eps, bool gelu_out) {
  // Mean and variance are taken over all channels and positions of one index i, while scale and
  // shift are per channel c. Needs at least two values per i, since the divisor n - 1 would
  // otherwise be zero.
  dt out(x.d[0], x.d[1], x.d[2]);
  for (long i = 0; i < x.d[0]; ++i) {
    double sum = 0;
    const long n = x.d[1] * x.d[2];
    for (long c = 0; c < x.d[1]; ++c)
      for (long t = 0; t < x.d[2]; ++t) sum += x(i, c, t);
    const double mu = sum / n;
    double sq = 0;
    for (long c = 0; c < x.d[1]; ++c)
      for (long t = 0; t < x.d[2]; ++t) sq += (x(i, c, t) - mu) * (x(i, c, t) - mu);
    const double r = 1.0 / std::sqrt(sq / (n - 1) + eps);
    for (long c = 0; c < x.d[1]; ++c)
      for (long t = 0; t < x.d[2]; ++t) {
        const double y = (x(i, c, t) - mu) * r * w(c) + b(c);
        out(i, c, t) = gelu_out ? gelu(y) : y;
      }
  }
  return out;
}

inline dt layer_norm(const dt& x, const dt& w, const dt& b, double eps) {
  // Unlike group_norm1, the statistics cover axis 2 alone, separately for each (i, j), and the
  // weights are indexed along that same axis.
  dt out(x.d[0], x.d[1], x.d[2]);
  for (long i = 0; i < x.d[0]; ++i)
    for (long j = 0; j < x.d[1]; ++j) {
      double sum = 0;
      for (long k = 0; k < x.d[2]; ++k) sum += x(i, j, k);
      const double mu = sum / x.d[2];
      double sq = 0;
      for (long k = 0; k < x.d[2]; ++k) sq += (x(i, j, k) - mu) * (x(i, j, k) - mu);
      const double r = 1.0 / std::sqrt(sq / (x.d[2] - 1) + eps);
      for (long k = 0; k < x.d[2]; ++k) out(i, j, k) = (x(i, j, k) - mu) * r * w(k) + b(k);
    }
  return out;
}

inline dt glu(const dt& x, int axis) {
  std::array<long, 4> d = x.d;
  // The first half of the axis is the signal and the second half its gate. With length 8, output 1
  // is x(1) * sigmoid(x(5)).
  const long h = d[axis] / 2;
  d[axis] = h;
  dt out(d[0], d[1], d[2]);
  for (long a = 0; a < d[0]; ++a)
    for (long b = 0; b < d[1]; ++b)
      for (long c = 0; c < d[2]; ++c) {
        long g[3] = {a, b, c};
        g[axis] += h;
        out(a, b, c) = x(a, b, c) * sigmoid(x(g[0], g[1], g[2]));
      }
  return out;
}

inline dt add(const dt& a, const dt& b) {
  dt out = a;
  // Elements are paired by storage position and shapes are not compared, so a and b must have the
  // same shape.
  for (std::size_t k = 0; k < out.v.size(); ++k) out.v[k] += b.v[k];
  return out;
}

// The dilated residual branch on (N, C, T), convolving along T per sequence.
inline dt dconv(const demucs_model& m, const dt& x0, int coder, int layer) {
  // The result accumulates in x, so the second round reads the first round's output, not x0.
  dt x = x0;
  for (int j = 0; j < 2; ++j) {
    // Dilation 1, then 2, with padding equal to the dilation. For a kernel of 3 this keeps T: T +
    // 2d - 2d - 1 + 1 = T, as the residual sum below needs.
    const int d = j == 0 ? 1 : 2;
    dt y = conv1d(x, from(m.dconv_compress_weight[coder][layer][j]),
                  from(m.dconv_compress_bias[coder][layer][j]), 1, d, d, false);
    y = group_norm1(y, from(m.dconv_norm1_weight[coder][layer][j]),
                    from(m.dconv_norm1_bias[coder][layer][j]), 1e-5, true);
    y = conv1d(y, from(m.dconv_expand_weight[coder][layer][j]),
               from(m.dconv_expand_bias[coder][layer][j]), 1, 0, 1, false);
    y = group_norm1(y, from(m.dconv_norm2_weight[coder][layer][j]),
                    from(m.dconv_norm2_bias[coder][layer][j]), 1e-5, false);
    // Halves the channels, so the expanding convolution must deliver twice as many as x has.
    y = glu(y, 1);
    const dt scale = from(m.dconv_scale[coder][layer][j]);
    for (long n = 0; n < y.d[0]; ++n)
      for (long c = 0; c < y.d[1]; ++c)
        for (long t = 0; t < y.d[2]; ++t) x(n, c, t) += scale(c) * y(n, c, t);
  }
  return x;
}

inline dt freq_encoder(const demucs_model& m, int i, const dt& x) {
  // The input is (C, F, T). Frames become the sequences, giving (T, C, F), and the stride of 4
  // applies along frequency.
  dt y = conv1d(permute(x, {2, 0, 1}), from(m.encoder_conv_weight[i]), from(m.encoder_conv_bias[i]),
                4, 2, 1, true);
  // Swapping the outer axes makes each frequency row a sequence, so the residual branch convolves
  // along time. The 0 selects this encoder's weights; freq_decoder uses 1, time_encoder 2 and
  // time_decoder 3.
  y = dconv(m, permute(y, {2, 1, 0}), 0, i);
  y = conv1d(permute(y, {2, 1, 0}), from(m.encoder_rewrite_weight[i]),
             from(m.encoder_rewrite_bias[i]), 1, 0, 1, false);
  return glu(permute(y, {1, 2, 0}), 0);
}

inline dt time_encoder(const demucs_model& m, int i, const dt& x) {
  // The input is already (N, C, L), so no permutation is needed and the GLU below acts on axis 1.
  dt y = conv1d(x, from(m.tencoder_conv_weight[i]), from(m.tencoder_conv_bias[i]), 4, 2, 1, true);
  y = dconv(m, y, 2, i);
  y = conv1d(y, from(m.tencoder_rewrite_weight[i]), from(m.tencoder_rewrite_bias[i]), 1, 0, 1,
             false);
  return glu(y, 1);
}

inline dt freq_decoder(const demucs_model& m, int i, const dt& x, const dt& skip) {
  dt y = conv2d(add(x, skip), from(m.decoder_rewrite_weight[i]), from(m.decoder_rewrite_bias[i]), 1,
                1, 1, 1, 1, 1, false);
  y = glu(y, 0);
  // Decoder stages count from the deepest, so stage 0 takes the residual weights of layer 3. The
  // permutation {1, 0, 2} is its own inverse.
  y = permute(dconv(m, permute(y, {1, 0, 2}), 1, 3 - i), {1, 0, 2});
  dt w = from(m.decoder_conv_tr_weight[i]);
  // The last stage, i = 3, has no GELU.
  dt t = conv2d_tr(y, w, from(m.decoder_conv_tr_bias[i]), 4, i < 3);
  // Cuts two rows from each end of the transposed convolution. With kernel 8 and 8 input rows, 7 *
  // 4 + 8 = 36 rows become 32, four times the input.
  dt out(t.d[0], t.d[1] - 4, t.d[2]);
  for (long o = 0; o < out.d[0]; ++o)
    for (long f = 0; f < out.d[1]; ++f)
      for (long tt = 0; tt < out.d[2]; ++tt) out(o, f, tt) = t(o, f + 2, tt);
  return out;
}

inline dt time_decoder(const demucs_model& m, int i, const dt& x, const dt& skip, long out_len) {
  dt y = conv1d(add(x, skip), from(m.tdecoder_rewrite_weight[i]), from(m.tdecoder_rewrite_bias[i]),
                1, 1, 1, false);
  y = glu(y, 1);
  y = dconv(m, y, 3, 3 - i);
  dt t =
      conv1d_tr(y, from(m.tdecoder_conv_tr_weight[i]), from(m.tdecoder_conv_tr_bias[i]), 4, i < 3);
  // Holds one sequence, as only index 0 of t is copied. The copy skips two samples and reads up to
  // index out_len + 1, so t needs at least out_len + 2 positions. The parameter hides the function
  // out_len in this body.
  dt out(1, t.d[1], out_len);
  for (long o = 0; o < out.d[1]; ++o)
    for (long n = 0; n < out_len; ++n) out(0, o, n) = t(0, o, n + 2);
  return out;
}

// Seeded uniform values.
struct rng {
  std::uint64_t s;
  explicit rng(std::uint64_t seed) : s(seed) {}
  std::uint64_t next() {
    // The state advances by a fixed odd constant with unsigned wrap-around, and the output is
    // mixed from a copy, so the sequence depends on the seed alone.
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, which a double holds exactly, and scales them into [0, 1). A shifted
  // value of 2^52 gives 0.5, hence 0 for the range -1 to 1.
  double uniform(double lo, double hi) { return lo + (hi - lo) * double(next() >> 11) * 0x1.0p-53; }
  template <class T>
  void fill(T& t, double lo = -1, double hi = 1) {
    // Draws in storage order, so a changed size or call order changes everything drawn afterwards
    // from the same generator.
    for (Eigen::Index k = 0; k < t.size(); ++k) t.data()[k] = static_cast<float>(uniform(lo, hi));
  }
};

// A model whose every weight is random, scaled so that activations stay O(1).
inline void randomise(demucs_model& m, bool four_sources, std::uint64_t seed) {
  set_model_kind(m, four_sources);
  rng r(seed);
  for (const weight_slot& s : weight_slots(m)) {
    // The product of all dimensions but the first, the number of inputs summed into one output.
    // Dimensions (48, 4, 8) give 32 and a range of about +-0.177.
    long fan = 1;
    for (std::size_t k = 1; k < s.dims.size(); ++k) fan *= s.dims[k];
    const bool bias = s.name.find("bias") != std::string::npos;
    const bool norm = s.name.find("norm") != std::string::npos ||
                      s.name.find(".1.weight") != std::string::npos ||
                      s.name.find(".4.weight") != std::string::npos;
    double lo = -1.0 / std::sqrt(double(fan)), hi = -lo;
    // The comma operator puts both assignments under the if. The order matters: later tests
    // override earlier ones, so a name containing "scale" ends with +-0.5 whatever matched before.
    if (bias) lo = -0.1, hi = 0.1;
    if (norm && !bias) lo = 0.5, hi = 1.5;
    if (s.name.find("scale") != std::string::npos) lo = -0.5, hi = 0.5;
    // The kind is the only record of the type behind dest; the casts are unchecked, so the two
    // must agree.
    switch (s.kind) {
      case weight_kind::tensor1d:
        r.fill(*static_cast<tensor1*>(s.dest), lo, hi);
        break;
      case weight_kind::tensor3d:
        r.fill(*static_cast<tensor3*>(s.dest), lo, hi);
        break;
      case weight_kind::tensor4d:
        r.fill(*static_cast<tensor4*>(s.dest), lo, hi);
        break;
      case weight_kind::matrix2d:
        r.fill(*static_cast<matrix*>(s.dest), lo, hi);
        break;
      case weight_kind::vector1d:
        r.fill(*static_cast<vector*>(s.dest), lo, hi);
        break;
    }
  }
}

// Largest |a - b| / (atol + rtol * |b|) must stay <= 1.
template <class T>
::testing::AssertionResult near(const T& got, const dt& want, double atol, double rtol) {
  // Shapes are compared first, so the element loop can walk both buffers by the same storage
  // position.
  for (int k = 0; k < 3; ++k) {
    if (got.dimension(k) != want.d[k]) {
      return ::testing::AssertionFailure()
             << "dimension " << k << ": " << got.dimension(k) << " vs " << want.d[k];
    }
  }
  for (std::size_t k = 0; k < want.v.size(); ++k) {
    const double g = got.data()[k], w = want.v[k];
    // Written as a negated <= so that NaN, for which the comparison is false, counts as a failure.
    // With want 2, atol 2e-4 and rtol 2e-3, a difference of 4.2e-3 is allowed.
    if (!(std::abs(g - w) <= atol + rtol * std::abs(w))) {
      return ::testing::AssertionFailure() << "element " << k << ": " << g << " vs " << w;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace stemnet::oracle
