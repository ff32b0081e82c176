// Encoder and decoder layers and the dilated residual branch against their definitions, which
// the reference writes out step by step with the explicit axis permutations.
#include <vector>

#include <gtest/gtest.h>

#include "inference/net.h"
#include "inference/tests/kernel_sets.h"
#include "inference/tests/oracle.h"

namespace stemnet {
namespace {

using oracle::dt;
using oracle::from;

// Builds each of the two model kinds on first use and keeps it until the process ends, since
// filling a model is repeated work for every test and kernel set. Callers share the object and
// must not change it; a test that edits weights makes its own model.
const demucs_model& random_model(bool four_sources) {
  static demucs_model* models[2] = {nullptr, nullptr};
  // A reference to the slot, so that the assignment below stores the new model in the static
  // array.
  demucs_model*& m = models[four_sources ? 1 : 0];
  if (!m) {
    m = new demucs_model;
    oracle::randomise(*m, four_sources, four_sources ? 41 : 61);
  }
  return *m;
}

class Layers : public testing_sets::on_each_kernel_set {};
STEMNET_ON_EACH_KERNEL_SET(Layers);

constexpr double kAtol = 2e-4, kRtol = 2e-3;

TEST_P(Layers, FrequencyEncodersMatchDefinition) {
  const demucs_model& m = random_model(true);
  const int cin[4] = {4, 48, 96, 192};
  // The heights 16 and 8 divide by four while 10 and 9 do not, so both exact and rounded-up
  // lengths are covered.
  const int F[4] = {16, 8, 10, 9};
  oracle::rng r(5);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    tensor3 x(cin[i], F[i], 3);
    r.fill(x);
    tensor3 out;
    apply_freq_encoder(m, i, x, out);
    EXPECT_TRUE(oracle::near(out, oracle::freq_encoder(m, i, from(x)), kAtol, kRtol));
  }
}

TEST_P(Layers, TimeEncodersMatchDefinition) {
  const demucs_model& m = random_model(true);
  const int cin[4] = {2, 48, 96, 192};
  oracle::rng r(6);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    tensor3 x(1, cin[i], 29);
    r.fill(x);
    tensor3 out;
    apply_time_encoder(m, i, x, out);
    EXPECT_TRUE(oracle::near(out, oracle::time_encoder(m, i, from(x)), kAtol, kRtol));
    // 29 samples at stride 4 round up to 8 steps.
    EXPECT_EQ(out.dimension(2), 8);
  }
}

TEST_P(Layers, FrequencyDecodersMatchDefinition) {
  for (bool four : {true, false}) {
    const demucs_model& m = random_model(four);
    oracle::rng r(7);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "decoder " << i << " four " << four);
      // Decoders run from the widest layer to the narrowest: 384, 192, 96 and 48 channels for i =
      // 0 to 3.
      const int C = 384 >> i;
      tensor3 x(C, 2, 3), skip(C, 2, 3);
      r.fill(x);
      r.fill(skip);
      tensor3 out;
      apply_freq_decoder(m, i, x, out, skip);
      EXPECT_TRUE(oracle::near(out, oracle::freq_decoder(m, i, from(x), from(skip)), kAtol, kRtol));
      if (i == 3) {
        // The last decoder gives four channels per source, so 4 * 4 = 16 or 6 * 4 = 24.
        EXPECT_EQ(out.dimension(0), four ? 16 : 24);
      }
      // Two rows become 4 * 2 = 8, four fewer than the 12 that an untrimmed transposed convolution
      // would give.
      EXPECT_EQ(out.dimension(1), 8);
    }
  }
}

TEST_P(Layers, TimeDecodersMatchDefinition) {
  for (bool four : {true, false}) {
    const demucs_model& m = random_model(four);
    oracle::rng r(8);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "decoder " << i << " four " << four);
      const int C = 384 >> i;
      tensor3 x(1, C, 6), skip(1, C, 6);
      r.fill(x);
      r.fill(skip);
      tensor3 out;
      // Lengths 21 to 24 all shrink to 6 steps in the encoder, so x alone cannot tell which one to
      // restore. The layer and the reference therefore get the same 21.
      apply_time_decoder(m, i, x, out, skip, 21);
      EXPECT_TRUE(
          oracle::near(out, oracle::time_decoder(m, i, from(x), from(skip), 21), kAtol, kRtol));
      if (i == 3) {
        // The time branch gives two channels per source, so 4 * 2 = 8 or 6 * 2 = 12.
        EXPECT_EQ(out.dimension(1), four ? 8 : 12);
      }
    }
  }
}

TEST_P(Layers, ResidualBranchMatchesDefinitionInBothBranches) {
  const demucs_model& m = random_model(false);
  oracle::rng r(9);
  struct dcase {
    int n, layer, branch, stage;
  } cases[] = {{3, 0, 0, 0}, {2, 3, 0, 1}, {1, 1, 1, 0}, {1, 2, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "batch " << c.n << " layer " << c.layer);
    tensor3 x(c.n, 48 << c.layer, 9);
    r.fill(x);
    // The reference must run first, because apply_dconv overwrites x. Its third argument folds
    // branch and stage into one index: branch 1, stage 1 becomes 3.
    const dt want = oracle::dconv(m, from(x), 2 * c.branch + c.stage, c.layer);
    apply_dconv(m, x, c.branch, c.stage, c.layer);
    EXPECT_TRUE(oracle::near(x, want, kAtol, kRtol));
  }
}

TEST_P(Layers, ResidualBranchWithZeroScaleIsIdentityAndBinsStayApart) {
  demucs_model m;
  oracle::randomise(m, true, 3);
  // Both residual steps of branch 0, stage 0, layer 0 get a zero scale, so each adds nothing and
  // the input must come back bit for bit.
  for (int s = 0; s < 2; ++s) m.dconv_scale[0][0][s].setZero();
  oracle::rng r(10);
  tensor3 x(4, 48, 7);
  r.fill(x);
  tensor3 y = x;
  apply_dconv(m, y, 0, 0, 0);
  for (int k = 0; k < x.size(); ++k) EXPECT_EQ(y.data()[k], x.data()[k]);

  // Changing one frequency bin (batch entry) leaves the others' results unchanged.
  tensor3 a = x, b = x;
  // Entry 2 changes in all 48 channels at one time step. The calls below use stage 1, whose scales
  // are still random; stage 0 is now an identity and would prove nothing.
  for (int c = 0; c < 48; ++c) b(2, c, 3) += 1.f;
  apply_dconv(m, a, 0, 1, 0);
  apply_dconv(m, b, 0, 1, 0);
  for (int n : {0, 1, 3})
    for (int c = 0; c < 48; ++c)
      for (int t = 0; t < 7; ++t) EXPECT_EQ(a(n, c, t), b(n, c, t));
}

// Every layer once, at shapes long enough for whole vectors and tails, collected in one tensor.
std::vector<float> every_layer(const demucs_model& m) {
  oracle::rng r(31);
  std::vector<float> out;
  // Appends a flat copy, which is why y can be reused as the output of the next layer.
  auto keep = [&](const tensor3& t) { out.insert(out.end(), t.data(), t.data() + t.size()); };
  tensor3 xf(48, 37, 5), xt(1, 96, 83), y;
  r.fill(xf);
  r.fill(xt);
  apply_freq_encoder(m, 1, xf, y);
  keep(y);
  apply_time_encoder(m, 2, xt, y);
  keep(y);
  // The local tensor dt hides the oracle type of the same name for the rest of this function.
  tensor3 df(192, 9, 3), sf(192, 9, 3), dt(1, 96, 41), st(1, 96, 41);
  r.fill(df);
  r.fill(sf);
  r.fill(dt);
  r.fill(st);
  apply_freq_decoder(m, 1, df, y, sf);
  keep(y);
  apply_time_decoder(m, 2, dt, y, st, 150);
  keep(y);
  tensor3 bins(5, 48, 19);
  r.fill(bins);
  apply_dconv(m, bins, 0, 1, 0);
  keep(bins);
  tensor3 x(384, 3, 5), t(1, 384, 7);
  r.fill(x);
  r.fill(t);
  apply_crosstransformer(
      m, x, t, [](float, const std::string&) {}, 0.f, 1.f);
  keep(x);
  keep(t);
  return out;
}

TEST_P(Layers, ResultsDoNotDependOnWhereTheScratchLies) {
  const demucs_model& m = random_model(false);
  // The baseline. Each call seeds its own generator alike, so both runs see identical inputs and
  // only the scratch position differs.
  const std::vector<float> aligned = every_layer(m);
  for (std::size_t offset : {4u, 8u, 16u, 32u}) {
    scratch_arena::set_misalignment(offset);
    const std::vector<float> moved = every_layer(m);
    // Restored before the assertions, because a failing ASSERT returns at once and would leave the
    // offset in force for later tests.
    scratch_arena::set_misalignment(0);
    ASSERT_EQ(moved.size(), aligned.size());
    for (std::size_t k = 0; k < aligned.size(); ++k)
      ASSERT_EQ(moved[k], aligned[k]) << "offset " << offset << ", value " << k;
  }
}

}  // namespace
}  // namespace stemnet
