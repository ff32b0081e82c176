#include <vector>

#include "inference/net/impl.h"

namespace stemnet::STEMNET_NS {

namespace {

using Eigen::Index;

conv_geom along(bool along_w, int cin, int cout, int k, int s, int p, int d) {
  if (along_w) return {cin, cout, 1, k, 1, s, 0, p, 1, d};
  return {cin, cout, k, 1, s, 1, p, 0, d, 1};
}

}  // namespace

void dconv_cf(const demucs_model& m, float* x, int C, int H, int W, bool along_w, int coder,
              int layer) {
  const int c8 = C / 8;
  const Index positions = static_cast<Index>(H) * W;
  buffer y(static_cast<std::size_t>(c8) * positions);
  buffer e(static_cast<std::size_t>(2 * C) * positions);
  for (int j = 0; j < 2; ++j) {
    const int d = j == 0 ? 1 : 2;
    conv_fwd(x, H, W, along(along_w, C, c8, 3, 1, d, d),
             m.dconv_compress_weight[coder][layer][j].data(),
             m.dconv_compress_bias[coder][layer][j].data(), epilogue::none, y.data());
    // Statistics per sequence: per frequency bin when the branch runs along the frames.
    norm_cf(y.data(), c8, H, W, !along_w, m.dconv_norm1_weight[coder][layer][j].data(),
            m.dconv_norm1_bias[coder][layer][j].data(), 1e-5f, true);
    conv_fwd(y.data(), H, W, {c8, 2 * C, 1, 1, 1, 1, 0, 0, 1, 1},
             m.dconv_expand_weight[coder][layer][j].data(),
             m.dconv_expand_bias[coder][layer][j].data(), epilogue::none, e.data());
    norm_cf(e.data(), 2 * C, H, W, !along_w, m.dconv_norm2_weight[coder][layer][j].data(),
            m.dconv_norm2_bias[coder][layer][j].data(), 1e-5f, false);
    // Gate, scale per channel and add to the residual, block by block.
    Eigen::Map<const vector> scale(m.dconv_scale[coder][layer][j].data(), C);
    std::vector<float> zero(static_cast<std::size_t>(2 * C), 0.f);
    std::vector<float> gated(static_cast<std::size_t>(C));
    Eigen::Map<Eigen::ArrayXf> gv(gated.data(), C);
    for (Index q = 0; q < positions; ++q) {
      glu_column(e.data() + static_cast<Index>(2 * C) * q, zero.data(), C, gated.data());
      Eigen::Map<Eigen::ArrayXf>(x + static_cast<Index>(C) * q, C) += gv * scale.array();
    }
  }
}

void freq_encoder(const demucs_model& m, int i, const tensor3& in, tensor3& out) {
  const int cin = static_cast<int>(in.dimension(0));
  const int F = static_cast<int>(in.dimension(1));
  const int T = static_cast<int>(in.dimension(2));
  const int cout = static_cast<int>(m.encoder_conv_weight[i].dimension(0));
  const int F2 = conv_out_len(F, 2, 8, 4, 1);
  buffer y(static_cast<std::size_t>(cout) * F2 * T);
  conv_fwd(in.data(), F, T, {cin, cout, 8, 1, 4, 1, 2, 0, 1, 1}, m.encoder_conv_weight[i].data(),
           m.encoder_conv_bias[i].data(), epilogue::gelu, y.data());
  dconv_cf(m, y.data(), cout, F2, T, true, 0, i);
  tensor3 result(cout, F2, T);
  conv_fwd(y.data(), F2, T, {cout, 2 * cout, 1, 1, 1, 1, 0, 0, 1, 1},
           m.encoder_rewrite_weight[i].data(), m.encoder_rewrite_bias[i].data(), epilogue::glu,
           result.data());
  out = std::move(result);
}

void time_encoder(const demucs_model& m, int i, const tensor3& in, tensor3& out) {
  const int cin = static_cast<int>(in.dimension(1));
  const int L = static_cast<int>(in.dimension(2));
  const int cout = static_cast<int>(m.tencoder_conv_weight[i].dimension(0));
  const int L2 = conv_out_len(L, 2, 8, 4, 1);
  buffer y(static_cast<std::size_t>(cout) * L2);
  conv_fwd(in.data(), L, 1, {cin, cout, 8, 1, 4, 1, 2, 0, 1, 1}, m.tencoder_conv_weight[i].data(),
           m.tencoder_conv_bias[i].data(), epilogue::gelu, y.data());
  dconv_cf(m, y.data(), cout, L2, 1, false, 2, i);
  tensor3 result(1, cout, L2);
  conv_fwd(y.data(), L2, 1, {cout, 2 * cout, 1, 1, 1, 1, 0, 0, 1, 1},
           m.tencoder_rewrite_weight[i].data(), m.tencoder_rewrite_bias[i].data(), epilogue::glu,
           result.data());
  out = std::move(result);
}

void freq_decoder(const demucs_model& m, int i, const tensor3& in, tensor3& out,
                  const tensor3& skip) {
  const int C = static_cast<int>(in.dimension(0));
  const int F = static_cast<int>(in.dimension(1));
  const int T = static_cast<int>(in.dimension(2));
  const Index n = in.size();
  buffer sum(static_cast<std::size_t>(n));
  Eigen::Map<Eigen::ArrayXf>(sum.data(), n) = Eigen::Map<const Eigen::ArrayXf>(in.data(), n) +
                                              Eigen::Map<const Eigen::ArrayXf>(skip.data(), n);
  buffer y(static_cast<std::size_t>(n));
  conv_fwd(sum.data(), F, T, {C, 2 * C, 3, 3, 1, 1, 1, 1, 1, 1}, m.decoder_rewrite_weight[i].data(),
           m.decoder_rewrite_bias[i].data(), epilogue::glu, y.data());
  dconv_cf(m, y.data(), C, F, T, true, 1, 3 - i);
  const int cout = static_cast<int>(m.decoder_conv_tr_weight[i].dimension(1));
  tensor3 result(cout, 4 * F, T);
  conv_tr_h(y.data(), C, F, T, cout, 8, 4, m.decoder_conv_tr_weight[i].data(),
            m.decoder_conv_tr_bias[i].data(), i < 3, 2, 4 * F, result.data());
  out = std::move(result);
}

void time_decoder(const demucs_model& m, int i, const tensor3& in, tensor3& out,
                  const tensor3& skip, int out_len) {
  const int C = static_cast<int>(in.dimension(1));
  const int L = static_cast<int>(in.dimension(2));
  const Index n = in.size();
  buffer sum(static_cast<std::size_t>(n));
  Eigen::Map<Eigen::ArrayXf>(sum.data(), n) = Eigen::Map<const Eigen::ArrayXf>(in.data(), n) +
                                              Eigen::Map<const Eigen::ArrayXf>(skip.data(), n);
  buffer y(static_cast<std::size_t>(n));
  conv_fwd(sum.data(), L, 1, {C, 2 * C, 3, 1, 1, 1, 1, 0, 1, 1},
           m.tdecoder_rewrite_weight[i].data(), m.tdecoder_rewrite_bias[i].data(), epilogue::glu,
           y.data());
  dconv_cf(m, y.data(), C, L, 1, false, 3, 3 - i);
  const int cout = static_cast<int>(m.tdecoder_conv_tr_weight[i].dimension(1));
  tensor3 result(1, cout, out_len);
  conv_tr_h(y.data(), C, L, 1, cout, 8, 4, m.tdecoder_conv_tr_weight[i].data(),
            m.tdecoder_conv_tr_bias[i].data(), i < 3, 2, out_len, result.data());
  out = std::move(result);
}

void apply_dconv(const demucs_model& m, tensor3& x, int branch, int stage, int layer) {
  const int N = static_cast<int>(x.dimension(0));
  const int C = static_cast<int>(x.dimension(1));
  const int T = static_cast<int>(x.dimension(2));
  const int coder = 2 * branch + stage;
  if (N == 1) {
    dconv_cf(m, x.data(), C, T, 1, false, coder, layer);
    return;
  }
  // (N, C, T) -> (C, N, T): sequences on the height axis, the branch along the width.
  Eigen::array<Index, 3> to_cf{1, 0, 2};
  tensor3 cf = x.shuffle(to_cf);
  dconv_cf(m, cf.data(), C, N, T, true, coder, layer);
  x = cf.shuffle(to_cf);
}

}  // namespace stemnet::STEMNET_NS
