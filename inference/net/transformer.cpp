#include <sstream>
#include <stdexcept>

#include "inference/net/impl.h"

namespace stemnet::STEMNET_NS {

namespace {

using Eigen::Index;

// Per-token normalisation over the C channels of every column.
void layer_norm_cols(const matrix& in, const tensor1& w, const tensor1& b, float eps, matrix& out) {
  const Index C = in.rows();
  out.resize(C, in.cols());
  Eigen::Map<const Eigen::ArrayXf> wv(w.data(), C);
  Eigen::Map<const Eigen::ArrayXf> bv(b.data(), C);
  for (Index t = 0; t < in.cols(); ++t) {
    auto col = in.col(t).array();
    const float mean = col.sum() / static_cast<float>(C);
    const float sq = (col - mean).square().sum();
    const float r = 1.f / std::sqrt(sq / static_cast<float>(C - 1) + eps);
    out.col(t).array() = (col - mean) * r * wv + bv;
  }
}

// One group over all C x T values of q, per-channel affine.
void group_norm_all(matrix& q, const tensor1& w, const tensor1& b, float eps) {
  const Index n = q.size();
  auto a = q.array();
  const float mean = a.sum() / static_cast<float>(n);
  const float sq = (a - mean).square().sum();
  const float r = 1.f / std::sqrt(sq / static_cast<float>(n - 1) + eps);
  Eigen::Map<const Eigen::ArrayXf> wv(w.data(), q.rows());
  Eigen::Map<const Eigen::ArrayXf> bv(b.data(), q.rows());
  q.array() = (((a - mean) * r).colwise() * wv).colwise() + bv;
}

}  // namespace

void encoder_layer(matrix& q, const matrix* kv, const layer_weights& w, int heads, float eps,
                   bool self) {
  const Index C = q.rows();
  const Index Tq = q.cols();
  matrix xq;
  layer_norm_cols(q, w.norm1_w, w.norm1_b, eps, xq);
  matrix xkv_store;
  const matrix* xkv = &xq;
  if (!self) {
    layer_norm_cols(*kv, w.norm2_w, w.norm2_b, eps, xkv_store);
    xkv = &xkv_store;
  }
  const Index Tk = xkv->cols();
  matrix Q(C, Tq);
  Q.noalias() = w.in_proj_w.topRows(C) * xq;
  Q.colwise() += w.in_proj_b.head(C);
  matrix KV(2 * C, Tk);
  KV.noalias() = w.in_proj_w.bottomRows(2 * C) * (*xkv);
  KV.colwise() += w.in_proj_b.tail(2 * C);

  const Index hd = C / heads;
  const float inv_s = 1.f / std::sqrt(static_cast<float>(hd));
  matrix O(C, Tq);
  matrix S(Tk, Tq);
  for (int h = 0; h < heads; ++h) {
    S.noalias() = KV.middleRows(h * hd, hd).transpose() * Q.middleRows(h * hd, hd);
    for (Index t = 0; t < Tq; ++t) {
      auto col = S.col(t).array();
      col *= inv_s;
      const float mx = col.maxCoeff();
      col = (col - mx).exp();
      col *= 1.f / col.sum();
    }
    O.middleRows(h * hd, hd).noalias() = KV.middleRows(C + h * hd, hd) * S;
  }
  S.resize(0, 0);
  matrix A(C, Tq);
  A.noalias() = w.out_proj_w * O;
  A.colwise() += w.out_proj_b;
  q.array() += A.array().colwise() * w.gamma_1.array();

  layer_norm_cols(q, w.norm3_w, w.norm3_b, eps, xq);
  matrix F(w.linear1_w.rows(), Tq);
  F.noalias() = w.linear1_w * xq;
  F.colwise() += w.linear1_b;
  gelu_inplace(F.data(), F.size());
  A.noalias() = w.linear2_w * F;
  A.colwise() += w.linear2_b;
  q.array() += A.array().colwise() * w.gamma_2.array();

  group_norm_all(q, w.norm_out_w, w.norm_out_b, eps);
}

void common_encoder_layer(tensor3& q, const tensor3& kv, const layer_weights& w, int heads,
                          float eps, bool self) {
  const Index Tq = q.dimension(1);
  const Index C = q.dimension(2);
  // (1, T, C) with the token fastest -> channel-major C x T and back.
  matrix qm = Eigen::Map<const matrix>(q.data(), Tq, C).transpose();
  matrix kvm;
  if (!self) kvm = Eigen::Map<const matrix>(kv.data(), kv.dimension(1), C).transpose();
  encoder_layer(qm, self ? nullptr : &kvm, w, heads, eps, self);
  Eigen::Map<matrix>(q.data(), Tq, C) = qm.transpose();
}

namespace {

layer_weights self_weights(const crosstransformer_base& ct, int e) {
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

void crosstransformer(const demucs_model& m, tensor3& x, tensor3& xt, const progress_fn& progress,
                      float start, float share) {
  const crosstransformer_base& ct = *m.crosstransformer;
  auto report = [&](int k, const char* text) {
    progress(start + (static_cast<float>(k) * share) * 0.03846154f, text);
  };
  report(8, "Applying crosstransformer");

  const int C = static_cast<int>(x.dimension(0));
  const int Fr = static_cast<int>(x.dimension(1));
  const int T1 = static_cast<int>(x.dimension(2));
  if (C % 4 != 0) {
    throw std::invalid_argument("Cannot use sin/cos positional encoding with odd dimension");
  }
  const Index N = static_cast<Index>(Fr) * T1;
  // Tokens n = t * Fr + f: the (C, Fr, T1) memory is already C x N, channel-major.
  matrix xs;
  layer_norm_cols(Eigen::Map<const matrix>(x.data(), C, N), ct.norm_in_weight, ct.norm_in_bias,
                  1e-5f, xs);
  {
    const int half = C / 2;
    const int quarter = C / 4;
    std::vector<float> div(static_cast<std::size_t>(quarter));
    for (int k = 0; k < quarter; ++k) {
      div[k] = std::exp(static_cast<float>(2 * k) * (-9.2103405f / static_cast<float>(half)));
    }
    for (int t = 0; t < T1; ++t) {
      for (int f = 0; f < Fr; ++f) {
        float* col = xs.data() + static_cast<Index>(C) * (f + static_cast<Index>(Fr) * t);
        for (int k = 0; k < quarter; ++k) {
          const float aw = static_cast<float>(t) * div[k];
          const float ah = static_cast<float>(f) * div[k];
          col[2 * k] += std::sin(aw);
          col[2 * k + 1] += std::cos(aw);
          col[half + 2 * k] += std::sin(ah);
          col[half + 2 * k + 1] += std::cos(ah);
        }
      }
    }
  }
  report(8, "Freq (crosstransformer): norm + pos_embed");

  const int Ct = static_cast<int>(xt.dimension(1));
  const int T2 = static_cast<int>(xt.dimension(2));
  matrix xts;
  layer_norm_cols(Eigen::Map<const matrix>(xt.data(), Ct, T2), ct.norm_in_t_weight,
                  ct.norm_in_t_bias, 1e-5f, xts);
  {
    const int half = Ct / 2;
    std::vector<float> denom(static_cast<std::size_t>(half));
    for (int k = 0; k < half; ++k) {
      const float e = static_cast<float>(k) / static_cast<float>(half - 1);
      denom[k] = std::pow(10000.f, e);
    }
    for (int t = 0; t < T2; ++t) {
      float* col = xts.data() + static_cast<Index>(Ct) * t;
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
  encoder_layer(xs, nullptr, self_weights(ct, 0), H, eps, true);
  report(9, "Freq (crosstransformer): layer 0");
  encoder_layer(xts, nullptr, self_weights(ct, 3), H, eps, true);
  report(10, "Time (crosstransformer): layer 0");
  matrix before = xs;
  encoder_layer(xs, &xts, cross_weights(ct, 0), H, eps, false);
  report(11, "Freq (crosstransformer): layer 1");
  encoder_layer(xts, &before, cross_weights(ct, 2), H, eps, false);
  report(12, "Time (crosstransformer): layer 1");
  encoder_layer(xs, nullptr, self_weights(ct, 1), H, eps, true);
  report(13, "Freq (crosstransformer): layer 2");
  encoder_layer(xts, nullptr, self_weights(ct, 4), H, eps, true);
  report(14, "Time (crosstransformer): layer 2");
  before = xs;
  encoder_layer(xs, &xts, cross_weights(ct, 1), H, eps, false);
  report(15, "Freq (crosstransformer): layer 3");
  encoder_layer(xts, &before, cross_weights(ct, 3), H, eps, false);
  report(16, "Time (crosstransformer): layer 3");
  encoder_layer(xs, nullptr, self_weights(ct, 2), H, eps, true);
  report(17, "Freq (crosstransformer): layer 4");
  encoder_layer(xts, nullptr, self_weights(ct, 5), H, eps, true);
  report(18, "Time (crosstransformer): layer 4");

  // (1, C, N) and (1, C, T2): channel c of token n at c + C*n, the layout the tokens have.
  tensor3 xo(1, C, N);
  Eigen::Map<matrix>(xo.data(), C, N) = xs;
  x = std::move(xo);
  tensor3 xto(1, Ct, T2);
  Eigen::Map<matrix>(xto.data(), Ct, T2) = xts;
  xt = std::move(xto);
}

}  // namespace stemnet::STEMNET_NS
