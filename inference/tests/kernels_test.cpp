// Convolutions, normalisations and activations against naive double-precision definitions.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "inference/net.h"
#include "inference/tests/kernel_sets.h"
#include "inference/tests/oracle.h"

namespace stemnet {
namespace {

using oracle::dt;
using oracle::from;

class Kernels : public testing_sets::on_each_kernel_set {};
STEMNET_ON_EACH_KERNEL_SET(Kernels);

// One geometry: channels, kernel, stride along the height, padding, dilation and input size. The
// stride along the width has no field, since the test passes a literal 1 for it.
struct conv_case {
  int cin, cout, ky, kx, sy, py, px, dy, dx, H, W;
};

TEST_P(Kernels, ForwardConvolutionMatchesDefinition) {
  // Every geometry the network uses (3x3, strided 8x1, kernel 3 along either axis with both
  // dilations, 1x1), at lengths that hit the rounding-up and edge rules.
  const conv_case cases[] = {
      {4, 48, 8, 1, 4, 2, 0, 1, 1, 10, 3}, {2, 5, 8, 1, 4, 2, 0, 1, 1, 1, 1},
      {3, 7, 8, 1, 4, 2, 0, 1, 1, 13, 2},  {5, 6, 8, 1, 4, 2, 0, 1, 1, 4, 1},
      {6, 9, 1, 1, 1, 0, 0, 1, 1, 7, 3},   {9, 4, 3, 3, 1, 1, 1, 1, 1, 5, 4},
      {48, 96, 3, 3, 1, 1, 1, 1, 1, 2, 3}, {8, 3, 3, 1, 1, 1, 0, 1, 1, 11, 2},
      {8, 3, 3, 1, 1, 2, 0, 2, 1, 11, 2},  {8, 3, 1, 3, 1, 0, 1, 1, 1, 3, 9},
      {8, 3, 1, 3, 1, 0, 2, 1, 2, 3, 9},   {192, 384, 8, 1, 4, 2, 0, 1, 1, 9, 2},
      {3, 2, 3, 1, 1, 2, 0, 2, 1, 1, 1},
  };
  oracle::rng r(11);
  for (const conv_case& c : cases) {
    // Each geometry runs with and without the fused activation, on the same input, weights and
    // bias sizes but fresh random values.
    for (bool g : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.cin << "->" << c.cout << " k" << c.ky << "x" << c.kx
                                      << " H" << c.H << " W" << c.W << " gelu " << g);
      tensor3 x(c.cin, c.H, c.W);
      tensor4 w(c.cout, c.cin, c.ky, c.kx);
      tensor1 b(c.cout);
      r.fill(x);
      r.fill(w);
      r.fill(b);
      // The order is channels in and out, kernel, stride, padding, dilation, each pair with height
      // before width. The reference call below must get the same values.
      const conv_geom geom{c.cin, c.cout, c.ky, c.kx, c.sy, 1, c.py, c.px, c.dy, c.dx};
      const tensor3 got = conv2d_run(geom, g, x, w, b);
      const dt want = oracle::conv2d(from(x), from(w), from(b), c.sy, 1, c.py, c.px, c.dy, c.dx, g);
      EXPECT_TRUE(oracle::near(got, want, 2e-5, 2e-5));
    }
  }
}

// Checks both the values and the untrimmed output height. No padding is removed here, so the
// overlap of the last window stays in the result.
TEST_P(Kernels, TransposedConvolutionMatchesDefinition) {
  const int shapes[][4] = {{3, 5, 1, 1}, {4, 2, 2, 3}, {6, 7, 7, 2}, {48, 16, 5, 2}};
  oracle::rng r(12);
  for (const auto& s : shapes) {
    for (bool g : {false, true}) {
      tensor3 x(s[0], s[2], s[3]);
      tensor4 w(s[0], s[1], 8, 1);
      tensor1 b(s[1]);
      r.fill(x);
      r.fill(w);
      r.fill(b);
      const tensor3 got = conv2d_tr_run({s[0], s[1], 8, 1, 4, 1, 0, 0, 1, 1}, g, x, w, b);
      // The reference takes a three-dimensional kernel. Dropping the trailing width of 1 leaves
      // the element count and order alone, so the flat values can be copied over.
      dt w3(s[0], s[1], 8);
      w3.v = from(w).v;
      EXPECT_TRUE(oracle::near(got, oracle::conv2d_tr(from(x), w3, from(b), 4, g), 2e-5, 2e-5));
      // An unpadded kernel of 8 at stride 4 yields (H - 1) * 4 + 8 = 4H + 4 rows, so a height of 5
      // gives 24.
      EXPECT_EQ(got.dimension(1), 4 * s[2] + 4);
    }
  }
}

TEST_P(Kernels, OneDimensionalMembersKeepSequencesApart) {
  oracle::rng r(13);
  tensor3 x(3, 48, 11);  // a batch of three sequences
  r.fill(x);
  tensor3 w(6, 48, 3);
  tensor1 b(6);
  r.fill(w);
  r.fill(b);
  // Padding 2 with dilation 2 keeps the length: the three taps span 5 samples, and 11 + 4 - 5 + 1
  // = 11.
  const tensor3 got = conv1d<48, 6, 3, 1, 2, 2>(x, w, b);
  EXPECT_TRUE(
      oracle::near(got, oracle::conv1d(from(x), from(w), from(b), 1, 2, 2, false), 2e-5, 2e-5));
  EXPECT_EQ(got.dimension(2), 11);

  tensor3 xt(2, 12, 5);
  tensor3 wt(12, 8, 8);
  tensor1 bt(8);
  r.fill(xt);
  r.fill(wt);
  r.fill(bt);
  const tensor3 tr = conv1d_tr_fused_gelu<12, 8, 8, 4, 0, 1>(xt, wt, bt);
  EXPECT_TRUE(
      oracle::near(tr, oracle::conv1d_tr(from(xt), from(wt), from(bt), 4, true), 2e-5, 2e-5));

  // Sequence 1 of the batch alone gives the same numbers as inside the batch.
  tensor3 one(1, 48, 11);
  for (int c = 0; c < 48; ++c)
    for (int t = 0; t < 11; ++t) one(0, c, t) = x(1, c, t);
  // Running the middle sequence as a batch of one exposes any mixing of neighbouring sequences,
  // which a comparison of the whole batch with the reference would not pin down as directly.
  const tensor3 alone = conv1d<48, 6, 3, 1, 2, 2>(one, w, b);
  for (int o = 0; o < 6; ++o)
    for (int t = 0; t < 11; ++t) EXPECT_FLOAT_EQ(alone(0, o, t), got(1, o, t));
}

// At stride 4 the output length is the input length divided by 4, rounded up. For 85995 samples
// the usual rounding-down formula with 2 zeros on either side gives (85995 + 4 - 8) / 4 + 1 =
// 21498, one short of the expected 21499. The first four cases form a chain in which each output
// length is the next input length.
TEST_P(Kernels, OutputLengthsRoundUp) {
  struct len_case {
    int in, out;
  } cases[] = {{343980, 85995}, {85995, 21499}, {21499, 5375}, {5375, 1344}, {2048, 512}, {8, 2},
               {10, 3},         {1, 1},         {2, 1},        {3, 1},       {4, 1}};
  tensor3 w(1, 1, 8);
  // With unit weights, unit input and no bias, an output equals the number of real samples under
  // its window, which makes zeros past the end countable.
  w.setConstant(1.f);
  tensor1 b(1);
  b.setZero();
  for (const auto& c : cases) {
    tensor3 x(1, 1, c.in);
    x.setConstant(1.f);
    const tensor3 y = conv1d_run({1, 1, 8, 1, 4, 1, 2, 0, 1, 1}, false, false, x, w, b);
    EXPECT_EQ(y.dimension(2), c.out) << c.in;
    if (c.in == 85995) {
      // The last window covers 85990..85997: five real samples, three zeros past the end.
      EXPECT_FLOAT_EQ(y(0, 0, c.out - 1), 5.f);
    }
  }
}

TEST_P(Kernels, OneHotWeightLandsWhereItsIndicesSay) {
  // A single weight w(o=2, c=1, i=2, j=1) of a 3x3 convolution copies input channel 1 at
  // (h + 1, w) into output channel 2: storage order and tap order in one check.
  tensor3 x(3, 4, 5);
  // The values 1 to 60 are distinct and nonzero, so reading a wrong channel, row or column cannot
  // pass by coincidence.
  for (int k = 0; k < x.size(); ++k) x.data()[k] = static_cast<float>(k + 1);
  tensor4 w(4, 3, 3, 3);
  w.setZero();
  w(2, 1, 2, 1) = 1.f;
  tensor1 b(4);
  b.setZero();
  const tensor3 y = conv2d<3, 4, 3, 3, 1, 1, 1, 1, 1, 1>(x, w, b);
  for (int o = 0; o < 4; ++o)
    for (int h = 0; h < 4; ++h)
      for (int ww = 0; ww < 5; ++ww) {
        // With padding 1, tap i = 2 reads row h + 2 - 1 = h + 1 and tap j = 1 reads column ww
        // itself. For h = 3 that row lies in the padding, hence 0.
        const float want = (o == 2 && h + 1 < 4) ? x(1, h + 1, ww) : 0.f;
        EXPECT_EQ(y(o, h, ww), want) << o << " " << h << " " << ww;
      }
}

// Dilation scales the tap index, and a one-tap kernel has only index 0, so its value cannot
// matter. The comparison is exact because both calls should do the same arithmetic.
TEST_P(Kernels, DilationZeroOnAOneTapKernelEqualsDilationOne) {
  oracle::rng r(14);
  tensor3 x(1, 512, 6);
  tensor3 w(384, 512, 1);
  tensor1 b(384);
  r.fill(x);
  r.fill(w, -0.05, 0.05);
  r.fill(b);
  const tensor3 a = conv1d<512, 384, 1, 1, 0, 0>(x, w, b);
  const tensor3 c = conv1d<512, 384, 1, 1, 0, 1>(x, w, b);
  for (int k = 0; k < a.size(); ++k) EXPECT_EQ(a.data()[k], c.data()[k]);
}

// A zero input leaves only the bias, so each output must be gelu(bias). Adding the bias after the
// activation would give -1 for the first channel instead of about -0.1587.
TEST_P(Kernels, FusedVariantsAddTheBiasBeforeGelu) {
  tensor3 x(2, 3, 2);
  x.setZero();
  tensor4 w(3, 2, 8, 1);
  w.setConstant(0.5f);
  tensor1 b(3);
  b.setValues({-1.f, 0.f, 2.f});
  const tensor3 y = conv2d_fused_gelu<2, 3, 8, 1, 4, 1, 2, 0, 1, 1>(x, w, b);
  for (int o = 0; o < 3; ++o)
    for (int h = 0; h < y.dimension(1); ++h)
      for (int ww = 0; ww < 2; ++ww) EXPECT_NEAR(y(o, h, ww), oracle::gelu(b(o)), 1e-6);
}

TEST_P(Kernels, GeluValues) {
  matrix m(1, 6);
  m << 0.f, 1.f, -1.f, 3.f, -10.f, -1000.f;
  const matrix g = gelu(m);
  EXPECT_EQ(g(0, 0), 0.f);
  // This is the erf form, x * Phi(x), with Phi(1) = 0.8413447. The tanh approximation gives about
  // 0.84119 and falls outside the tolerance.
  EXPECT_NEAR(g(0, 1), 0.8413447, 2e-6);
  EXPECT_NEAR(g(0, 2), -0.1586553, 2e-6);
  EXPECT_NEAR(g(0, 3), 2.9959502, 4e-6);
  // For large negative inputs the true value is zero or a tiny negative number. The bound also
  // catches a result that rises above zero or turns into NaN.
  for (int k = 4; k < 6; ++k) {
    EXPECT_LE(g(0, k), 0.f);
    EXPECT_FALSE(std::isnan(g(0, k)));
  }
  // Against erf in double over a sweep.
  matrix sweep(1, 2001);
  for (int k = 0; k < 2001; ++k) sweep(0, k) = -10.f + 0.01f * k;
  const matrix gs = gelu(sweep);
  for (int k = 0; k < 2001; ++k)
    EXPECT_NEAR(gs(0, k), oracle::gelu(sweep(0, k)), 3e-6) << sweep(0, k);
}

TEST_P(Kernels, NormalisationsUseTheSampleVarianceAndEpsilonOnIt) {
  tensor3 x(1, 1, 4);
  x.setValues({{{1.f, 2.f, 3.f, 4.f}}});
  tensor1 w1(1), b1(1);
  w1.setConstant(1.f);
  b1.setZero();
  // The mean is 2.5 and the squared deviations sum to 5. Dividing by n - 1 = 3 gives a deviation
  // of 1.29099, so the first value is -1.5 / 1.29099 = -1.161895; dividing by 4 would give
  // -1.3416. Epsilon is 0 here to keep the numbers exact.
  const tensor3 g = group_norm(x, w1, b1, 1, 0.f);
  const float expect[4] = {-1.1618950f, -0.3872983f, 0.3872983f, 1.1618950f};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(g(0, 0, k), expect[k], 1e-6);

  tensor3 c(1, 2, 3);
  // A constant input has zero variance, so epsilon alone keeps the division finite. The normalised
  // values are 0 and each channel's output is its bias, whatever the weight.
  c.setConstant(5.f);
  tensor1 w2(2), b2(2);
  w2.setValues({2.f, 3.f});
  b2.setValues({0.25f, -0.5f});
  const tensor3 gc = group_norm(c, w2, b2, 1, 1e-5f);
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(gc(0, 0, t), 0.25f);
    EXPECT_EQ(gc(0, 1, t), -0.5f);
  }
}

TEST_P(Kernels, NormalisationsMatchDefinition) {
  oracle::rng r(15);
  tensor3 x(3, 5, 7);
  r.fill(x, -2, 3);
  tensor1 w(5), b(5);
  r.fill(w);
  r.fill(b);
  // Batch entries are normalised apart.
  for (int c = 0; c < 5; ++c)
    for (int t = 0; t < 7; ++t) x(2, c, t) = 100.f + 10.f * x(2, c, t);
  // Entry 2 has been shifted by 100 and stretched by 10, so a mean or variance pooled over the
  // batch would spoil the other entries as well.
  EXPECT_TRUE(oracle::near(group_norm(x, w, b, 1, 1e-5f),
                           oracle::group_norm1(from(x), from(w), from(b), 1e-5, false), 1e-5,
                           1e-5));
  EXPECT_TRUE(oracle::near(group_norm_fused_gelu(x, w, b, 1e-5f),
                           oracle::group_norm1(from(x), from(w), from(b), 1e-5, true), 1e-5, 1e-5));

  tensor3 tok(1, 3, 512);
  r.fill(tok);
  tensor1 lw(512), lb(512);
  r.fill(lw);
  r.fill(lb);
  EXPECT_TRUE(oracle::near(layer_norm(tok, lw, lb, 1e-5f),
                           oracle::layer_norm(from(tok), from(lw), from(lb), 1e-5), 1e-5, 1e-5));

  for (int axis = 0; axis < 3; ++axis) {
    // All three sizes are even, so the same shape can be halved along whichever axis is under
    // test.
    tensor3 gx(4, 6, 2);
    r.fill(gx, -4, 4);
    EXPECT_TRUE(oracle::near(glu(gx, axis), oracle::glu(from(gx), axis), 1e-6, 1e-6)) << axis;
  }
}

// The first half is multiplied by the sigmoid of the second: 2 * sigmoid(0) = 1, 2 * sigmoid(-100)
// is nearly 0, and 2 * sigmoid(100) rounds to 2. An axis of odd length cannot be halved and must
// throw.
TEST_P(Kernels, GluHalvesTheAxisAndGates) {
  tensor3 x(1, 2, 3);
  x.setValues({{{2.f, 2.f, 2.f}, {0.f, -100.f, 100.f}}});
  const tensor3 y = glu(x, 1);
  ASSERT_EQ(y.dimension(1), 1);
  EXPECT_FLOAT_EQ(y(0, 0, 0), 1.f);
  EXPECT_NEAR(y(0, 0, 1), 0.f, 1e-30);
  EXPECT_FLOAT_EQ(y(0, 0, 2), 2.f);
  tensor3 odd(1, 3, 1);
  odd.setZero();
  EXPECT_THROW(glu(odd, 1), std::invalid_argument);
}

TEST(Im2col, MatchesItsTableLayout) {
  tensor3 x(1, 2, 2);
  x(0, 0, 0) = 1.f;  // a
  x(0, 0, 1) = 2.f;  // b
  x(0, 1, 0) = 3.f;  // c
  x(0, 1, 1) = 4.f;  // d
  // There is one row per output position and one column per tap. Row 0 is centred on a, so its top
  // row and left column of taps fall in the padding; row 1 is centred on b and loses the top row
  // and the right column.
  const matrix m = im2col<3, 3, 1, 1, 1, 1, 1, 1>(x);
  ASSERT_EQ(m.rows(), 4);
  ASSERT_EQ(m.cols(), 9);
  const float row0[9] = {0, 0, 0, 0, 1, 2, 0, 3, 4};
  const float row1[9] = {0, 0, 0, 1, 2, 0, 3, 4, 0};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(m(0, k), row0[k]);
    EXPECT_EQ(m(1, k), row1[k]);
  }
  tensor3 t(2, 1, 1);
  t(0, 0, 0) = 5.f;
  t(1, 0, 0) = 7.f;
  // One input position per channel feeds 8 output rows, and row y is reached only by tap y.
  // Columns run over the taps of channel 0 first, then those of channel 1, hence 8 + y.
  const matrix mt = im2col_transposed<8, 1, 4, 1, 0, 0, 1, 1>(t);
  ASSERT_EQ(mt.rows(), 8);
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(mt(y, y), 5.f);
    EXPECT_EQ(mt(y, 8 + y), 7.f);
  }
}

}  // namespace
}  // namespace stemnet
