/*
 * Computes mean, variance and inverse deviation of a set of floats and uses them for group and
 * layer normalisation, next to the GELU and gated linear unit kernels. Values flow from a tensor
 * into a contiguous run, through set_sums and finish to get the moments, then through
 * normalise_run, and back into the output tensor. The sums are kept in double relative to a shift
 * taken from the data, and are rounded to float only in finish. Building with
 * STEMNET_REFERENCE_STATS keeps the raw values and computes the moments from them in extended
 * precision.
 */
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "inference/net/impl.h"

namespace stemnet::STEMNET_NS {

using simd::vf;
using simd::VL;

void gelu_inplace(float* p, i64 n) {
  simd::map_inplace(p, n, [](vf v) { return simd::gelu(v); });
}

// Can be called repeatedly to feed one set in pieces. The sums hold deviations from shift, so
// shift is fixed by the first value of the first non-empty piece and must not change afterwards.
void set_sums::add(const float* p, i64 count) {
  if (count <= 0) return;
#ifdef STEMNET_REFERENCE_STATS
  kept.insert(kept.end(), p, p + count);
#endif
  if (n == 0) shift = p[0];
  const simd::vd k = simd::dset1(shift);
  simd::dstats a, b;
  i64 i = 0;
  // Two accumulators form independent addition chains. After this loop fewer than 2 * VL values
  // remain, so one optional vector and a scalar tail finish the job: with VL 8 and count 29 that
  // is 16, then 8, then 5 values.
  for (; i + 2 * VL <= count; i += 2 * VL) {
    a.add(simd::load(p + i), k);
    b.add(simd::load(p + i + VL), k);
  }
  if (i + VL <= count) {
    a.add(simd::load(p + i), k);
    i += VL;
  }
  double t1 = 0, t2 = 0;
  for (; i < count; ++i) {
    const double d = static_cast<double>(p[i]) - shift;
    t1 += d;
    t2 += d * d;
  }
  // b has to be folded into a before a is read, otherwise every second vector would be missing
  // from the sums.
  a.merge(b);
  s1 += a.sum1() + t1;
  s2 += a.sum2() + t2;
  n += count;
}

// Undoes the shift. For values 3, 5, 10 with shift 3, s1 is 9 and s2 is 53, so the mean is 3 + 9/3
// = 6, sq is 53 - 27 = 26 and var is 13. The divisor is n - 1, so n must be at least 2.
moments finish(double shift, double s1, double s2, i64 n, float eps) {
  const double nd = static_cast<double>(n);
  const double mean = shift + s1 / nd;
  // Rounding can leave a tiny negative difference for a nearly constant set; the clamp keeps the
  // square root below real.
  const double sq = std::max(s2 - s1 * (s1 / nd), 0.0);
  const double var = sq / static_cast<double>(n - 1);
  return {static_cast<float>(mean), static_cast<float>(var),
          static_cast<float>(1.0 / std::sqrt(var + static_cast<double>(eps)))};
}

moments finish(const set_sums& s, float eps) {
#ifdef STEMNET_REFERENCE_STATS
  return reference_moments(s.kept.data(), static_cast<i64>(s.kept.size()), eps);
#else
  return finish(s.shift, s.s1, s.s2, s.n, eps);
#endif
}

#ifdef STEMNET_REFERENCE_STATS
moments reference_moments(const float* p, i64 n, float eps) {
  long double sum = 0;
  for (i64 i = 0; i < n; ++i) sum += p[i];
  const long double mean = sum / static_cast<long double>(n);
  long double sq = 0;
  for (i64 i = 0; i < n; ++i) sq += (p[i] - mean) * (p[i] - mean);
  const long double var = sq / static_cast<long double>(n - 1);
  return {static_cast<float>(mean), static_cast<float>(var),
          static_cast<float>(1.0L / std::sqrt(var + static_cast<long double>(eps)))};
}
#endif

moments set_moments(const float* p, i64 n, float eps) {
  set_sums s;
  s.add(p, n);
  return finish(s, eps);
}

norm_moments moments_of(const float* p, std::int64_t n, float eps) {
  const moments m = set_moments(p, n, eps);
  return {m.mean, m.var, m.r};
}

// w and b are read per element, not per channel, so all four arrays need n floats. Computes (x -
// mean) * r * w + b, with GELU applied last if asked for.
void normalise_run(const float* x, i64 n, float mean, float r, const float* w, const float* b,
                   float* y, bool gelu) {
  const vf mu = simd::set1(mean), rv = simd::set1(r);
  auto f = [&](vf v, vf wv, vf bv) {
    vf t = simd::fmadd(simd::mul(simd::sub(v, mu), rv), wv, bv);
    return gelu ? simd::gelu(t) : t;
  };
  i64 i = 0;
  for (; i + VL <= n; i += VL)
    simd::store(y + i, f(simd::load(x + i), simd::load(w + i), simd::load(b + i)));
  if (i < n) {
    const int k = static_cast<int>(n - i);
    simd::store_part(
        y + i, f(simd::load_part(x + i, k), simd::load_part(w + i, k), simd::load_part(b + i, k)),
        k);
  }
}

namespace {

// Group normalisation of (d0, d1, d2) with groups of channels along axis 1: every (batch, group)
// set is copied to a contiguous run in (channel, position) order.
tensor3 group_norm_impl(const tensor3& x, const tensor1& w, const tensor1& b, int groups, float eps,
                        bool gelu) {
  const i64 d0 = x.dimension(0), d1 = x.dimension(1), d2 = x.dimension(2);
  tensor3 out(d0, d1, d2);
  out.setZero();
  // Integer division: channels from groups * cpg upward are not visited and keep the zeros set
  // above.
  const i64 cpg = d1 / groups;
  std::vector<float> set(static_cast<std::size_t>(cpg * d2)), res(set.size());
  std::vector<float> wv(set.size()), bv(set.size());
  for (i64 i = 0; i < d0; ++i) {
    for (i64 g = 0; g < groups; ++g) {
      i64 k = 0;
      for (i64 t = 0; t < d2; ++t)
        for (i64 c = g * cpg; c < (g + 1) * cpg; ++c) {
          // The channel index runs fastest. Weight and bias are repeated alongside each value, so
          // normalise_run can cross channel boundaries without special handling; c is the
          // tensor-wide channel, not one relative to the group.
          set[k] = x(i, c, t);
          wv[k] = w(c);
          bv[k] = b(c);
          ++k;
        }
      const moments s = set_moments(set.data(), k, eps);
      normalise_run(set.data(), k, s.mean, s.r, wv.data(), bv.data(), res.data(), gelu);
      k = 0;
      // Must walk t and c in the same nesting as the gather loop, or results land on the wrong
      // elements.
      for (i64 t = 0; t < d2; ++t)
        for (i64 c = g * cpg; c < (g + 1) * cpg; ++c) out(i, c, t) = res[k++];
    }
  }
  return out;
}

}  // namespace

tensor3 group_norm(const tensor3& x, const tensor1& w, const tensor1& b, int groups, float eps) {
  return group_norm_impl(x, w, b, groups, eps, false);
}

tensor3 group_norm_fused_gelu(const tensor3& x, const tensor1& w, const tensor1& b, float eps) {
  return group_norm_impl(x, w, b, 1, eps, true);
}

// Each (i, j) row along the last axis is its own set, so w and b must hold d2 contiguous values.
tensor3 layer_norm(const tensor3& x, const tensor1& w, const tensor1& b, float eps) {
  const i64 d0 = x.dimension(0), d1 = x.dimension(1), d2 = x.dimension(2);
  tensor3 out(d0, d1, d2);
  std::vector<float> set(static_cast<std::size_t>(d2)), res(set.size());
  for (i64 i = 0; i < d0; ++i)
    for (i64 j = 0; j < d1; ++j) {
      for (i64 k = 0; k < d2; ++k) set[k] = x(i, j, k);
      const moments s = set_moments(set.data(), d2, eps);
      normalise_run(set.data(), d2, s.mean, s.r, w.data(), b.data(), res.data(), false);
      for (i64 k = 0; k < d2; ++k) out(i, j, k) = res[k];
    }
  return out;
}

// Halves the given axis: the first half holds values, the second their gates. With size 6 on axis
// 1, out(a, 0, c) is x(a, 0, c) * sigmoid(x(a, 3, c)).
tensor3 glu(const tensor3& x, int axis) {
  if (x.dimension(axis) % 2 != 0) {
    throw std::invalid_argument("Dimension size must be evenly divisible by 2");
  }
  Eigen::array<i64, 3> dims{x.dimension(0), x.dimension(1), x.dimension(2)};
  const i64 h = dims[axis] / 2;
  dims[axis] = h;
  tensor3 out(dims);
  // Value and gate gathered side by side, then one vector pass.
  const i64 n = out.size();
  std::vector<float> gate(static_cast<std::size_t>(n));
  i64 k = 0;
  // Axis 0 must run fastest, because k indexes out's storage directly and has to match its element
  // order.
  for (i64 c = 0; c < dims[2]; ++c)
    for (i64 bb = 0; bb < dims[1]; ++bb)
      for (i64 a = 0; a < dims[0]; ++a) {
        i64 ga = a, gb = bb, gc = c;
        (axis == 0 ? ga : axis == 1 ? gb : gc) += h;
        out.data()[k] = x(a, bb, c);
        gate[k] = x(ga, gb, gc);
        ++k;
      }
  float* o = out.data();
  i64 i = 0;
  for (; i + VL <= n; i += VL)
    simd::store(o + i, simd::mul(simd::load(o + i), simd::sigmoid(simd::load(gate.data() + i))));
  if (i < n) {
    const int r = static_cast<int>(n - i);
    simd::store_part(
        o + i,
        simd::mul(simd::load_part(o + i, r), simd::sigmoid(simd::load_part(gate.data() + i, r))),
        r);
  }
  return out;
}

matrix gelu(const matrix& m) {
  matrix out = m;
  gelu_inplace(out.data(), out.size());
  return out;
}

}  // namespace stemnet::STEMNET_NS
