#include <stdexcept>
#include <vector>

#include "inference/net/impl.h"

namespace stemnet::STEMNET_NS {

namespace {

using Eigen::Index;
using avec = Eigen::Map<Eigen::ArrayXf>;
using cavec = Eigen::Map<const Eigen::ArrayXf>;

struct stats {
  float mean;
  float r;  // 1 / sqrt(variance + eps), variance with divisor n - 1
};

// Mean, then the squared deviations from it.
stats contiguous_stats(const float* p, Index n, float eps) {
  cavec a(p, n);
  const float mean = a.sum() / static_cast<float>(n);
  const float sq = (a - mean).square().sum();
  return {mean, 1.f / std::sqrt(sq / static_cast<float>(n - 1) + eps)};
}

}  // namespace

void norm_cf(float* y, int C, int H, int W, bool per_w, const float* weight, const float* bias,
             float eps, bool gelu) {
  cavec wv(weight, C);
  cavec bv(bias, C);
  if (per_w) {
    const Index n = static_cast<Index>(C) * H;
    for (int w = 0; w < W; ++w) {
      float* base = y + n * w;
      const stats s = contiguous_stats(base, n, eps);
      Eigen::Map<Eigen::ArrayXXf> blk(base, C, H);
      blk = (((blk - s.mean) * s.r).colwise() * wv).colwise() + bv;
      if (gelu) gelu_inplace(base, n);
    }
    return;
  }
  // Statistics per height index: W chunks of C values, a stride of C*H apart.
  const Index stride = static_cast<Index>(C) * H;
  const Index n = static_cast<Index>(C) * W;
  for (int h = 0; h < H; ++h) {
    float* base = y + static_cast<Index>(C) * h;
    Eigen::Map<Eigen::ArrayXXf, 0, Eigen::OuterStride<>> blk(base, C, W,
                                                             Eigen::OuterStride<>(stride));
    const float mean = blk.sum() / static_cast<float>(n);
    const float sq = (blk - mean).square().sum();
    const float r = 1.f / std::sqrt(sq / static_cast<float>(n - 1) + eps);
    blk = (((blk - mean) * r).colwise() * wv).colwise() + bv;
    if (gelu) {
      for (int w = 0; w < W; ++w) gelu_inplace(base + stride * w, C);
    }
  }
}

tensor3 group_norm(const tensor3& x, const tensor1& w, const tensor1& b, int groups, float eps) {
  const Index d0 = x.dimension(0), d1 = x.dimension(1), d2 = x.dimension(2);
  tensor3 out(d0, d1, d2);
  out.setZero();
  const Index cpg = d1 / groups;
  std::vector<float> set(static_cast<std::size_t>(cpg * d2));
  for (Index i = 0; i < d0; ++i) {
    for (Index g = 0; g < groups; ++g) {
      Index k = 0;
      for (Index t = 0; t < d2; ++t)
        for (Index c = g * cpg; c < (g + 1) * cpg; ++c) set[k++] = x(i, c, t);
      const stats s = contiguous_stats(set.data(), k, eps);
      for (Index t = 0; t < d2; ++t)
        for (Index c = g * cpg; c < (g + 1) * cpg; ++c)
          out(i, c, t) = (x(i, c, t) - s.mean) * s.r * w(c) + b(c);
    }
  }
  return out;
}

tensor3 group_norm_fused_gelu(const tensor3& x, const tensor1& w, const tensor1& b, float eps) {
  const Index d0 = x.dimension(0), d1 = x.dimension(1), d2 = x.dimension(2);
  tensor3 out(d0, d1, d2);
  out.setZero();
  std::vector<float> set(static_cast<std::size_t>(d1 * d2));
  for (Index i = 0; i < d0; ++i) {
    Index k = 0;
    for (Index t = 0; t < d2; ++t)
      for (Index c = 0; c < d1; ++c) set[k++] = x(i, c, t);
    const stats s = contiguous_stats(set.data(), k, eps);
    for (Index t = 0; t < d2; ++t)
      for (Index c = 0; c < d1; ++c) {
        const float y = (x(i, c, t) - s.mean) * s.r * w(c) + b(c);
        out(i, c, t) = gelu1(y);
      }
  }
  return out;
}

tensor3 layer_norm(const tensor3& x, const tensor1& w, const tensor1& b, float eps) {
  const Index d0 = x.dimension(0), d1 = x.dimension(1), d2 = x.dimension(2);
  tensor3 out(d0, d1, d2);
  std::vector<float> set(static_cast<std::size_t>(d2));
  for (Index i = 0; i < d0; ++i)
    for (Index j = 0; j < d1; ++j) {
      for (Index k = 0; k < d2; ++k) set[k] = x(i, j, k);
      const stats s = contiguous_stats(set.data(), d2, eps);
      for (Index k = 0; k < d2; ++k) out(i, j, k) = (set[k] - s.mean) * s.r * w(k) + b(k);
    }
  return out;
}

tensor3 glu(const tensor3& x, int axis) {
  if (x.dimension(axis) % 2 != 0) {
    throw std::invalid_argument("Dimension size must be evenly divisible by 2");
  }
  Eigen::array<Index, 3> dims{x.dimension(0), x.dimension(1), x.dimension(2)};
  const Index h = dims[axis] / 2;
  dims[axis] = h;
  tensor3 out(dims);
  for (Index c = 0; c < dims[2]; ++c)
    for (Index b = 0; b < dims[1]; ++b)
      for (Index a = 0; a < dims[0]; ++a) {
        Index ga = a, gb = b, gc = c;
        (axis == 0 ? ga : axis == 1 ? gb : gc) += h;
        out(a, b, c) = x(a, b, c) * sigmoid(x(ga, gb, gc));
      }
  return out;
}

matrix gelu(const matrix& m) {
  matrix out = m;
  gelu_inplace(out.data(), out.size());
  return out;
}

}  // namespace stemnet::STEMNET_NS
