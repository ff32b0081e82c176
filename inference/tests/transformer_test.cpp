// The cross-transformer against a double-precision reference written from its definition:
// token order, positional tables, the layer schedule and every layer step.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inference/net.h"
#include "inference/tests/kernel_sets.h"
#include "inference/tests/oracle.h"

namespace stemnet {
namespace {

using oracle::dt;
using oracle::from;

// Row-major token matrix: T rows (positions) x C columns (channels).
struct tok {
  long T, C;
  std::vector<double> v;
  tok(long t, long c) : T(t), C(c), v(t * c, 0.0) {}
  double& at(long t, long c) { return v[t * C + c]; }
  double at(long t, long c) const { return v[t * C + c]; }
};

// Normalises each token over its own channels, with divisor C - 1, and applies weight and bias per
// channel.
tok ln(const tok& x, const tensor1& w, const tensor1& b, double eps) {
  tok out(x.T, x.C);
  for (long t = 0; t < x.T; ++t) {
    double mu = 0;
    for (long c = 0; c < x.C; ++c) mu += x.at(t, c);
    mu /= x.C;
    double sq = 0;
    for (long c = 0; c < x.C; ++c) sq += (x.at(t, c) - mu) * (x.at(t, c) - mu);
    const double r = 1 / std::sqrt(sq / (x.C - 1) + eps);
    for (long c = 0; c < x.C; ++c) out.at(t, c) = (x.at(t, c) - mu) * r * w(c) + b(c);
  }
  return out;
}

// y = x W[rows r0 .. r0+n)^T + bias
tok linear(const tok& x, const matrix& W, const vector& bias, long r0, long n) {
  // Using a slice of rows lets one packed matrix serve as several projections: with C = 384, r0 =
  // 384 and n = 384 select rows 384 to 767.
  tok out(x.T, n);
  for (long t = 0; t < x.T; ++t)
    for (long o = 0; o < n; ++o) {
      double acc = bias(r0 + o);
      for (long c = 0; c < x.C; ++c) acc += x.at(t, c) * W(r0 + o, c);
      out.at(t, o) = acc;
    }
  return out;
}

// One transformer layer, applied to q in place: attention on normalised tokens, a scaled residual,
// a feed-forward step with another scaled residual, then a closing normalisation. With self set,
// kv is never read and may be null; otherwise it supplies the keys and values.
void layer(tok& q, const tok* kv, const crosstransformer_base& ct, bool self, int e) {
  const auto& n1w = self ? ct.self_norm1_weight[e] : ct.cross_norm1_weight[e];
  const auto& n1b = self ? ct.self_norm1_bias[e] : ct.cross_norm1_bias[e];
  // The norm before the feed-forward step is number 2 in the self layers but number 3 in the cross
  // layers, where number 2 normalises the keys and values.
  const auto& n3w = self ? ct.self_norm2_weight[e] : ct.cross_norm3_weight[e];
  const auto& n3b = self ? ct.self_norm2_bias[e] : ct.cross_norm3_bias[e];
  const matrix& inw = self ? ct.self_attn_in_proj_weight[e] : ct.cross_attn_in_proj_weight[e];
  const vector& inb = self ? ct.self_attn_in_proj_bias[e] : ct.cross_attn_in_proj_bias[e];
  const matrix& ow = self ? ct.self_attn_out_proj_weight[e] : ct.cross_attn_out_proj_weight[e];
  const vector& ob = self ? ct.self_attn_out_proj_bias[e] : ct.cross_attn_out_proj_bias[e];
  const vector& g1 = self ? ct.self_gamma_1_scale[e] : ct.cross_gamma_1_scale[e];
  const vector& g2 = self ? ct.self_gamma_2_scale[e] : ct.cross_gamma_2_scale[e];
  const matrix& l1w = self ? ct.self_linear1_weight[e] : ct.cross_linear1_weight[e];
  const vector& l1b = self ? ct.self_linear1_bias[e] : ct.cross_linear1_bias[e];
  const matrix& l2w = self ? ct.self_linear2_weight[e] : ct.cross_linear2_weight[e];
  const vector& l2b = self ? ct.self_linear2_bias[e] : ct.cross_linear2_bias[e];
  const auto& now = self ? ct.self_norm_out_weight[e] : ct.cross_norm_out_weight[e];
  const auto& nob = self ? ct.self_norm_out_bias[e] : ct.cross_norm_out_bias[e];
  const long C = q.C;
  // Normalised into a copy, so the residual sum below still adds to the unnormalised tokens.
  const tok xq = ln(q, n1w, n1b, 1e-5);
  const tok xkv = self ? xq : ln(*kv, ct.cross_norm2_weight[e], ct.cross_norm2_bias[e], 1e-5);
  // The input projection stacks three C-row blocks, for queries, keys and values in that order.
  const tok Q = linear(xq, inw, inb, 0, C);
  const tok K = linear(xkv, inw, inb, C, C);
  const tok V = linear(xkv, inw, inb, 2 * C, C);
  // C must be a multiple of 8. With C = 384 each head has 48 channels, and head h reads columns 48
  // * h to 48 * h + 47.
  const long H = 8, hd = C / H;
  tok O(q.T, C);
  for (long h = 0; h < H; ++h)
    for (long t = 0; t < q.T; ++t) {
      std::vector<double> s(K.T);
      // Tracks the largest score, which is subtracted before exp. The largest term becomes 1 and
      // nothing overflows, while the ratios stay the same: scores 1000 and 999 give 1 and 0.368,
      // hence weights of 0.731 and 0.269.
      double mx = -1e300;
      for (long k = 0; k < K.T; ++k) {
        double acc = 0;
        for (long d = 0; d < hd; ++d) acc += Q.at(t, h * hd + d) * K.at(k, h * hd + d);
        s[k] = acc / std::sqrt(double(hd));
        mx = std::max(mx, s[k]);
      }
      double sum = 0;
      // Replaces each score by its exponential and adds it up in the same expression; the division
      // by sum follows below.
      for (double& v : s) sum += (v = std::exp(v - mx));
      for (long d = 0; d < hd; ++d) {
        double acc = 0;
        for (long k = 0; k < K.T; ++k) acc += s[k] / sum * V.at(k, h * hd + d);
        O.at(t, h * hd + d) = acc;
      }
    }
  // Mixes the heads' outputs, which until here sit side by side in O.
  const tok A = linear(O, ow, ob, 0, C);
  for (long t = 0; t < q.T; ++t)
    for (long c = 0; c < C; ++c) q.at(t, c) += A.at(t, c) * g1(c);
  // The norm reads q after the attention residual has been added. The row count of l1w sets the
  // hidden width.
  tok F = linear(ln(q, n3w, n3b, 1e-5), l1w, l1b, 0, l1w.rows());
  for (double& v : F.v) v = oracle::gelu(v);
  const tok G = linear(F, l2w, l2b, 0, C);
  for (long t = 0; t < q.T; ++t)
    for (long c = 0; c < C; ++c) q.at(t, c) += G.at(t, c) * g2(c);
  // Unlike ln, this takes a single mean and variance over all tokens and channels together; only
  // weight and bias remain per channel.
  double mu = 0;
  for (double v : q.v) mu += v;
  mu /= q.v.size();
  double sq = 0;
  for (double v : q.v) sq += (v - mu) * (v - mu);
  const double r = 1 / std::sqrt(sq / (q.v.size() - 1) + 1e-5);
  for (long t = 0; t < q.T; ++t)
    for (long c = 0; c < C; ++c) q.at(t, c) = (q.at(t, c) - mu) * r * now(c) + nob(c);
}

// The whole stage: returns (1, C, N) and (1, C, T2) as double tensors.
std::pair<dt, dt> reference(const demucs_model& m, const dt& x, const dt& xt) {
  // Follows the two token sets through the stage: a holds the frequency branch and b the time
  // branch. Both are normalised and given positions, then pass through three self layers with two
  // cross layers between them.
  const crosstransformer_base& ct = *m.crosstransformer;
  const long C = x.d[0], Fr = x.d[1], T1 = x.d[2], T2 = xt.d[2];
  // Frames are the outer index, so a token sits at t * Fr + f. With Fr = 2 and T1 = 3, frame 2 and
  // bin 1 give token 5.
  tok a(Fr * T1, C);
  for (long t = 0; t < T1; ++t)
    for (long f = 0; f < Fr; ++f)
      for (long c = 0; c < C; ++c) a.at(t * Fr + f, c) = x(c, f, t);
  a = ln(a, ct.norm_in_weight, ct.norm_in_bias, 1e-5);
  // The first half of the channels encodes the frame and the second half the bin, as alternating
  // sine and cosine. With C = 384, k = 1 touches channels 2, 3, 194 and 195. This layout needs C
  // to be a multiple of 4.
  const long half = C / 2, quarter = C / 4;
  for (long t = 0; t < T1; ++t)
    for (long f = 0; f < Fr; ++f)
      for (long k = 0; k < quarter; ++k) {
        // Equals 10000^(-2k / half), so the wavelength grows with k.
        const double div = std::exp(2.0 * k * (-std::log(10000.0) / half));
        a.at(t * Fr + f, 2 * k) += std::sin(t * div);
        a.at(t * Fr + f, 2 * k + 1) += std::cos(t * div);
        a.at(t * Fr + f, half + 2 * k) += std::sin(f * div);
        a.at(t * Fr + f, half + 2 * k + 1) += std::cos(f * div);
      }
  tok b(T2, C);
  for (long t = 0; t < T2; ++t)
    for (long c = 0; c < C; ++c) b.at(t, c) = xt(0, c, t);
  b = ln(b, ct.norm_in_t_weight, ct.norm_in_t_bias, 1e-5);
  for (long t = 0; t < T2; ++t)
    for (long k = 0; k < half; ++k) {
      // This table differs from the one above: cosines fill the first half and sines the second,
      // and dividing by half - 1 makes the last exponent exactly 1. Its last channel pair
      // therefore has phase t / 10000.
      const double phase = t / std::pow(10000.0, double(k) / (half - 1));
      b.at(t, k) += std::cos(phase);
      b.at(t, half + k) += std::sin(phase);
    }
  // The self weights 0 to 2 belong to a and 3 to 5 to b. The cross weights are split likewise, 0
  // and 1 for a, 2 and 3 for b.
  layer(a, nullptr, ct, true, 0);
  layer(b, nullptr, ct, true, 3);
  // The next call overwrites a, but b has to attend to a as it was before that cross layer.
  // Passing a itself would give b different keys and values.
  tok before = a;
  layer(a, &b, ct, false, 0);
  layer(b, &before, ct, false, 2);
  layer(a, nullptr, ct, true, 1);
  layer(b, nullptr, ct, true, 4);
  // Taken again, since the self layer has changed a since the first cross step.
  before = a;
  layer(a, &b, ct, false, 1);
  layer(b, &before, ct, false, 3);
  layer(a, nullptr, ct, true, 2);
  layer(b, nullptr, ct, true, 5);
  // The frequency tokens stay in one axis of length Fr * T1, in the order t * Fr + f, and are not
  // unfolded into bins and frames.
  dt xo(1, C, Fr * T1), xto(1, C, T2);
  for (long n = 0; n < Fr * T1; ++n)
    for (long c = 0; c < C; ++c) xo(0, c, n) = a.at(n, c);
  for (long t = 0; t < T2; ++t)
    for (long c = 0; c < C; ++c) xto(0, c, t) = b.at(t, c);
  return {xo, xto};
}

class CrossTransformer : public testing_sets::on_each_kernel_set {};
STEMNET_ON_EACH_KERNEL_SET(CrossTransformer);

TEST_P(CrossTransformer, MatchesDefinitionForBothModels) {
  for (bool four : {false, true}) {
    SCOPED_TRACE(four ? "4 sources" : "6 sources");
    demucs_model m;
    oracle::randomise(m, four, four ? 17 : 19);
    const int C = four ? 512 : 384;
    oracle::rng r(20);
    // Six frequency tokens against four time tokens, so a mix-up of the two lengths shows in the
    // shapes.
    tensor3 x(C, 2, 3), xt(1, C, 4);
    r.fill(x);
    r.fill(xt);
    // Has to run before the call below, which replaces x and xt with its results.
    const auto [wx, wxt] = reference(m, from(x), from(xt));
    apply_crosstransformer(
        m, x, xt, [](float, const std::string&) {}, 0.f, 1.f);
    EXPECT_TRUE(oracle::near(x, wx, 2e-4, 2e-3));
    EXPECT_TRUE(oracle::near(xt, wxt, 2e-4, 2e-3));
  }
}

TEST_P(CrossTransformer, ReportsThirteenStepsInScheduleOrder) {
  demucs_model m;
  oracle::randomise(m, false, 23);
  tensor3 x(384, 1, 2), xt(1, 384, 3);
  x.setConstant(0.5f);
  xt.setConstant(-0.25f);
  std::vector<std::pair<float, std::string>> reports;
  // Start 0 and share 1 leave the reported fractions unshifted and unscaled.
  apply_crosstransformer(
      m, x, xt, [&](float f, const std::string& t) { reports.emplace_back(f, t); }, 0.f, 1.f);
  const char* texts[] = {"Applying crosstransformer",
                         "Freq (crosstransformer): norm + pos_embed",
                         "Time (crosstransformer): norm + pos_embed",
                         "Freq (crosstransformer): layer 0",
                         "Time (crosstransformer): layer 0",
                         "Freq (crosstransformer): layer 1",
                         "Time (crosstransformer): layer 1",
                         "Freq (crosstransformer): layer 2",
                         "Time (crosstransformer): layer 2",
                         "Freq (crosstransformer): layer 3",
                         "Time (crosstransformer): layer 3",
                         "Freq (crosstransformer): layer 4",
                         "Time (crosstransformer): layer 4"};
  // The opening message and the two embedding messages share step 8; each layer then advances by
  // one, up to 18.
  const int steps[] = {8, 8, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  ASSERT_EQ(reports.size(), 13u);
  for (int k = 0; k < 13; ++k) {
    EXPECT_EQ(reports[k].second, texts[k]);
    // The factor is about 1 / 26, so the first report is near 0.308. The comparison is exact, so
    // the product must be formed in single precision.
    EXPECT_EQ(reports[k].first, (static_cast<float>(steps[k]) * 1.f) * 0.03846154f);
  }
  // The call leaves x as (1, C, tokens), here one bin times two frames.
  EXPECT_EQ(x.dimension(0), 1);
  EXPECT_EQ(x.dimension(1), 384);
  EXPECT_EQ(x.dimension(2), 2);
}

TEST_P(CrossTransformer, RefusesAChannelCountThatIsNotAMultipleOfFour) {
  demucs_model m;
  set_model_kind(m, false);
  // Six channels cannot be divided into the four equal parts that the frequency position table
  // needs.
  tensor3 x(6, 1, 1), xt(1, 6, 1);
  x.setZero();
  xt.setZero();
  EXPECT_THROW(apply_crosstransformer(
                   m, x, xt, [](float, const std::string&) {}, 0.f, 1.f),
               std::invalid_argument);
}

TEST_P(CrossTransformer, SelfAttentionIgnoresNormTwoAndCrossReturnsQueryLength) {
  oracle::rng r(24);
  const int C = 16;
  // The helpers draw from the same generator, so the order of the calls below determines the
  // values.
  auto t1 = [&](int n, double lo, double hi) {
    tensor1 t(n);
    r.fill(t, lo, hi);
    return t;
  };
  auto mat = [&](int a, int b) {
    matrix m(a, b);
    r.fill(m, -0.3, 0.3);
    return m;
  };
  auto vec = [&](int n) {
    vector v(n);
    r.fill(v, -0.2, 0.2);
    return v;
  };
  const tensor1 n1w = t1(C, 0.5, 1.5), n1b = t1(C, -0.1, 0.1), n2w = t1(C, 0.5, 1.5),
                n2b = t1(C, -0.1, 0.1), n3w = t1(C, 0.5, 1.5), n3b = t1(C, -0.1, 0.1),
                now = t1(C, 0.5, 1.5), nob = t1(C, -0.1, 0.1);
  // The input projection has 3 * C = 48 rows for queries, keys and values, and the feed-forward
  // step widens 16 channels to 32.
  const matrix inw = mat(3 * C, C), ow = mat(C, C), l1w = mat(32, C), l2w = mat(C, 32);
  const vector inb = vec(3 * C), ob = vec(C), g1 = vec(C), l1b = vec(32), l2b = vec(C), g2 = vec(C);
  tensor3 q(1, 5, C), kv(1, 3, C);
  r.fill(q);
  r.fill(kv);
  tensor3 a = q, b = q;
  // Drawn from 2 to 3, outside the range of n2w and n2b, so that reading these weights would
  // change the result.
  const tensor1 other = t1(C, 2, 3);
  common_encoder_layer(a, a, n1w, n1b, n2w, n2b, inw, inb, ow, ob, g1, n3w, n3b, l1w, l1b, l2w, l2b,
                       g2, now, nob, 8, 1e-5f, true);
  // Differs from the call above only in the second norm's weights, so exact equality is required.
  common_encoder_layer(b, b, n1w, n1b, other, other, inw, inb, ow, ob, g1, n3w, n3b, l1w, l1b, l2w,
                       l2b, g2, now, nob, 8, 1e-5f, true);
  for (int k = 0; k < a.size(); ++k) EXPECT_EQ(a.data()[k], b.data()[k]);
  tensor3 c = q;
  // Five query tokens attend to three key tokens, and the result must keep the five.
  common_encoder_layer(c, kv, n1w, n1b, n2w, n2b, inw, inb, ow, ob, g1, n3w, n3b, l1w, l1b, l2w,
                       l2b, g2, now, nob, 8, 1e-5f, false);
  EXPECT_EQ(c.dimension(1), 5);
}

TEST(CrossTransformerZeroWeights, GiveZeroTokens) {
  demucs_model m;
  set_model_kind(m, false);
  // Each layer's closing normalisation with zero weight and bias yields exactly 0.
  tensor3 x(384, 2, 2), xt(1, 384, 2);
  // Non-zero inputs, so the zeros expected below cannot be the input passed through.
  x.setConstant(3.f);
  xt.setConstant(-1.f);
  apply_crosstransformer(
      m, x, xt, [](float, const std::string&) {}, 0.f, 1.f);
  for (int k = 0; k < x.size(); ++k) EXPECT_EQ(x.data()[k], 0.f);
  for (int k = 0; k < xt.size(); ++k) EXPECT_EQ(xt.data()[k], 0.f);
}

}  // namespace
}  // namespace stemnet
