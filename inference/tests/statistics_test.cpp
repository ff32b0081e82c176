// The normalisation statistics against a float64 evaluation of their formulas, on sets large
// enough and flat enough that sums kept in single precision drift by hundreds of ulps.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "inference/net.h"
#include "inference/tests/kernel_sets.h"
#include "inference/tests/oracle.h"

namespace stemnet {
namespace {

class Statistics : public testing_sets::on_each_kernel_set {};
STEMNET_ON_EACH_KERNEL_SET(Statistics);

struct reference {
  double mean, var, r;
};

// mean = sum / n; var = sum of squared deviations / (n - 1); r = 1 / sqrt(var + eps).
reference evaluate(const std::vector<float>& v, double eps) {
  double s = 0;
  for (float x : v) s += x;
  const double mean = s / static_cast<double>(v.size());
  double sq = 0;
  for (float x : v) sq += (x - mean) * (x - mean);
  const double var = sq / static_cast<double>(v.size() - 1);
  return {mean, var, 1.0 / std::sqrt(var + eps)};
}

enum class shape { noise, constant_run, padded_burst, offset };

std::vector<float> make(shape s, std::size_t n, std::uint64_t seed) {
  oracle::rng r(seed);
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float noise = static_cast<float>(r.uniform(-1, 1));
    switch (s) {
      case shape::noise:
        v[i] = 1.5f + 0.5f * noise;
        break;
      case shape::constant_run:
        // Nine tenths one value (a bias over padding), then signal.
        v[i] = i < n / 10 * 9 ? 0.731f : 0.731f + noise;
        break;
      case shape::padded_burst:
        // Mostly zero padding with a short burst in the middle.
        v[i] = i > n / 2 && i < n / 2 + n / 50 + 2 ? 0.2f + noise : 0.f;
        break;
      case shape::offset:
        // A spread a thousand times smaller than the mean.
        v[i] = 250.f + 0.25f * noise;
        break;
    }
  }
  return v;
}

double rel(double got, double want) {
  return std::abs(got - want) / std::abs(want);
}

struct sample {
  shape s;
  std::vector<float> values;
  reference want;
};

// Built once and shared by the kernel sets.
const std::vector<sample>& samples() {
  static const std::vector<sample> all = [] {
    std::vector<sample> out;
    for (shape s : {shape::noise, shape::constant_run, shape::padded_burst, shape::offset})
      for (std::size_t n : {1000u, 33333u, 1000000u, 10000000u}) {
        if (n > 1000000u && (s == shape::noise || s == shape::padded_burst)) continue;
        std::vector<float> v = make(s, n, 7 + n);
        const reference want = evaluate(v, 1e-5);
        out.push_back({s, std::move(v), want});
      }
    return out;
  }();
  return all;
}

TEST_P(Statistics, AgreeWithDoublePrecisionOnLargeAndFlatSets) {
  const float eps = 1e-5f;
  for (const sample& sm : samples()) {
    {
      const std::vector<float>& v = sm.values;
      const std::size_t n = v.size();
      SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(sm.s) << " n " << n);
      const reference& want = sm.want;
      const norm_moments got = normalisation_moments(v.data(), static_cast<std::int64_t>(n), eps);
      EXPECT_LT(rel(got.mean, want.mean), 1e-6) << got.mean << " vs " << want.mean;
      EXPECT_LT(rel(got.variance, want.var), 1e-6) << got.variance << " vs " << want.var;
      EXPECT_LT(rel(got.r, want.r), 1e-6) << got.r << " vs " << want.r;
    }
  }
}

TEST_P(Statistics, GroupNormalisationOfALongFlatSetMatchesDoublePrecision) {
  // One group over 8 channels x 200,000 positions, mostly one value per channel.
  const int C = 8, T = 200000;
  tensor3 x(1, C, T);
  oracle::rng r(3);
  for (int t = 0; t < T; ++t)
    for (int c = 0; c < C; ++c)
      x(0, c, t) = (t < T - 2000 ? 0.25f * static_cast<float>(c) : 0.f) +
                   (t >= T - 2000 ? static_cast<float>(r.uniform(-1, 1)) : 0.f);
  tensor1 w(C), b(C);
  w.setConstant(1.f);
  b.setZero();
  const tensor3 y = group_norm(x, w, b, 1, 1e-5f);
  std::vector<float> all(x.data(), x.data() + x.size());
  const reference ref = evaluate(all, 1e-5);
  double worst = 0;
  for (int t = 0; t < T; t += 997)
    for (int c = 0; c < C; ++c) {
      const double want = (x(0, c, t) - ref.mean) * ref.r;
      worst = std::max(worst, std::abs(y(0, c, t) - want) / (std::abs(want) + 1e-3));
    }
  EXPECT_LT(worst, 2e-6);
}

}  // namespace
}  // namespace stemnet
