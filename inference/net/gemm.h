#pragma once
// The network's one matrix product: C (M x N) = A (M x K) * B (K x N), column-major, with the
// weights A packed into panels of whole vectors of rows and the columns of B read in place
// through one pointer per column and per group of K (so convolution windows, padding and
// transposed layouts need no column matrix). Every block of columns is finished by the caller's
// epilogue (bias, activation, gating, residual, statistics) while it is still in cache.

#include <algorithm>
#include <cstdint>
#include <new>

#include "inference/net/simd.h"
#include "inference/scratch.h"

namespace stemnet::STEMNET_NS {

namespace gemm {

using simd::vf;
using simd::VL;

#if defined(__AVX512F__)
inline constexpr int NR = 8;      // columns per micro-tile
inline constexpr int MV_MAX = 3;  // vectors of rows per panel
#else
inline constexpr int NR = 6;
inline constexpr int MV_MAX = 2;
#endif
inline constexpr int KC = 256;  // depth of one pass over a block
inline constexpr int kMaxPanels = 1024;
inline constexpr int kZeroLen = 4096;

// A column that lies outside the input (padding) points here.
alignas(64) inline const float kZeros[kZeroLen] = {};

struct packed_a {
  float* data = nullptr;
  int M = 0, K = 0, Mpad = 0;
  int panels = 0;
  int row0[kMaxPanels];  // first row of each panel
  int mv[kMaxPanels];    // vectors of rows in each panel
  std::int64_t off[kMaxPanels];
};

inline int round_up(int n, int m) {
  return (n + m - 1) / m * m;
}

// Splits ceil(M / VL) vectors into panels of MV_MAX vectors, avoiding a lone one-vector panel
// where two-vector panels fit.
inline void plan_panels(packed_a& a, int M, int K) {
  a.M = M;
  a.K = K;
  const int vecs = (M + VL - 1) / VL;
  if (vecs > kMaxPanels) throw std::bad_alloc();
  a.Mpad = vecs * VL;
  int left = vecs, row = 0, p = 0;
  std::int64_t off = 0;
  while (left > 0) {
    int take = std::min(left, MV_MAX);
    if (MV_MAX == 3 && left == 4) take = 2;
    a.row0[p] = row;
    a.mv[p] = take;
    a.off[p] = off;
    off += static_cast<std::int64_t>(take) * VL * K;
    row += take * VL;
    left -= take;
    ++p;
  }
  a.panels = p;
}

// Packs A(i, k) = base[i * rs + k * cs].
inline void pack(packed_a& a, scratch_arena& ar, int M, int K, const float* base, std::int64_t rs,
                 std::int64_t cs) {
  plan_panels(a, M, K);
  a.data = ar.floats(static_cast<std::size_t>(a.Mpad) * K);
  for (int p = 0; p < a.panels; ++p) {
    const int mr = a.mv[p] * VL;
    const int r0 = a.row0[p];
    const int rows = std::max(0, std::min(mr, M - r0));
    float* dst = a.data + a.off[p];
    if (rs == 1) {
      for (int k = 0; k < K; ++k) {
        float* d = dst + static_cast<std::int64_t>(k) * mr;
        const float* s = base + static_cast<std::int64_t>(k) * cs + r0;
        std::copy(s, s + rows, d);
        std::fill(d + rows, d + mr, 0.f);
      }
    } else {
      // Rows are read along their length and written across the panel: reading down a column
      // instead would touch one cache line per row at a stride that maps them all to one set.
      if (rows < mr)
        for (int k = 0; k < K; ++k) std::fill(dst + k * mr + rows, dst + (k + 1) * mr, 0.f);
      for (int i = 0; i < rows; ++i) {
        const float* s = base + (r0 + i) * rs;
        for (int k = 0; k < K; ++k) dst[k * mr + i] = s[k * cs];
      }
    }
  }
}

// Packs A(i, k) = f(i, k).
template <class F>
inline void pack_fn(packed_a& a, scratch_arena& ar, int M, int K, F f) {
  plan_panels(a, M, K);
  a.data = ar.floats(static_cast<std::size_t>(a.Mpad) * K);
  for (int p = 0; p < a.panels; ++p) {
    const int mr = a.mv[p] * VL;
    const int r0 = a.row0[p];
    float* dst = a.data + a.off[p];
    for (int k = 0; k < K; ++k)
      for (int i = 0; i < mr; ++i) dst[k * mr + i] = r0 + i < M ? f(r0 + i, k) : 0.f;
  }
}

// One MV*VL x NR tile of C over kc steps of K; b[j] + boff is column j's data for these steps.
template <int MV>
__attribute__((noinline)) void tile(int kc, const float* __restrict a, const float* const* b,
                                    int boff, float* __restrict c, int ldc, bool accumulate) {
  vf r[MV][NR];
  for (int m = 0; m < MV; ++m)
    for (int j = 0; j < NR; ++j) r[m][j] = simd::zero();
  const float* bp[NR];
  for (int j = 0; j < NR; ++j) bp[j] = b[j] + boff;
  for (int k = 0; k < kc; ++k) {
    vf av[MV];
    for (int m = 0; m < MV; ++m) av[m] = simd::load(a + (k * MV + m) * VL);
    for (int j = 0; j < NR; ++j) {
      const vf bb = simd::set1(bp[j][k]);
      for (int m = 0; m < MV; ++m) r[m][j] = simd::fmadd(av[m], bb, r[m][j]);
    }
  }
  if (accumulate) {
    for (int j = 0; j < NR; ++j)
      for (int m = 0; m < MV; ++m) {
        float* cc = c + static_cast<std::int64_t>(j) * ldc + m * VL;
        simd::store(cc, simd::add(simd::load(cc), r[m][j]));
      }
  } else {
    for (int j = 0; j < NR; ++j)
      for (int m = 0; m < MV; ++m)
        simd::store(c + static_cast<std::int64_t>(j) * ldc + m * VL, r[m][j]);
  }
}

inline void tile_any(int mv, int kc, const float* a, const float* const* b, int boff, float* c,
                     int ldc, bool accumulate) {
  switch (mv) {
    case 1:
      tile<1>(kc, a, b, boff, c, ldc, accumulate);
      break;
    case 2:
      tile<2>(kc, a, b, boff, c, ldc, accumulate);
      break;
#if defined(__AVX512F__)
    case 3:
      tile<3>(kc, a, b, boff, c, ldc, accumulate);
      break;
#endif
    default:
      break;
  }
}

// Columns per block: C (Mpad x nc) and the B block stay in the core's own caches.
inline int block_columns(int Mpad, std::int64_t N) {
  int nc = std::clamp(98304 / std::max(Mpad, 1), 4 * NR, 256);
  nc = nc / NR * NR;
  const std::int64_t need = (N + NR - 1) / NR * NR;
  return static_cast<int>(std::min<std::int64_t>(nc, std::max<std::int64_t>(need, NR)));
}

// C = A * B over N columns. The K axis is `groups` runs of len[g] values each; cols(j0, n, ptrs,
// stride) sets ptrs[g * stride + j] to column j0 + j's run of group g (kZeros for padding);
// epi(j0, n, C, ldc) receives the finished block, rows 0 .. M-1 of each of its n columns, and
// may change it. `c_block` (Mpad x nc_hint floats), when given, holds the block.
template <class Cols, class Epi>
void run(const packed_a& A, const int* len, int groups, std::int64_t N, Cols&& cols, Epi&& epi,
         scratch_arena& ar, int nc_hint = 0, float* c_block = nullptr) {
  if (N <= 0) return;
  arena_scope scope(ar);
  const int nc = nc_hint > 0 ? round_up(nc_hint, NR) : block_columns(A.Mpad, N);
  float* C = c_block ? c_block : ar.floats(static_cast<std::size_t>(A.Mpad) * nc);
  const float** ptrs = ar.take<const float*>(static_cast<std::size_t>(groups) * nc);
  // The passes over K: (group, offset in the group, length, offset in A's K).
  struct pass {
    int g, off, len, k;
  };
  int npass = 0;
  for (int g = 0; g < groups; ++g) npass += (len[g] + KC - 1) / KC;
  pass* passes = ar.take<pass>(static_cast<std::size_t>(std::max(npass, 1)));
  npass = 0;
  for (int g = 0, k = 0; g < groups; k += len[g], ++g)
    for (int o = 0; o < len[g]; o += KC) passes[npass++] = {g, o, std::min(KC, len[g] - o), k + o};
  // Panels per block of rows that stays in the second-level cache across the column tiles.
  const int rows_per_block = 384;
  for (std::int64_t j0 = 0; j0 < N; j0 += nc) {
    const int n = static_cast<int>(std::min<std::int64_t>(nc, N - j0));
    const int ntiles = (n + NR - 1) / NR;
    cols(j0, n, ptrs, nc);
    for (int g = 0; g < groups; ++g)
      for (int j = n; j < ntiles * NR; ++j) ptrs[g * nc + j] = ptrs[g * nc + n - 1];
    for (int s = 0; s < npass; ++s) {
      const pass& ps = passes[s];
      for (int p0 = 0; p0 < A.panels;) {
        int p1 = p0, rows = 0;
        while (p1 < A.panels && (p1 == p0 || rows + A.mv[p1] * VL <= rows_per_block)) {
          rows += A.mv[p1] * VL;
          ++p1;
        }
        for (int t = 0; t < ntiles; ++t) {
          const float* const* bt = ptrs + ps.g * nc + t * NR;
          for (int p = p0; p < p1; ++p) {
            const int mr = A.mv[p] * VL;
            tile_any(A.mv[p], ps.len, A.data + A.off[p] + static_cast<std::int64_t>(ps.k) * mr, bt,
                     ps.off, C + A.row0[p] + static_cast<std::int64_t>(t) * NR * A.Mpad, A.Mpad,
                     s > 0);
          }
        }
        p0 = p1;
      }
    }
    epi(j0, n, C, A.Mpad);
  }
}

}  // namespace gemm

}  // namespace stemnet::STEMNET_NS
