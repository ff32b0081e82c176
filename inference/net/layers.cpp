#include <algorithm>
#include <new>

#include "inference/net/impl.h"

namespace stemnet::STEMNET_NS {

using simd::vf;
using simd::VL;

namespace {

// Sequences of a (C, H, W) tensor whose branch runs along W are its H rows, else its W columns.
struct sequences {
  int H;
  bool along_w;
  int count(int W) const { return along_w ? H : W; }
  int of(i64 q) const { return along_w ? static_cast<int>(q % H) : static_cast<int>(q / H); }
};

// Per-channel normalisation (and GELU) of one column of m values with its set's mean and r.
void normalise_column(const float* c, const float* bias, int m, float mean, float r, const float* w,
                      const float* b, float* out, bool gelu) {
  const vf mu = simd::set1(mean), rv = simd::set1(r);
  auto f = [&](vf v, vf wv, vf bv) {
    const vf t = simd::fmadd(simd::mul(simd::sub(v, mu), rv), wv, bv);
    return gelu ? simd::gelu(t) : t;
  };
  int i = 0;
  for (; i + VL <= m; i += VL) {
    vf v = simd::load(c + i);
    if (bias) v = simd::add(v, simd::load(bias + i));
    simd::store(out + i, f(v, simd::load(w + i), simd::load(b + i)));
  }
  if (i < m) {
    const int k = m - i;
    vf v = simd::load_part(c + i, k);
    if (bias) v = simd::add(v, simd::load_part(bias + i, k));
    simd::store_part(out + i, f(v, simd::load_part(w + i, k), simd::load_part(b + i, k)), k);
  }
}

// Column of 2C values (expansion result plus bias) into a temporary: e = c + bias.
void add_bias(const float* c, const float* bias, int m, float* out) {
  int i = 0;
  for (; i + VL <= m; i += VL)
    simd::store(out + i, simd::add(simd::load(c + i), simd::load(bias + i)));
  if (i < m) {
    const int k = m - i;
    simd::store_part(out + i, simd::add(simd::load_part(c + i, k), simd::load_part(bias + i, k)),
                     k);
  }
}

}  // namespace

void dconv(scratch_arena& ar, const demucs_model& m, float* x, int C, int H, int W, bool along_w,
           int coder, int layer) {
  arena_scope scope(ar);
  const int c8 = C / 8;
  const int C2 = 2 * C;
  const i64 positions = static_cast<i64>(H) * W;
  const sequences seq{H, along_w};
  const int nseq = seq.count(W);
  const i64 per_seq = positions / nseq;
  float* y = ar.floats(static_cast<std::size_t>(c8) * positions);
  seq_acc* acc = ar.take<seq_acc>(static_cast<std::size_t>(nseq));
  double* mean_d = ar.take<double>(static_cast<std::size_t>(nseq));
  float* mean = ar.floats(static_cast<std::size_t>(nseq));
  float* rr = ar.floats(static_cast<std::size_t>(nseq));
  float* e = ar.floats(static_cast<std::size_t>(C2));
  auto reset = [&] {
    for (int s = 0; s < nseq; ++s) new (&acc[s]) seq_acc{};
  };
  // Mean and 1/sqrt(var + eps) of every sequence's set of n values from the two sums.
  auto finish_mean = [&](i64 n) {
    for (int s = 0; s < nseq; ++s) {
      mean_d[s] = acc[s].total() / static_cast<double>(n);
      mean[s] = static_cast<float>(mean_d[s]);
    }
  };
  auto finish_r = [&](i64 n) {
    for (int s = 0; s < nseq; ++s) {
      const double var = acc[s].total() / static_cast<double>(n - 1);
      rr[s] = static_cast<float>(1.0 / std::sqrt(var + static_cast<double>(1e-5f)));
    }
  };

  gemm::packed_a expand;
  for (int j = 0; j < 2; ++j) {
    arena_scope sub(ar);
    const int d = j == 0 ? 1 : 2;
    const conv_geom g = along_w ? conv_geom{C, c8, 1, 3, 1, 1, 0, d, 1, d}
                                : conv_geom{C, c8, 3, 1, 1, 1, d, 0, d, 1};
    const float* cb = m.dconv_compress_bias[coder][layer][j].data();
    // Compression, with each sequence's sum gathered as its columns are finished.
    reset();
    {
      arena_scope conv_scope(ar);
      const conv_plan p = plan_conv(ar, x, H, W, g);
      gemm::packed_a a;
      pack_conv_weights(a, ar, m.dconv_compress_weight[coder][layer][j].data(), c8, 3 * C);
      gemm::run(
          a, p.len, p.groups, positions,
          [&](i64 j0, int n, const float** ptrs, int st) { p.cols(j0, n, ptrs, st); },
          [&](i64 j0, int n, const float* c, int ldc) {
            for (int k = 0; k < n; ++k) {
              float* o = y + static_cast<i64>(c8) * (j0 + k);
              add_bias(c + static_cast<i64>(ldc) * k, cb, c8, o);
              acc[seq.of(j0 + k)].add_run(o, c8);
            }
          },
          ar);
    }
    const i64 n1 = per_seq * c8;
    finish_mean(n1);
    reset();
    for (i64 q = 0; q < positions; ++q)
      acc[seq.of(q)].add_sqdev_run(y + static_cast<i64>(c8) * q, c8, mean_d[seq.of(q)]);
    finish_r(n1);
    const float* n1w = m.dconv_norm1_weight[coder][layer][j].data();
    const float* n1b = m.dconv_norm1_bias[coder][layer][j].data();
    for (i64 q = 0; q < positions; ++q) {
      float* col = y + static_cast<i64>(c8) * q;
      const int s = seq.of(q);
      normalise_column(col, nullptr, c8, mean[s], rr[s], n1w, n1b, col, true);
    }

    // Expansion to 2C: its result is never stored. The product is formed three times (sum,
    // squared deviations, then normalise, gate, scale and add to x), which costs less than
    // writing and reading back a tensor 16 times the size of y.
    gemm::pack(expand, ar, C2, c8, m.dconv_expand_weight[coder][layer][j].data(), 1, C2);
    const float* eb = m.dconv_expand_bias[coder][layer][j].data();
    const int len[1] = {c8};
    auto ycols = [&](i64 j0, int n, const float** ptrs, int) {
      for (int k = 0; k < n; ++k) ptrs[k] = y + static_cast<i64>(c8) * (j0 + k);
    };
    const i64 n2 = per_seq * C2;
    reset();
    gemm::run(
        expand, len, 1, positions, ycols,
        [&](i64 j0, int n, const float* c, int ldc) {
          for (int k = 0; k < n; ++k) {
            add_bias(c + static_cast<i64>(ldc) * k, eb, C2, e);
            acc[seq.of(j0 + k)].add_run(e, C2);
          }
        },
        ar);
    finish_mean(n2);
    reset();
    gemm::run(
        expand, len, 1, positions, ycols,
        [&](i64 j0, int n, const float* c, int ldc) {
          for (int k = 0; k < n; ++k) {
            const int s = seq.of(j0 + k);
            add_bias(c + static_cast<i64>(ldc) * k, eb, C2, e);
            acc[s].add_sqdev_run(e, C2, mean_d[s]);
          }
        },
        ar);
    finish_r(n2);
    const float* n2w = m.dconv_norm2_weight[coder][layer][j].data();
    const float* n2b = m.dconv_norm2_bias[coder][layer][j].data();
    const float* scale = m.dconv_scale[coder][layer][j].data();
    gemm::run(
        expand, len, 1, positions, ycols,
        [&](i64 j0, int n, const float* c, int ldc) {
          for (int k = 0; k < n; ++k) {
            const i64 q = j0 + k;
            const int s = seq.of(q);
            normalise_column(c + static_cast<i64>(ldc) * k, eb, C2, mean[s], rr[s], n2w, n2b, e,
                             false);
            float* xo = x + static_cast<i64>(C) * q;
            int i = 0;
            for (; i + VL <= C; i += VL) {
              const vf gated = simd::mul(simd::load(e + i), simd::sigmoid(simd::load(e + C + i)));
              simd::store(xo + i, simd::fmadd(gated, simd::load(scale + i), simd::load(xo + i)));
            }
            if (i < C) {
              const int r = C - i;
              const vf gated = simd::mul(simd::load_part(e + i, r),
                                         simd::sigmoid(simd::load_part(e + C + i, r)));
              simd::store_part(
                  xo + i,
                  simd::fmadd(gated, simd::load_part(scale + i, r), simd::load_part(xo + i, r)), r);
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
