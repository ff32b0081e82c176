/*
 * Gives the kernels one vocabulary of vector operations over three register widths, chosen at
 * compile time from the compiler's predefined macros. Each branch defines the same types and
 * functions, and the code after the branches is written once on top of them, so a primitive used
 * there has to exist in all three. The shared part gathers statistics in double and approximates
 * exp, erf, GELU and sigmoid: gelu goes through erf, which like sigmoid relies on recip and
 * exp_in_range. Those two expect arguments already limited to their range, and the callers do the
 * clamping.
 */
#pragma once
// One vector type per kernel set (AVX-512, AVX2/FMA or SSE2) and the few operations the kernels
// use. Every loop runs its vector body from element 0 and finishes with the same vector code on
// a partial vector, so a result never depends on where a buffer happens to start in memory.

#include <immintrin.h>

#include <cstddef>
#include <cstring>

namespace stemnet::simd {

#if defined(__AVX512F__)

// AVX-512 has to be tested first, since compilers targeting it define __AVX2__ as well. In each
// branch VL is twice DL.
inline constexpr int VL = 16;
using vf = __m512;
using vd = __m512d;
using vi = __m512i;

inline vf load(const float* p) {
  return _mm512_loadu_ps(p);
}
inline void store(float* p, vf v) {
  _mm512_storeu_ps(p, v);
}
// n low mask bits select the lanes: n = 3 gives binary 111. Lanes beyond n become zero and their
// memory is not accessed, so p may end right after n floats.
inline vf load_part(const float* p, int n) {
  return _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << n) - 1u), p);
}
// Memory past the first n floats stays untouched.
inline void store_part(float* p, vf v, int n) {
  _mm512_mask_storeu_ps(p, static_cast<__mmask16>((1u << n) - 1u), v);
}
inline vf set1(float v) {
  return _mm512_set1_ps(v);
}
inline vf zero() {
  return _mm512_setzero_ps();
}
inline vf add(vf a, vf b) {
  return _mm512_add_ps(a, b);
}
inline vf sub(vf a, vf b) {
  return _mm512_sub_ps(a, b);
}
inline vf mul(vf a, vf b) {
  return _mm512_mul_ps(a, b);
}
inline vf div(vf a, vf b) {
  return _mm512_div_ps(a, b);
}
inline vf fmadd(vf a, vf b, vf c) {
  return _mm512_fmadd_ps(a, b, c);
}
inline vf fnmadd(vf a, vf b, vf c) {
  return _mm512_fnmadd_ps(a, b, c);
}
inline vf rcp_estimate(vf a) {
  return _mm512_rcp14_ps(a);
}
// When an operand is NaN the x86 instruction returns the second one, so argument order matters:
// max(x, lo) turns a NaN x into lo. The same holds for min.
inline vf max(vf a, vf b) {
  return _mm512_max_ps(a, b);
}
inline vf min(vf a, vf b) {
  return _mm512_min_ps(a, b);
}
inline vf abs(vf a) {
  return _mm512_abs_ps(a);
}
// Bits of `sign` copied onto the magnitude `mag`.
inline vf copysign(vf mag, vf sign) {
  // m has only the sign bit set in each lane. The truth table 0xD8 takes the bit from sign where m
  // is 1 and from mag where it is 0, so 2 and -3 give -2.
  const vi m = _mm512_set1_epi32(0x80000000);
  return _mm512_castsi512_ps(
      _mm512_ternarylogic_epi32(_mm512_castps_si512(mag), _mm512_castps_si512(sign), m, 0xD8));
}
// a < b ? x : y
inline vf select_lt(vf a, vf b, vf x, vf y) {
  // The blend takes its last argument where the mask is set, hence y before x. An ordered compare
  // is false for NaN, which therefore selects y.
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(a, b, _CMP_LT_OQ), y, x);
}
// Rounds by the current mode, to nearest even by default, and does not truncate: 2.5 becomes 2 and
// 3.5 becomes 4. exp_in_range needs this to keep its remainder small.
inline vi to_int(vf a) {
  return _mm512_cvtps_epi32(a);
}
inline vf to_float(vi a) {
  return _mm512_cvtepi32_ps(a);
}
// 2^n for integer n in [-126, 127].
inline vf pow2i(vi n) {
  // Builds the float from its exponent field: n = 3 gives 130 << 23, the bits of 8.0. Outside the
  // stated range the field would no longer encode a normal number.
  return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_add_epi32(n, _mm512_set1_epi32(127)), 23));
}
inline float hmax(vf v) {
  return _mm512_reduce_max_ps(v);
}
// Fixed-order horizontal sum: halves folded onto each other.
inline float hsum(vf v) {
  const __m256 a = _mm256_add_ps(_mm512_castps512_ps256(v), _mm512_extractf32x8_ps(v, 1));
  __m128 b = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
  b = _mm_add_ps(b, _mm_movehl_ps(b, b));
  b = _mm_add_ss(b, _mm_movehdup_ps(b));
  return _mm_cvtss_f32(b);
}

inline constexpr int DL = 8;  // doubles per double vector
inline vd dset1(double v) {
  return _mm512_set1_pd(v);
}
inline vd dzero() {
  return _mm512_setzero_pd();
}
inline vd dload(const double* p) {
  return _mm512_loadu_pd(p);
}
inline void dstore(double* p, vd v) {
  _mm512_storeu_pd(p, v);
}
inline vd dadd(vd a, vd b) {
  return _mm512_add_pd(a, b);
}
inline vd dsub(vd a, vd b) {
  return _mm512_sub_pd(a, b);
}
inline vd dfmadd(vd a, vd b, vd c) {
  return _mm512_fmadd_pd(a, b, c);
}
inline vd lo_half(vf v) {
  return _mm512_cvtps_pd(_mm512_castps512_ps256(v));
}
// The 256-bit extract is an AVX-512DQ instruction, so the build target must enable DQ as well as
// F.
inline vd hi_half(vf v) {
  return _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1));
}
// The aligned store requires the 64-byte alignment of t. The grouping folds lanes four apart
// first; changing it can change the last bits of a sum.
inline double dhsum(vd v) {
  alignas(64) double t[8];
  _mm512_store_pd(t, v);
  return ((t[0] + t[4]) + (t[1] + t[5])) + ((t[2] + t[6]) + (t[3] + t[7]));
}

#elif defined(__AVX2__)

inline constexpr int VL = 8;
using vf = __m256;
using vd = __m256d;
using vi = __m256i;

// Slides an 8-lane window over eight -1 and eight 0 entries, so n must lie in 0 to 8. For n = 3 it
// starts at index 5 and yields three set lanes followed by five clear ones.
inline __m256i part_mask(int n) {
  alignas(32) static constexpr int kBits[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                0,  0,  0,  0,  0,  0,  0,  0};
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kBits + 8 - n));
}
inline vf load(const float* p) {
  return _mm256_loadu_ps(p);
}
inline void store(float* p, vf v) {
  _mm256_storeu_ps(p, v);
}
// The masked load reads lanes whose mask sign bit is set and zeroes the rest, without touching
// memory beyond n floats.
inline vf load_part(const float* p, int n) {
  return _mm256_maskload_ps(p, part_mask(n));
}
inline void store_part(float* p, vf v, int n) {
  _mm256_maskstore_ps(p, part_mask(n), v);
}
inline vf set1(float v) {
  return _mm256_set1_ps(v);
}
inline vf zero() {
  return _mm256_setzero_ps();
}
inline vf add(vf a, vf b) {
  return _mm256_add_ps(a, b);
}
inline vf sub(vf a, vf b) {
  return _mm256_sub_ps(a, b);
}
inline vf mul(vf a, vf b) {
  return _mm256_mul_ps(a, b);
}
inline vf div(vf a, vf b) {
  return _mm256_div_ps(a, b);
}
inline vf fmadd(vf a, vf b, vf c) {
  return _mm256_fmadd_ps(a, b, c);
}
inline vf fnmadd(vf a, vf b, vf c) {
  return _mm256_fnmadd_ps(a, b, c);
}
inline vf rcp_estimate(vf a) {
  return _mm256_rcp_ps(a);
}
inline vf max(vf a, vf b) {
  return _mm256_max_ps(a, b);
}
inline vf min(vf a, vf b) {
  return _mm256_min_ps(a, b);
}
inline vf abs(vf a) {
  // -0.f has just the sign bit set, so and-not clears the sign and keeps all other bits.
  return _mm256_andnot_ps(_mm256_set1_ps(-0.f), a);
}
inline vf copysign(vf mag, vf sign) {
  const vf m = _mm256_set1_ps(-0.f);
  return _mm256_or_ps(_mm256_andnot_ps(m, mag), _mm256_and_ps(m, sign));
}
inline vf select_lt(vf a, vf b, vf x, vf y) {
  return _mm256_blendv_ps(y, x, _mm256_cmp_ps(a, b, _CMP_LT_OQ));
}
inline vi to_int(vf a) {
  return _mm256_cvtps_epi32(a);
}
inline vf to_float(vi a) {
  return _mm256_cvtepi32_ps(a);
}
inline vf pow2i(vi n) {
  return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n, _mm256_set1_epi32(127)), 23));
}
inline float hmax(vf v) {
  __m128 b = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  b = _mm_max_ps(b, _mm_movehl_ps(b, b));
  b = _mm_max_ss(b, _mm_movehdup_ps(b));
  return _mm_cvtss_f32(b);
}
// Adds lanes four apart, then two apart, then the last pair: 1 to 8 become 6, 8, 10, 12, then 16
// and 20, then 36.
inline float hsum(vf v) {
  __m128 b = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  b = _mm_add_ps(b, _mm_movehl_ps(b, b));
  b = _mm_add_ss(b, _mm_movehdup_ps(b));
  return _mm_cvtss_f32(b);
}

inline constexpr int DL = 4;
inline vd dset1(double v) {
  return _mm256_set1_pd(v);
}
inline vd dzero() {
  return _mm256_setzero_pd();
}
inline vd dload(const double* p) {
  return _mm256_loadu_pd(p);
}
inline void dstore(double* p, vd v) {
  _mm256_storeu_pd(p, v);
}
inline vd dadd(vd a, vd b) {
  return _mm256_add_pd(a, b);
}
inline vd dsub(vd a, vd b) {
  return _mm256_sub_pd(a, b);
}
inline vd dfmadd(vd a, vd b, vd c) {
  return _mm256_fmadd_pd(a, b, c);
}
// Widening float to double is exact, so no precision is lost before the shift is subtracted.
inline vd lo_half(vf v) {
  return _mm256_cvtps_pd(_mm256_castps256_ps128(v));
}
inline vd hi_half(vf v) {
  return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}
inline double dhsum(vd v) {
  alignas(32) double t[4];
  _mm256_store_pd(t, v);
  return (t[0] + t[2]) + (t[1] + t[3]);
}

#else  // SSE2, the x86-64 baseline

inline constexpr int VL = 4;
using vf = __m128;
using vd = __m128d;
using vi = __m128i;

inline vf load(const float* p) {
  return _mm_loadu_ps(p);
}
inline void store(float* p, vf v) {
  _mm_storeu_ps(p, v);
}
// SSE2 has no masked float load. Copying through a zeroed buffer reads exactly n floats and leaves
// the spare lanes zero, as in the other branches.
inline vf load_part(const float* p, int n) {
  alignas(16) float t[4] = {0.f, 0.f, 0.f, 0.f};
  std::memcpy(t, p, sizeof(float) * static_cast<std::size_t>(n));
  return _mm_load_ps(t);
}
inline void store_part(float* p, vf v, int n) {
  alignas(16) float t[4];
  _mm_store_ps(t, v);
  std::memcpy(p, t, sizeof(float) * static_cast<std::size_t>(n));
}
inline vf set1(float v) {
  return _mm_set1_ps(v);
}
inline vf zero() {
  return _mm_setzero_ps();
}
inline vf add(vf a, vf b) {
  return _mm_add_ps(a, b);
}
inline vf sub(vf a, vf b) {
  return _mm_sub_ps(a, b);
}
inline vf mul(vf a, vf b) {
  return _mm_mul_ps(a, b);
}
inline vf div(vf a, vf b) {
  return _mm_div_ps(a, b);
}
// Without FMA the product is rounded before the addition, so the last bits can differ from those
// of the wider kernel sets.
inline vf fmadd(vf a, vf b, vf c) {
  return _mm_add_ps(_mm_mul_ps(a, b), c);
}
inline vf fnmadd(vf a, vf b, vf c) {
  return _mm_sub_ps(c, _mm_mul_ps(a, b));
}
inline vf rcp_estimate(vf a) {
  return _mm_rcp_ps(a);
}
inline vf max(vf a, vf b) {
  return _mm_max_ps(a, b);
}
inline vf min(vf a, vf b) {
  return _mm_min_ps(a, b);
}
inline vf abs(vf a) {
  return _mm_andnot_ps(_mm_set1_ps(-0.f), a);
}
inline vf copysign(vf mag, vf sign) {
  const vf m = _mm_set1_ps(-0.f);
  return _mm_or_ps(_mm_andnot_ps(m, mag), _mm_and_ps(m, sign));
}
// SSE2 lacks a blend instruction, so the all-ones or all-zeros compare mask picks the bits of x or
// y.
inline vf select_lt(vf a, vf b, vf x, vf y) {
  const vf m = _mm_cmplt_ps(a, b);
  return _mm_or_ps(_mm_and_ps(m, x), _mm_andnot_ps(m, y));
}
inline vi to_int(vf a) {
  return _mm_cvtps_epi32(a);
}
inline vf to_float(vi a) {
  return _mm_cvtepi32_ps(a);
}
inline vf pow2i(vi n) {
  return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
}
inline float hmax(vf v) {
  vf b = _mm_max_ps(v, _mm_movehl_ps(v, v));
  // Copies lane 1 into every lane; the movehdup used by the wider branches needs SSE3.
  b = _mm_max_ss(b, _mm_shuffle_ps(b, b, 0x55));
  return _mm_cvtss_f32(b);
}
inline float hsum(vf v) {
  vf b = _mm_add_ps(v, _mm_movehl_ps(v, v));
  b = _mm_add_ss(b, _mm_shuffle_ps(b, b, 0x55));
  return _mm_cvtss_f32(b);
}

inline constexpr int DL = 2;
inline vd dset1(double v) {
  return _mm_set1_pd(v);
}
inline vd dzero() {
  return _mm_setzero_pd();
}
inline vd dload(const double* p) {
  return _mm_loadu_pd(p);
}
inline void dstore(double* p, vd v) {
  _mm_storeu_pd(p, v);
}
inline vd dadd(vd a, vd b) {
  return _mm_add_pd(a, b);
}
inline vd dsub(vd a, vd b) {
  return _mm_sub_pd(a, b);
}
inline vd dfmadd(vd a, vd b, vd c) {
  return _mm_add_pd(_mm_mul_pd(a, b), c);
}
inline vd lo_half(vf v) {
  return _mm_cvtps_pd(v);
}
inline vd hi_half(vf v) {
  // The conversion reads only the two low floats, so the upper pair is moved down first.
  return _mm_cvtps_pd(_mm_movehl_ps(v, v));
}
inline double dhsum(vd v) {
  alignas(16) double t[2];
  _mm_store_pd(t, v);
  return t[0] + t[1];
}

#endif

// Sums of (x - shift) and (x - shift)^2 in double lanes: the statistics of a normalisation set in
// one pass. With the shift taken from the set itself the second sum loses nothing to
// cancellation (its relative error stays near n * 2^-53), and neither sum's error grows with
// float precision as the set gets larger.
struct dstats {
  // a1 and b1 collect deviations from the lower and upper half of each vector, a2 and b2 their
  // squares. They start at zero, so an unused dstats merges as a no-op.
  vd a1 = dzero(), b1 = dzero(), a2 = dzero(), b2 = dzero();
  // Every call on one object needs the same shift, and so do two objects that are merged; sums
  // around different shifts cannot be added.
  void add(vf v, vd shift) {
    const vd lo = dsub(lo_half(v), shift);
    const vd hi = dsub(hi_half(v), shift);
    a1 = dadd(a1, lo);
    b1 = dadd(b1, hi);
    a2 = dfmadd(lo, lo, a2);
    b2 = dfmadd(hi, hi, b2);
  }
  void merge(const dstats& o) {
    a1 = dadd(a1, o.a1);
    b1 = dadd(b1, o.b1);
    a2 = dadd(a2, o.a2);
    b2 = dadd(b2, o.b2);
  }
  double sum1() const { return dhsum(dadd(a1, b1)); }
  double sum2() const { return dhsum(dadd(a2, b2)); }
};

// 1 / a for finite a >= 1 within about 1 ulp: the estimate refined by Newton steps (one after
// the 14-bit AVX-512 estimate, two after the 12-bit ones).
inline vf recip(vf a) {
  // Each step r * (2 - a * r) squares the relative error: for a = 4, r = 0.24 becomes 0.24 * 1.04
  // = 0.2496, going from 4% off to 0.16%.
  vf r = rcp_estimate(a);
  r = mul(r, fnmadd(a, r, set1(2.f)));
#if !defined(__AVX512F__)
  r = mul(r, fnmadd(a, r, set1(2.f)));
#endif
  return r;
}

// e^x for x in [-87.3, 88] within about 2 ulp (the caller keeps x in range).
inline vf exp_in_range(vf x) {
  // Splits x into n * ln 2 + r with n the nearest integer, so |r| stays near 0.35 or below. For x
  // = 10, n is 14 and r about 0.296; e^r is about 1.344, and times 2^14 that gives 22026.
  const vf n = to_float(to_int(mul(x, set1(1.44269504f))));
  // ln 2 is subtracted in two parts. The first has so few significant bits that n times it is
  // exact in float even without FMA; the second restores the missing low part.
  vf r = fnmadd(n, set1(0.693145752f), x);
  r = fnmadd(n, set1(1.42860677e-6f), r);
  vf p = set1(1.98909809e-4f);
  p = fmadd(p, r, set1(1.39336410e-3f));
  p = fmadd(p, r, set1(8.33331093e-3f));
  p = fmadd(p, r, set1(4.16664650e-2f));
  p = fmadd(p, r, set1(1.66666667e-1f));
  p = fmadd(p, r, set1(5.00000001e-1f));
  // Evaluates 1 + r + r^2 * p, adding the small polynomial term last so that the leading terms
  // keep their accuracy.
  p = fmadd(p, mul(r, r), add(r, set1(1.f)));
  return mul(p, pow2i(to_int(n)));
}

// e^x within about 2 ulp; 0 below the smallest normal result and +inf above e^88.
inline vf exp(vf x) {
  const vf lo = set1(-87.33654f);
  // Keeps the power of two at most 2^127.
  const vf hi = set1(88.f);
  vf y = exp_in_range(min(max(x, lo), hi));
  // Both selects compare the original x, because the clamped copy no longer shows which lanes were
  // out of range.
  y = select_lt(x, lo, zero(), y);
  y = select_lt(hi, x, set1(__builtin_inff()), y);
  return y;
}

// erf(x) within about 1.5e-7 absolute and a few ulp relative near 0.
inline vf erf(vf x) {
  // Beyond 4, erf rounds to 1 in float, so the cap does not change the result and keeps -x^2 at
  // -16 or above, inside the range of exp_in_range.
  const vf ax = min(abs(x), set1(4.f));
  // |x| < 1: x * P(x^2).
  const vf u = mul(ax, ax);
  vf p = set1(-9.66704457e-6f);
  p = fmadd(p, u, set1(1.12659590e-4f));
  p = fmadd(p, u, set1(-8.48408041e-4f));
  p = fmadd(p, u, set1(5.22103181e-3f));
  p = fmadd(p, u, set1(-2.68654307e-2f));
  p = fmadd(p, u, set1(1.12837825e-1f));
  p = fmadd(p, u, set1(-3.76126385e-1f));
  p = fmadd(p, u, set1(1.12837917f));
  // Multiplying by ax last keeps the relative accuracy for tiny arguments and gives exactly 0 at
  // 0.
  const vf small = mul(ax, p);
  // |x| >= 1: 1 - exp(-x^2) * K(1/|x| - 0.625).
  const vf s = sub(recip(max(ax, set1(1.f))), set1(0.625f));
  // Both formulas are computed for every lane. The max with 1 above keeps recip within its domain
  // in lanes that end up using the small formula, and subtracting 0.625 centres s on zero, from
  // -0.375 to 0.375.
  vf k = set1(2.503254319e-2f);
  k = fmadd(k, s, set1(-7.090389201e-3f));
  k = fmadd(k, s, set1(-2.661022416e-2f));
  k = fmadd(k, s, set1(4.466035464e-2f));
  k = fmadd(k, s, set1(-4.697577546e-2f));
  k = fmadd(k, s, set1(2.325842892e-2f));
  k = fmadd(k, s, set1(4.376821965e-2f));
  k = fmadd(k, s, set1(-1.723935044e-1f));
  k = fmadd(k, s, set1(3.822837582e-1f));
  k = fmadd(k, s, set1(3.059529888e-1f));
  const vf large = fnmadd(exp_in_range(sub(zero(), u)), k, set1(1.f));
  // erf is odd, so the work is done on |x| and the sign of x is put back at the end.
  return copysign(select_lt(ax, set1(1.f), small, large), x);
}

// (erf(v * 0.70710677) + 1) * (v * 0.5), never positive for negative v.
inline vf gelu(vf v) {
  // For strongly negative v, an erf rounded slightly below -1 would make e negative and the
  // product positive; the max with zero prevents that. A NaN v still reaches the result through
  // the second factor.
  const vf e = add(erf(mul(v, set1(0.70710677f))), set1(1.f));
  return mul(max(e, zero()), mul(v, set1(0.5f)));
}

// 1 / (1 + e^-v); e^-v is kept below 1.7e38, where the result is already below 6e-39.
inline vf sigmoid(vf v) {
  // The lower limit handles large positive v, where the sum rounds to 1. Adding 1 also guarantees
  // the argument of at least 1 that recip expects; v = 0 gives 1/2.
  const vf t = min(max(sub(zero(), v), set1(-87.33654f)), set1(88.f));
  return recip(add(exp_in_range(t), set1(1.f)));
}

// Applies f to n floats in place.
template <class F>
inline void map_inplace(float* p, std::ptrdiff_t n, F f) {
  // With VL 8 and n = 19, two full vectors are followed by a partial one of 3. Its spare lanes
  // hold zeros, so f must accept zero, and their results are dropped. For n = 0 nothing is read or
  // written.
  std::ptrdiff_t i = 0;
  for (; i + VL <= n; i += VL) store(p + i, f(load(p + i)));
  if (i < n)
    store_part(p + i, f(load_part(p + i, static_cast<int>(n - i))), static_cast<int>(n - i));
}

}  // namespace stemnet::simd
