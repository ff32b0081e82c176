/*
 * Runs transformer layers over two token sequences, one from a frequency-by-time tensor and one
 * from a time tensor, and lets each attend to the other. crosstransformer normalises the tokens,
 * adds positional encodings and then alternates self- and cross-attention layers. encoder_layer
 * does one such layer: projections, attention per head, a scaled residual, a feed-forward block
 * with its own residual, and a closing normalisation. Tokens are columns of contiguous channels
 * updated in place, while temporaries come from a scratch_arena and go back when the enclosing
 * scope ends.
 */
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "inference/net/impl.h"

namespace stemnet::STEMNET_NS {

using simd::vf;
using simd::VL;

namespace {

constexpr int kQueryBlock = 48;  // queries whose scores (keys x 48) stay in cache together

// Per-token normalisation of the T columns of C values.
void layer_norm_cols(const float* in, int C, int T, const float* w, const float* b, float eps,
                     float* out) {
  // crosstransformer passes the same pointer as in and out, so a column's moments have to be taken
  // before any of that column is written.
  for (int t = 0; t < T; ++t) {
    const float* col = in + static_cast<i64>(C) * t;
    const moments s = set_moments(col, C, eps);
    normalise_run(col, C, s.mean, s.r, w, b, out + static_cast<i64>(C) * t, false);
  }
}

// o[i] = c[i] + b[i]
void col_bias(const float* c, const float* b, int m, float* o) {
  int i = 0;
  for (; i + VL <= m; i += VL) simd::store(o + i, simd::add(simd::load(c + i), simd::load(b + i)));
  if (i < m) {
    const int k = m - i;
    simd::store_part(o + i, simd::add(simd::load_part(c + i, k), simd::load_part(b + i, k)), k);
  }
}

// q[i] += g[i] * (c[i] + b[i])
void col_residual(const float* c, const float* b, const float* g, int m, float* q) {
  int i = 0;
  for (; i + VL <= m; i += VL) {
    const vf v = simd::add(simd::load(c + i), simd::load(b + i));
    simd::store(q + i, simd::fmadd(v, simd::load(g + i), simd::load(q + i)));
  }
  if (i < m) {
    const int k = m - i;
    const vf v = simd::add(simd::load_part(c + i, k), simd::load_part(b + i, k));
    simd::store_part(q + i, simd::fmadd(v, simd::load_part(g + i, k), simd::load_part(q + i, k)),
                     k);
  }
}

// e^x for x <= 0: below e^-87.3 (a weight of about 1e-38) no clamp to zero is needed.
inline vf expm(vf x) {
  return simd::exp_in_range(simd::max(x, simd::set1(-87.33654f)));
}

// Softmax over the n scores of one query, scaled by inv_s first: max, then the exponentials
// in place; returns 1 / their sum, by which the weighted values are multiplied afterwards.
float softmax_col(float* c, int n, float inv_s) {
  // inv_s must be positive, because the maximum is searched among the unscaled scores. For scores
  // 2 and 4 with inv_s = 0.5, top is 2, the column becomes 0.368 and 1, and 1 / 1.368 = 0.731 is
  // returned; the final weights are then 0.269 and 0.731.
  const vf s = simd::set1(inv_s);
  float mx = -__builtin_inff();
  int i = 0;
  if (n >= VL) {
    vf m = simd::load(c);
    for (i = VL; i + VL <= n; i += VL) m = simd::max(m, simd::load(c + i));
    mx = simd::hmax(m);
  }
  for (int k = i; k < n; ++k) mx = std::max(mx, c[k]);
  // With the maximum subtracted, the largest exponent is 0, so the exponentials cannot overflow
  // and the sum is at least about 1.
  const vf top = simd::set1(mx * inv_s);
  vf sum = simd::zero();
  for (i = 0; i + VL <= n; i += VL) {
    const vf e = expm(simd::sub(simd::mul(simd::load(c + i), s), top));
    simd::store(c + i, e);
    sum = simd::add(sum, e);
  }
  if (i < n) {
    const int k = n - i;
    const vf e = expm(simd::sub(simd::mul(simd::load_part(c + i, k), s), top));
    simd::store_part(c + i, e, k);
    // Adds what was stored and not e itself: the lanes of e past k belong to no score, and the sum
    // relies on load_part giving zeros there.
    sum = simd::add(sum, simd::load_part(c + i, k));
  }
  return 1.f / simd::hsum(sum);
}

// o[i] = c[i] * s
void scale_col(const float* c, int m, float s, float* o) {
  const vf sv = simd::set1(s);
  int i = 0;
  for (; i + VL <= m; i += VL) simd::store(o + i, simd::mul(simd::load(c + i), sv));
  if (i < m) simd::store_part(o + i, simd::mul(simd::load_part(c + i, m - i), sv), m - i);
}

}  // namespace

// One layer on the C x Tq columns of q, in place. With self set, kv and Tk are ignored and may be
// null and 0; otherwise kv holds Tk columns of the same C channels and is only read.
void encoder_layer(scratch_arena& ar, float* q, int C, int Tq, const float* kv, int Tk,
                   const layer_weights& w, int heads, float eps, bool self) {
  arena_scope scope(ar);
  const i64 CT = static_cast<i64>(C) * Tq;
  float* xq = ar.floats(static_cast<std::size_t>(CT));
  layer_norm_cols(q, C, Tq, w.norm1_w.data(), w.norm1_b.data(), eps, xq);
  const float* xkv = xq;
  // In self-attention keys and values come from the same normalised columns as the queries, so the
  // norm2 weights are not touched.
  if (self) {
    Tk = Tq;
  } else {
    float* n2 = ar.floats(static_cast<std::size_t>(C) * Tk);
    layer_norm_cols(kv, C, Tk, w.norm2_w.data(), w.norm2_b.data(), eps, n2);
    xkv = n2;
  }
  const float* inw = w.in_proj_w.data();
  const float* inb = w.in_proj_b.data();
  const int one[1] = {C};
  // Hands gemm::run the addresses of columns j0 to j0 + n - 1. base and ld are captured by value
  // because the returned lambda outlives this call's parameters.
  auto columns_of = [&](const float* base, int ld) {
    return [base, ld](i64 j0, int n, const float** p, int) {
      for (int j = 0; j < n; ++j) p[j] = base + static_cast<i64>(ld) * (j0 + j);
    };
  };

  // Projections: Query (C x Tq), Key and Value (2C x Tk).
  float* Q = ar.floats(static_cast<std::size_t>(CT));
  float* KV = ar.floats(static_cast<std::size_t>(2 * C) * Tk);
  {
    arena_scope s(ar);
    gemm::packed_a a;
    // in_proj_w has 3C rows, with the query, key and value projections stacked in that order. The
    // column stride stays 3C although only the first C rows are packed.
    gemm::pack(a, ar, C, C, inw, 1, 3 * C);
    gemm::run(
        a, one, 1, Tq, columns_of(xq, C),
        [&](i64 j0, int n, float* c, int ldc) {
          for (int j = 0; j < n; ++j)
            col_bias(c + static_cast<i64>(ldc) * j, inb, C, Q + static_cast<i64>(C) * (j0 + j));
        },
        ar);
  }
  {
    arena_scope s(ar);
    gemm::packed_a a;
    // Rows C to 3C - 1 go through as one product, so each column of KV holds C key channels
    // followed by C value channels.
    gemm::pack(a, ar, 2 * C, C, inw + C, 1, 3 * C);
    gemm::run(
        a, one, 1, Tk, columns_of(xkv, C),
        [&](i64 j0, int n, float* c, int ldc) {
          for (int j = 0; j < n; ++j)
            col_bias(c + static_cast<i64>(ldc) * j, inb + C, 2 * C,
                     KV + static_cast<i64>(2 * C) * (j0 + j));
        },
        ar);
  }

  // Attention, head by head and block of queries by block: the block's scores over all keys,
  // each query's exponentials after subtracting its maximum, then the weighted values divided
  // by the sum of the weights.
  float* O = xq;  // the normalised queries are no longer needed
  // C must be a multiple of heads, as the heads fill rows 0 to heads * hd - 1 of O. C = 512 with 8
  // heads gives hd = 64 and inv_s = 0.125. Writing over xq works in self-attention too, because Q
  // and KV already hold the projections.
  const int hd = C / heads;
  const float inv_s = 1.f / std::sqrt(static_cast<float>(hd));
  for (int h = 0; h < heads; ++h) {
    arena_scope s(ar);
    gemm::packed_a kt, vh;
    // Strides 2C and 1 read the keys transposed: a row is a token, a column one of the head's
    // channels. The product with a query column thus yields one score per key.
    gemm::pack(kt, ar, Tk, hd, KV + static_cast<i64>(h) * hd, 2 * C, 1);
    gemm::pack(vh, ar, hd, Tk, KV + C + static_cast<i64>(h) * hd, 1, 2 * C);
    float* P = ar.floats(static_cast<std::size_t>(kt.Mpad) * kQueryBlock);
    float inv_sum[kQueryBlock];
    const int hlen[1] = {hd};
    const int klen[1] = {Tk};
    for (int q0 = 0; q0 < Tq; q0 += kQueryBlock) {
      const int nq = std::min(kQueryBlock, Tq - q0);
      gemm::run(
          kt, hlen, 1, nq,
          [&](i64 j0, int n, const float** p, int) {
            for (int j = 0; j < n; ++j)
              p[j] = Q + static_cast<i64>(h) * hd + static_cast<i64>(C) * (q0 + j0 + j);
          },
          [&](i64, int n, float* c, int ldc) {
            for (int j = 0; j < n; ++j)
              inv_sum[j] = softmax_col(c + static_cast<i64>(ldc) * j, Tk, inv_s);
          },
          ar, kQueryBlock, P);
      // Multiplies the head's values by the unnormalised weights; scale_col then applies 1 / sum
      // to the hd results, which saves a second pass over the Tk weights.
      gemm::run(
          vh, klen, 1, nq,
          [&](i64 j0, int n, const float** p, int) {
            for (int j = 0; j < n; ++j) p[j] = P + static_cast<i64>(kt.Mpad) * (j0 + j);
          },
          [&](i64 j0, int n, float* c, int ldc) {
            for (int j = 0; j < n; ++j)
              scale_col(c + static_cast<i64>(ldc) * j, hd, inv_sum[j0 + j],
                        O + static_cast<i64>(h) * hd + static_cast<i64>(C) * (q0 + j0 + j));
          },
          ar, kQueryBlock);
    }
  }

  // q += gamma_1 * (Wout O + bout)
  {
    // q has kept its unnormalised input up to here, and that is what the residual adds to.
    arena_scope s(ar);
    gemm::packed_a a;
    gemm::pack(a, ar, C, C, w.out_proj_w.data(), 1, C);
    gemm::run(
        a, one, 1, Tq, columns_of(O, C),
        [&](i64 j0, int n, float* c, int ldc) {
          for (int j = 0; j < n; ++j)
            col_residual(c + static_cast<i64>(ldc) * j, w.out_proj_b.data(), w.gamma_1.data(), C,
                         q + static_cast<i64>(C) * (j0 + j));
        },
        ar);
  }

  // Feed-forward block; the closing normalisation's sum is gathered as q is finished.
  float* xf = xq;
  // O has been consumed, so its buffer takes the normalised copy of the updated q.
  layer_norm_cols(q, C, Tq, w.norm3_w.data(), w.norm3_b.data(), eps, xf);
  const int Fw = static_cast<int>(w.linear1_w.rows());
  float* F = ar.floats(static_cast<std::size_t>(Fw) * Tq);
  {
    arena_scope s(ar);
    gemm::packed_a a;
    gemm::pack(a, ar, Fw, C, w.linear1_w.data(), 1, Fw);
    const float* b1 = w.linear1_b.data();
    gemm::run(
        a, one, 1, Tq, columns_of(xf, C),
        [&](i64 j0, int n, float* c, int ldc) {
          for (int j = 0; j < n; ++j) {
            float* o = F + static_cast<i64>(Fw) * (j0 + j);
            col_bias(c + static_cast<i64>(ldc) * j, b1, Fw, o);
            gelu_inplace(o, Fw);
          }
        },
        ar);
  }
  set_sums sum;
  {
    arena_scope s(ar);
    gemm::packed_a a;
    gemm::pack(a, ar, C, Fw, w.linear2_w.data(), 1, C);
    const int flen[1] = {Fw};
    gemm::run(
        a, flen, 1, Tq, columns_of(F, Fw),
        [&](i64 j0, int n, float* c, int ldc) {
          for (int j = 0; j < n; ++j) {
            float* qc = q + static_cast<i64>(C) * (j0 + j);
            col_residual(c + static_cast<i64>(ldc) * j, w.linear2_b.data(), w.gamma_2.data(), C,
                         qc);
            // Each column must be added once and after both residuals, since finish derives the
            // mean and scale of the final q from these sums.
            sum.add(qc, C);
          }
        },
        ar);
  }

  // Closing group normalisation over all C x Tq values.
  const moments g = finish(sum, eps);
  // Unlike in layer_norm_cols, a single mean and scale serve all tokens.
  for (int t = 0; t < Tq; ++t) {
    float* col = q + static_cast<i64>(C) * t;
    normalise_run(col, C, g.mean, g.r, w.norm_out_w.data(), w.norm_out_b.data(), col, false);
  }
}

// Transposes the tokens into the C x T layout that encoder_layer expects and writes the result
// back into q. kv is not read when self is set.
void common_encoder_layer(tensor3& q, const tensor3& kv, const layer_weights& w, int heads,
                          float eps, bool self) {
  scratch_arena ar;
  const Eigen::Index Tq = q.dimension(1);
  const Eigen::Index C = q.dimension(2);
  // (1, T, C) with the token fastest -> channel-major C x T and back.
  matrix qm = Eigen::Map<const matrix>(q.data(), Tq, C).transpose();
  matrix kvm;
  if (!self) kvm = Eigen::Map<const matrix>(kv.data(), kv.dimension(1), C).transpose();
  encoder_layer(ar, qm.data(), static_cast<int>(C), static_cast<int>(Tq),
                self ? nullptr : kvm.data(), self ? 0 : static_cast<int>(kvm.cols()), w, heads, eps,
                self);
  Eigen::Map<matrix>(q.data(), Tq, C) = qm.transpose();
}

namespace {

layer_weights self_weights(const crosstransformer_base& ct, int e) {
  // The norm1 pair fills the norm2 positions, which encoder_layer does not read in self-attention;
  // self_norm2 goes to norm3, ahead of the feed-forward block.
  return {
      ct.self_norm1_weight[e],         ct.self_norm1_bias[e],          ct.self_norm1_weight[e],
      ct.self_norm1_bias[e],           ct.self_attn_in_proj_weight[e], ct.self_attn_in_proj_bias[e],
      ct.self_attn_out_proj_weight[e], ct.self_attn_out_proj_bias[e],  ct.self_gamma_1_scale[e],
      ct.self_norm2_weight[e],         ct.self_norm2_bias[e],          ct.self_linear1_weight[e],
      ct.self_linear1_bias[e],         ct.self_linear2_weight[e],      ct.self_linear2_bias[e],
      ct.self_gamma_2_scale[e],        ct.self_norm_out_weight[e],     ct.self_norm_out_bias[e]};
}

layer_weights cross_weights(const crosstransformer_base& ct, int e) {
  return {ct.cross_norm1_weight[e],         ct.cross_norm1_bias[e],
          ct.cross_norm2_weight[e],         ct.cross_norm2_bias[e],
          ct.cross_attn_in_proj_weight[e],  ct.cross_attn_in_proj_bias[e],
          ct.cross_attn_out_proj_weight[e], ct.cross_attn_out_proj_bias[e],
          ct.cross_gamma_1_scale[e],        ct.cross_norm3_weight[e],
          ct.cross_norm3_bias[e],           ct.cross_linear1_weight[e],
          ct.cross_linear1_bias[e],         ct.cross_linear2_weight[e],
          ct.cross_linear2_bias[e],         ct.cross_gamma_2_scale[e],
          ct.cross_norm_out_weight[e],      ct.cross_norm_out_bias[e]};
}

}  // namespace

// Updates both token sets in place. x arrives as (C, Fr, T1) and leaves as (1, C, Fr * T1); xt
// keeps its shape.
void crosstransformer(scratch_arena& ar, const demucs_model& m, tensor3& x, tensor3& xt,
                      const progress_fn& progress, float start, float share) {
  arena_scope scope(ar);
  const crosstransformer_base& ct = *m.crosstransformer;
  auto report = [&](int k, const char* text) {
    // The factor is about 1/26, so k = 13 reports start + share / 2.
    progress(start + (static_cast<float>(k) * share) * 0.03846154f, text);
  };
  report(8, "Applying crosstransformer");

  const int C = static_cast<int>(x.dimension(0));
  const int Fr = static_cast<int>(x.dimension(1));
  const int T1 = static_cast<int>(x.dimension(2));
  // Half the channels encode the frame and half the frequency row, each as sin/cos pairs, so C
  // must be divisible by 4; C = 6 is rejected too.
  if (C % 4 != 0) {
    throw std::invalid_argument("Cannot use sin/cos positional encoding with odd dimension");
  }
  const int N = Fr * T1;
  // Tokens n = t * Fr + f: the (C, Fr, T1) memory is already C x N, channel-major, and the
  // layers work on it in place.
  float* xs = x.data();
  layer_norm_cols(xs, C, N, ct.norm_in_weight.data(), ct.norm_in_bias.data(), 1e-5f, xs);
  {
    const int half = C / 2;
    const int quarter = C / 4;
    std::vector<float> div(static_cast<std::size_t>(quarter));
    for (int k = 0; k < quarter; ++k) {
      // Equals 10000^(-2k / half). For C = 8, half is 4 and div holds 1 and 0.01.
      div[k] = std::exp(static_cast<float>(2 * k) * (-9.2103405f / static_cast<float>(half)));
    }
    // sin and cos of position * div(k), once per frame and once per frequency row.
    auto table = [&](int n) {
      std::vector<float> t(static_cast<std::size_t>(n) * 2 * quarter);
      for (int p = 0; p < n; ++p)
        for (int k = 0; k < quarter; ++k) {
          const float a = static_cast<float>(p) * div[k];
          t[(static_cast<std::size_t>(p) * quarter + k) * 2] = std::sin(a);
          t[(static_cast<std::size_t>(p) * quarter + k) * 2 + 1] = std::cos(a);
        }
      return t;
    };
    const std::vector<float> tw = table(T1), th = table(Fr);
    for (int t = 0; t < T1; ++t) {
      for (int f = 0; f < Fr; ++f) {
        // For C = 8, frame 1 adds sin 1, cos 1, sin 0.01 and cos 0.01 to channels 0 to 3; channels
        // 4 to 7 get the same pattern computed from f.
        float* col = xs + static_cast<i64>(C) * (f + static_cast<i64>(Fr) * t);
        const float* a = tw.data() + static_cast<std::size_t>(t) * 2 * quarter;
        const float* b = th.data() + static_cast<std::size_t>(f) * 2 * quarter;
        for (int k = 0; k < 2 * quarter; ++k) {
          col[k] += a[k];
          col[half + k] += b[k];
        }
      }
    }
  }
  report(8, "Freq (crosstransformer): norm + pos_embed");

  const int Ct = static_cast<int>(xt.dimension(1));
  const int T2 = static_cast<int>(xt.dimension(2));
  float* xts = xt.data();
  layer_norm_cols(xts, Ct, T2, ct.norm_in_t_weight.data(), ct.norm_in_t_bias.data(), 1e-5f, xts);
  {
    // Laid out differently from the encoding above: cosines fill the first half and sines the
    // second. The exponent divides by half - 1, so Ct must be at least 4. Ct = 6 gives
    // denominators 1, 100 and 10000.
    const int half = Ct / 2;
    std::vector<float> denom(static_cast<std::size_t>(half));
    for (int k = 0; k < half; ++k) {
      const float e = static_cast<float>(k) / static_cast<float>(half - 1);
      denom[k] = std::pow(10000.f, e);
    }
    for (int t = 0; t < T2; ++t) {
      float* col = xts + static_cast<i64>(Ct) * t;
      for (int k = 0; k < half; ++k) {
        const float phase = static_cast<float>(t) / denom[k];
        col[k] += std::cos(phase);
        col[half + k] += std::sin(phase);
      }
    }
  }
  report(8, "Time (crosstransformer): norm + pos_embed");

  const int H = 8;
  const float eps = 1e-5f;
  float* before = ar.floats(static_cast<std::size_t>(C) * N);
  // The frequency layer overwrites xs before the time layer of the same pair runs, yet the time
  // layer attends to the tokens as they were. The copy must be renewed ahead of each cross pair.
  auto keep = [&] { std::copy(xs, xs + static_cast<i64>(C) * N, before); };
  // Self-attention weights 0 to 2 serve the frequency tokens and 3 to 5 the time tokens; cross
  // weights 0 and 1 serve frequency, 2 and 3 time.
  encoder_layer(ar, xs, C, N, nullptr, 0, self_weights(ct, 0), H, eps, true);
  report(9, "Freq (crosstransformer): layer 0");
  encoder_layer(ar, xts, Ct, T2, nullptr, 0, self_weights(ct, 3), H, eps, true);
  report(10, "Time (crosstransformer): layer 0");
  keep();
  // encoder_layer takes one channel count for queries and keys, so cross-attention needs C equal
  // to Ct.
  encoder_layer(ar, xs, C, N, xts, T2, cross_weights(ct, 0), H, eps, false);
  report(11, "Freq (crosstransformer): layer 1");
  encoder_layer(ar, xts, Ct, T2, before, N, cross_weights(ct, 2), H, eps, false);
  report(12, "Time (crosstransformer): layer 1");
  encoder_layer(ar, xs, C, N, nullptr, 0, self_weights(ct, 1), H, eps, true);
  report(13, "Freq (crosstransformer): layer 2");
  encoder_layer(ar, xts, Ct, T2, nullptr, 0, self_weights(ct, 4), H, eps, true);
  report(14, "Time (crosstransformer): layer 2");
  keep();
  encoder_layer(ar, xs, C, N, xts, T2, cross_weights(ct, 1), H, eps, false);
  report(15, "Freq (crosstransformer): layer 3");
  encoder_layer(ar, xts, Ct, T2, before, N, cross_weights(ct, 3), H, eps, false);
  report(16, "Time (crosstransformer): layer 3");
  encoder_layer(ar, xs, C, N, nullptr, 0, self_weights(ct, 2), H, eps, true);
  report(17, "Freq (crosstransformer): layer 4");
  encoder_layer(ar, xts, Ct, T2, nullptr, 0, self_weights(ct, 5), H, eps, true);
  report(18, "Time (crosstransformer): layer 4");

  // (1, C, N) and (1, C, T2): channel c of token n at c + C*n, the layout the tokens have.
  x.resize(1, C, N);
}

void apply_crosstransformer(const demucs_model& m, tensor3& x, tensor3& xt,
                            const progress_fn& progress, float start, float share) {
  // The arena lives for this call only, so its blocks are freed on return.
  scratch_arena ar;
  crosstransformer(ar, m, x, xt, progress, start, share);
}

}  // namespace stemnet::STEMNET_NS
