#include <algorithm>
#include <new>
#include <vector>

#include "inference/net/impl.h"

namespace stemnet::STEMNET_NS {

using simd::vf;
using simd::VL;

namespace {

void copy_short(const float* src, int n, float* dst) {
  int i = 0;
  for (; i + VL <= n; i += VL) simd::store(dst + i, simd::load(src + i));
  if (i < n) simd::store_part(dst + i, simd::load_part(src + i, n - i), n - i);
}

// c[i] + bias[i] for i < m, m a multiple of the vector width (every width C of the branch is).
inline vf biased(const float* c, const float* bias, int i) {
  return simd::add(simd::load(c + i), simd::load(bias + i));
}

// Lane tables for flat passes over a (c8, H, W) tensor: entry l of a run of `len` values is
// channel l % c8 of column l / c8.
struct lanes {
  int len = 0;
  float* mean = nullptr;
  float* r = nullptr;
  float* w = nullptr;
  float* b = nullptr;
};

// y = GELU((y - mean) * r * w + b) over `n` values starting at table entry 0.
void apply_lanes(float* y, i64 n, const lanes& t) {
  for (i64 f0 = 0; f0 < n; f0 += t.len) {
    const int len = static_cast<int>(std::min<i64>(t.len, n - f0));
    float* p = y + f0;
    int i = 0;
    auto f = [&](vf v, int at) {
      const vf u = simd::mul(simd::sub(v, simd::load(t.mean + at)), simd::load(t.r + at));
      return simd::gelu(simd::fmadd(u, simd::load(t.w + at), simd::load(t.b + at)));
    };
    for (; i + VL <= len; i += VL) simd::store(p + i, f(simd::load(p + i), i));
    if (i < len) simd::store_part(p + i, f(simd::load_part(p + i, len - i), i), len - i);
  }
}

// Mean and 1 / sqrt(var + eps) of e = W y + b (W: rows x c8, column-major) over each sequence's
// columns of y (c8 x H x W), from sums in double of y - u and of its outer products, u being the
// sequence's first column.
void expand_moments(scratch_arena& ar, const float* y, int c8, int rows, int H, int W, bool along_w,
                    const float* w, const float* b, float eps, float* mean, float* rr) {
#ifdef STEMNET_REFERENCE_STATS
  {
    // Every value of e in double, then the two passes.
    const int nseq = along_w ? H : W;
    const i64 per_seq = along_w ? W : H;
    std::vector<float> set(static_cast<std::size_t>(per_seq * rows));
    for (int s = 0; s < nseq; ++s) {
      std::size_t k = 0;
      for (i64 t = 0; t < per_seq; ++t) {
        const i64 q = along_w ? s + static_cast<i64>(H) * t : t + static_cast<i64>(H) * s;
        const float* col = y + static_cast<i64>(c8) * q;
        for (int o = 0; o < rows; ++o) {
          double e = b[o];
          for (int i = 0; i < c8; ++i)
            e += static_cast<double>(w[o + static_cast<i64>(rows) * i]) * col[i];
          set[k++] = static_cast<float>(e);
        }
      }
      const moments mo = reference_moments(set.data(), static_cast<i64>(set.size()), eps);
      mean[s] = mo.mean;
      rr[s] = mo.r;
    }
    return;
  }
#endif
  arena_scope scope(ar);
  const int nseq = along_w ? H : W;
  const i64 per_seq = along_w ? W : H;
  const int rs = (c8 + simd::DL - 1) / simd::DL * simd::DL;
  const std::size_t gsz = static_cast<std::size_t>(c8) * rs;
  double* G = ar.take<double>(gsz * nseq);
  double* v = ar.take<double>(static_cast<std::size_t>(rs) * nseq);
  double* u = ar.take<double>(static_cast<std::size_t>(rs) * nseq);
  double* d = ar.take<double>(static_cast<std::size_t>(rs));
  std::fill(G, G + gsz * nseq, 0.0);
  std::fill(v, v + static_cast<std::size_t>(rs) * nseq, 0.0);
  std::fill(u, u + static_cast<std::size_t>(rs) * nseq, 0.0);
  std::fill(d, d + rs, 0.0);
  const i64 P = static_cast<i64>(H) * W;
  i64 h = 0, wcol = 0;
  for (i64 q = 0; q < P; ++q) {
    const int s = static_cast<int>(along_w ? h : wcol);
    const float* col = y + static_cast<i64>(c8) * q;
    double* us = u + static_cast<std::size_t>(rs) * s;
    if (along_w ? wcol == 0 : h == 0)
      for (int k = 0; k < c8; ++k) us[k] = col[k];
    for (int k = 0; k < c8; ++k) d[k] = static_cast<double>(col[k]) - us[k];
    double* vs = v + static_cast<std::size_t>(rs) * s;
    double* Gs = G + gsz * s;
    for (int k = 0; k < rs; k += simd::DL)
      simd::dstore(vs + k, simd::dadd(simd::dload(vs + k), simd::dload(d + k)));
    for (int i = 0; i < c8; ++i) {
      const simd::vd di = simd::dset1(d[i]);
      double* row = Gs + static_cast<std::size_t>(rs) * i;
      for (int k = 0; k < rs; k += simd::DL)
        simd::dstore(row + k, simd::dfmadd(di, simd::dload(d + k), simd::dload(row + k)));
    }
    if (++h == H) {
      h = 0;
      ++wcol;
    }
  }
  const double T = static_cast<double>(per_seq);
  // Weight products W^T W (c8 x c8), shared by every sequence: the squared deviations of e from
  // its per-channel means are then the trace of (W^T W)(G - v v^T / T).
  double* wtw = ar.take<double>(static_cast<std::size_t>(c8) * c8);
  for (int i = 0; i < c8; ++i)
    for (int k = 0; k < c8; ++k) {
      double s = 0;
      for (int o = 0; o < rows; ++o)
        s += static_cast<double>(w[o + static_cast<i64>(rows) * i]) *
             static_cast<double>(w[o + static_cast<i64>(rows) * k]);
      wtw[c8 * i + k] = s;
    }
  double* my = ar.take<double>(static_cast<std::size_t>(c8));
  double* cm = ar.take<double>(static_cast<std::size_t>(rows));
  for (int s = 0; s < nseq; ++s) {
    const double* Gs = G + gsz * s;
    const double* vs = v + static_cast<std::size_t>(rs) * s;
    const double* us = u + static_cast<std::size_t>(rs) * s;
    double quad = 0;
    for (int i = 0; i < c8; ++i)
      for (int k = 0; k < c8; ++k)
        quad += (Gs[static_cast<std::size_t>(rs) * i + k] - vs[i] * vs[k] / T) * wtw[c8 * i + k];
    for (int k = 0; k < c8; ++k) my[k] = us[k] + vs[k] / T;
    double total = 0;
    for (int o = 0; o < rows; ++o) {
      double c = b[o];
      for (int k = 0; k < c8; ++k)
        c += static_cast<double>(w[o + static_cast<i64>(rows) * k]) * my[k];
      cm[o] = c;
      total += c;
    }
    const double mu = total / rows;
    double spread = 0;
    for (int o = 0; o < rows; ++o) spread += (cm[o] - mu) * (cm[o] - mu);
    const double n = T * rows;
    const double var = std::max(quad + T * spread, 0.0) / (n - 1);
    mean[s] = static_cast<float>(mu);
    rr[s] = static_cast<float>(1.0 / std::sqrt(var + static_cast<double>(eps)));
  }
}

}  // namespace

// Dilated residual branch. Sequences: along W, each row h of H is one sequence (the frequency
// bins) and the branch runs over the W frames; along H, each column w is one sequence.
void dconv(scratch_arena& ar, const demucs_model& m, float* x, int C, int H, int W, bool along_w,
           int coder, int layer) {
  arena_scope scope(ar);
  const int c8 = C / 8;
  const int C2 = 2 * C;
  const i64 P = static_cast<i64>(H) * W;
  const int nseq = along_w ? H : W;
  const i64 per_seq = along_w ? W : H;
  const float eps = 1e-5f;
  float* y = ar.floats(static_cast<std::size_t>(c8) * P);
  float* z0 = ar.floats(static_cast<std::size_t>(c8) * P);
  float* z2 = ar.floats(static_cast<std::size_t>(c8) * P);
  float* mean = ar.floats(static_cast<std::size_t>(nseq));
  float* rr = ar.floats(static_cast<std::size_t>(nseq));
  // Lane tables: along W one frame of c8*H values; along H a whole period of the channel
  // pattern (a multiple of both c8 and the vector width).
  int period = along_w ? c8 * H : c8;
  while (period % VL != 0) period += along_w ? c8 * H : c8;
  lanes lt;
  lt.len = period;
  lt.mean = ar.floats(static_cast<std::size_t>(period));
  lt.r = ar.floats(static_cast<std::size_t>(period));
  lt.w = ar.floats(static_cast<std::size_t>(period));
  lt.b = ar.floats(static_cast<std::size_t>(period));
#ifndef STEMNET_REFERENCE_STATS
  // Per-lane sums of one frame's values over the frames (the frequency branch's statistics).
  double* lane1 = ar.take<double>(static_cast<std::size_t>(period));
  double* lane2 = ar.take<double>(static_cast<std::size_t>(period));
  double* lshift = ar.take<double>(static_cast<std::size_t>(period));
#endif
  float* bias_tab = ar.floats(static_cast<std::size_t>(period + VL));
  // Column steps between the taps of the dilated convolution.
  const i64 col_step = along_w ? H : 1;

  for (int j = 0; j < 2; ++j) {
    arena_scope sub(ar);
    const int d = j == 0 ? 1 : 2;
    const float* cw = m.dconv_compress_weight[coder][layer][j].data();
    const float* cb = m.dconv_compress_bias[coder][layer][j].data();

    // Compression: the three taps' products (3*c8 rows) of every column at once, then each
    // output column sums the left tap of the column d steps before, its own centre tap and the
    // right tap of the column d steps after (zero beyond the sequence), plus the bias.
    {
      arena_scope conv_scope(ar);
      gemm::packed_a a;
      gemm::pack_fn(a, ar, 3 * c8, C, [&](int row, int c) {
        const int t = row / c8, o = row % c8;
        return cw[o + static_cast<i64>(c8) * (c + static_cast<i64>(C) * t)];
      });
      const int len[1] = {C};
      gemm::run(
          a, len, 1, P,
          [&](i64 j0, int n, const float** p, int) {
            for (int k = 0; k < n; ++k) p[k] = x + static_cast<i64>(C) * (j0 + k);
          },
          [&](i64 j0, int n, float* c, int ldc) {
            for (int k = 0; k < n; ++k) {
              const float* col = c + static_cast<i64>(ldc) * k;
              const i64 at = static_cast<i64>(c8) * (j0 + k);
              copy_short(col, c8, z0 + at);
              copy_short(col + c8, c8, y + at);
              copy_short(col + 2 * c8, c8, z2 + at);
            }
          },
          ar);
    }
    for (int l = 0; l < period + VL; ++l) bias_tab[l] = cb[l % c8];
    // Column ranges [q0, q1) with or without the left and right taps, flat over c8 values each.
    auto combine = [&](i64 q0, i64 q1, bool left, bool right) {
      const i64 f0 = c8 * q0, f1 = c8 * q1, off = c8 * d * col_step;
      for (i64 f = f0; f < f1;) {
        const int at = static_cast<int>(f % period);
        const int len = static_cast<int>(std::min<i64>(f1 - f, VL));
        vf v = simd::load_part(y + f, len);
        if (left) v = simd::add(v, simd::load_part(z0 + f - off, len));
        if (right) v = simd::add(v, simd::load_part(z2 + f + off, len));
        v = simd::add(v, simd::load_part(bias_tab + at, len));
        simd::store_part(y + f, v, len);
        f += len;
      }
    };
    if (along_w) {
      for (int w = 0; w < W; ++w)
        combine(static_cast<i64>(w) * H, static_cast<i64>(w + 1) * H, w - d >= 0, w + d < W);
    } else {
      for (int w = 0; w < W; ++w) {
        const i64 base = static_cast<i64>(w) * H;
        const int a0 = std::min(d, H), b0 = std::max(a0, H - d);
        combine(base, base + a0, false, d < H);
        combine(base + a0, base + b0, true, true);
        combine(base + b0, base + H, b0 >= d, false);
      }
    }

    // First normalisation (with GELU): statistics per sequence, then one flat pass.
    const float* n1w = m.dconv_norm1_weight[coder][layer][j].data();
    const float* n1b = m.dconv_norm1_bias[coder][layer][j].data();
    if (along_w) {
      const int fl = c8 * H;
#ifdef STEMNET_REFERENCE_STATS
      std::vector<float> set(static_cast<std::size_t>(per_seq * c8));
      for (int h = 0; h < H; ++h) {
        std::size_t k = 0;
        for (int w = 0; w < W; ++w)
          for (int o = 0; o < c8; ++o) set[k++] = y[static_cast<i64>(fl) * w + c8 * h + o];
        const moments mo = reference_moments(set.data(), static_cast<i64>(set.size()), eps);
        mean[h] = mo.mean;
        rr[h] = mo.r;
      }
#else
      for (int l = 0; l < fl; ++l) {
        lane1[l] = 0;
        lane2[l] = 0;
        lshift[l] = y[c8 * (l / c8)];
      }
      for (int w = 0; w < W; ++w) {
        const float* p = y + static_cast<i64>(fl) * w;
        int l = 0;
        for (; l + VL <= fl; l += VL) {
          const vf v = simd::load(p + l);
          for (int h2 = 0; h2 < 2; ++h2) {
            const int o = l + h2 * (VL / 2);
            const simd::vd dv =
                simd::dsub(h2 == 0 ? simd::lo_half(v) : simd::hi_half(v), simd::dload(lshift + o));
            simd::dstore(lane1 + o, simd::dadd(simd::dload(lane1 + o), dv));
            simd::dstore(lane2 + o, simd::dfmadd(dv, dv, simd::dload(lane2 + o)));
          }
        }
        for (; l < fl; ++l) {
          const double dv = static_cast<double>(p[l]) - lshift[l];
          lane1[l] += dv;
          lane2[l] += dv * dv;
        }
      }
      for (int h = 0; h < H; ++h) {
        double s1 = 0, s2 = 0;
        for (int o = 0; o < c8; ++o) {
          s1 += lane1[c8 * h + o];
          s2 += lane2[c8 * h + o];
        }
        const moments mo = finish(lshift[c8 * h], s1, s2, per_seq * c8, eps);
        mean[h] = mo.mean;
        rr[h] = mo.r;
      }
#endif
      for (int l = 0; l < period; ++l) {
        const int hh = (l / c8) % H;
        lt.mean[l] = mean[hh];
        lt.r[l] = rr[hh];
        lt.w[l] = n1w[l % c8];
        lt.b[l] = n1b[l % c8];
      }
      for (int w = 0; w < W; ++w) apply_lanes(y + static_cast<i64>(fl) * w, fl, lt);
    } else {
      for (int w = 0; w < W; ++w) {
        float* p = y + static_cast<i64>(c8) * H * w;
        set_sums s;
        s.add(p, static_cast<i64>(c8) * H);
        const moments mo = finish(s, eps);
        for (int l = 0; l < period; ++l) {
          lt.mean[l] = mo.mean;
          lt.r[l] = mo.r;
          lt.w[l] = n1w[l % c8];
          lt.b[l] = n1b[l % c8];
        }
        apply_lanes(p, static_cast<i64>(c8) * H, lt);
      }
    }

    // Expansion to 2C: e = W y + b is never stored. Its statistics per sequence follow from the
    // sums of y and of its outer products (the mean of e is W mean(y) + b; its squared
    // deviations are the per-channel quadratic forms of W with y's scatter matrix plus the
    // spread of the per-channel means), so e is formed once, where it is normalised, gated,
    // scaled and added to x.
    const float* ew = m.dconv_expand_weight[coder][layer][j].data();  // (2C, c8)
    const float* eb = m.dconv_expand_bias[coder][layer][j].data();
    expand_moments(ar, y, c8, C2, H, W, along_w, ew, eb, eps, mean, rr);
    gemm::packed_a expand;
    gemm::pack(expand, ar, C2, c8, ew, 1, C2);
    const int len[1] = {c8};
    auto ycols = [&](i64 j0, int n, const float** ptrs, int) {
      for (int k = 0; k < n; ++k) ptrs[k] = y + static_cast<i64>(c8) * (j0 + k);
    };
    const float* n2w = m.dconv_norm2_weight[coder][layer][j].data();
    const float* n2b = m.dconv_norm2_bias[coder][layer][j].data();
    const float* scale = m.dconv_scale[coder][layer][j].data();
    gemm::run(
        expand, len, 1, P, ycols,
        [&](i64 j0, int n, float* c, int ldc) {
          i64 h = j0 % H, w = j0 / H;
          for (int k = 0; k < n; ++k) {
            const i64 q = j0 + k;
            const int s = static_cast<int>(along_w ? h : w);
            // Normalise the value and gate halves of the column, gate, scale, add to x.
            const float* cc = c + static_cast<i64>(ldc) * k;
            const vf mu = simd::set1(mean[s]), rv = simd::set1(rr[s]);
            auto norm = [&](int i) {
              const vf t = simd::mul(simd::sub(biased(cc, eb, i), mu), rv);
              return simd::fmadd(t, simd::load(n2w + i), simd::load(n2b + i));
            };
            float* xo = x + static_cast<i64>(C) * q;
            for (int i = 0; i < C; i += VL) {
              const vf gated = simd::mul(norm(i), simd::sigmoid(norm(C + i)));
              simd::store(xo + i, simd::fmadd(gated, simd::load(scale + i), simd::load(xo + i)));
            }
            if (++h == H) {
              h = 0;
              ++w;
            }
          }
        },
        ar);
  }
}

void freq_encoder(scratch_arena& ar, const demucs_model& m, int i, const tensor3& in, tensor3& out,
                  const float* emb) {
  arena_scope scope(ar);
  const int cin = static_cast<int>(in.dimension(0));
  const int F = static_cast<int>(in.dimension(1));
  const int T = static_cast<int>(in.dimension(2));
  const int cout = static_cast<int>(m.encoder_conv_weight[i].dimension(0));
  const int F2 = conv_out_len(F, 2, 8, 4, 1);
  float* y = ar.floats(static_cast<std::size_t>(cout) * F2 * T);
  conv_fwd(ar, in.data(), F, T, {cin, cout, 8, 1, 4, 1, 2, 0, 1, 1},
           m.encoder_conv_weight[i].data(), m.encoder_conv_bias[i].data(), epilogue::gelu, y);
  dconv(ar, m, y, cout, F2, T, true, 0, i);
  out.resize(cout, F2, T);
  conv_fwd(ar, y, F2, T, {cout, 2 * cout, 1, 1, 1, 1, 0, 0, 1, 1},
           m.encoder_rewrite_weight[i].data(), m.encoder_rewrite_bias[i].data(), epilogue::glu,
           out.data(), emb);
}

void time_encoder(scratch_arena& ar, const demucs_model& m, int i, const tensor3& in,
                  tensor3& out) {
  arena_scope scope(ar);
  const int cin = static_cast<int>(in.dimension(1));
  const int L = static_cast<int>(in.dimension(2));
  const int cout = static_cast<int>(m.tencoder_conv_weight[i].dimension(0));
  const int L2 = conv_out_len(L, 2, 8, 4, 1);
  float* y = ar.floats(static_cast<std::size_t>(cout) * L2);
  conv_fwd(ar, in.data(), L, 1, {cin, cout, 8, 1, 4, 1, 2, 0, 1, 1},
           m.tencoder_conv_weight[i].data(), m.tencoder_conv_bias[i].data(), epilogue::gelu, y);
  dconv(ar, m, y, cout, L2, 1, false, 2, i);
  out.resize(1, cout, L2);
  conv_fwd(ar, y, L2, 1, {cout, 2 * cout, 1, 1, 1, 1, 0, 0, 1, 1},
           m.tencoder_rewrite_weight[i].data(), m.tencoder_rewrite_bias[i].data(), epilogue::glu,
           out.data());
}

namespace {

// in + skip, into the skip's own storage when the caller allows it.
const float* decoder_input(scratch_arena& ar, const tensor3& in, const tensor3& skip,
                           bool skip_scratch) {
  const i64 n = in.size();
  float* sum =
      skip_scratch ? const_cast<float*>(skip.data()) : ar.floats(static_cast<std::size_t>(n));
  const float* a = in.data();
  const float* b = skip.data();
  i64 k = 0;
  for (; k + VL <= n; k += VL)
    simd::store(sum + k, simd::add(simd::load(a + k), simd::load(b + k)));
  if (k < n) {
    const int r = static_cast<int>(n - k);
    simd::store_part(sum + k, simd::add(simd::load_part(a + k, r), simd::load_part(b + k, r)), r);
  }
  return sum;
}

}  // namespace

void freq_decoder(scratch_arena& ar, const demucs_model& m, int i, const tensor3& in, tensor3& out,
                  const tensor3& skip, bool skip_scratch) {
  arena_scope scope(ar);
  const int C = static_cast<int>(in.dimension(0));
  const int F = static_cast<int>(in.dimension(1));
  const int T = static_cast<int>(in.dimension(2));
  const float* sum = decoder_input(ar, in, skip, skip_scratch);
  float* y = ar.floats(static_cast<std::size_t>(in.size()));
  conv_fwd(ar, sum, F, T, {C, 2 * C, 3, 3, 1, 1, 1, 1, 1, 1}, m.decoder_rewrite_weight[i].data(),
           m.decoder_rewrite_bias[i].data(), epilogue::glu, y);
  dconv(ar, m, y, C, F, T, true, 1, 3 - i);
  const int cout = static_cast<int>(m.decoder_conv_tr_weight[i].dimension(1));
  out.resize(cout, 4 * F, T);
  conv_tr(ar, y, C, F, T, cout, 8, 4, m.decoder_conv_tr_weight[i].data(),
          m.decoder_conv_tr_bias[i].data(), i < 3, 2, 4 * F, out.data());
}

void time_decoder(scratch_arena& ar, const demucs_model& m, int i, const tensor3& in, tensor3& out,
                  const tensor3& skip, int out_len, bool skip_scratch) {
  arena_scope scope(ar);
  const int C = static_cast<int>(in.dimension(1));
  const int L = static_cast<int>(in.dimension(2));
  const float* sum = decoder_input(ar, in, skip, skip_scratch);
  float* y = ar.floats(static_cast<std::size_t>(in.size()));
  conv_fwd(ar, sum, L, 1, {C, 2 * C, 3, 1, 1, 1, 1, 0, 1, 1}, m.tdecoder_rewrite_weight[i].data(),
           m.tdecoder_rewrite_bias[i].data(), epilogue::glu, y);
  dconv(ar, m, y, C, L, 1, false, 3, 3 - i);
  const int cout = static_cast<int>(m.tdecoder_conv_tr_weight[i].dimension(1));
  out.resize(1, cout, out_len);
  conv_tr(ar, y, C, L, 1, cout, 8, 4, m.tdecoder_conv_tr_weight[i].data(),
          m.tdecoder_conv_tr_bias[i].data(), i < 3, 2, out_len, out.data());
}

void apply_dconv(const demucs_model& m, tensor3& x, int branch, int stage, int layer) {
  scratch_arena ar;
  const int N = static_cast<int>(x.dimension(0));
  const int C = static_cast<int>(x.dimension(1));
  const int T = static_cast<int>(x.dimension(2));
  const int coder = 2 * branch + stage;
  if (N == 1) {
    dconv(ar, m, x.data(), C, T, 1, false, coder, layer);
    return;
  }
  // (N, C, T) -> (C, N, T): sequences on the height axis, the branch along the width.
  Eigen::array<Eigen::Index, 3> to_cf{1, 0, 2};
  tensor3 cf = x.shuffle(to_cf);
  dconv(ar, m, cf.data(), C, N, T, true, coder, layer);
  x = cf.shuffle(to_cf);
}

void apply_freq_encoder(const demucs_model& m, int i, const tensor3& in, tensor3& out) {
  scratch_arena ar;
  freq_encoder(ar, m, i, in, out, nullptr);
}

void apply_time_encoder(const demucs_model& m, int i, const tensor3& in, tensor3& out) {
  scratch_arena ar;
  time_encoder(ar, m, i, in, out);
}

void apply_freq_decoder(const demucs_model& m, int i, const tensor3& in, tensor3& out,
                        const tensor3& skip) {
  scratch_arena ar;
  freq_decoder(ar, m, i, in, out, skip, false);
}

void apply_time_decoder(const demucs_model& m, int i, const tensor3& in, tensor3& out,
                        const tensor3& skip, int out_len) {
  scratch_arena ar;
  time_decoder(ar, m, i, in, out, skip, out_len, false);
}

}  // namespace stemnet::STEMNET_NS
