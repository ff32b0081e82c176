/*
 * Computes convolutions as one matrix product per call. The weights are packed as the left factor,
 * and each output position is a column of the right factor, given as pointers into the input where
 * possible instead of a copied patch. The forward path builds a plan first, then the product asks
 * it for column pointers and hands back finished columns for bias and activation. The transposed
 * path works alike, with two neighbouring input rows per column. The tensor entry points size the
 * result and choose between these paths and plain loops. Channels are contiguous in memory, then
 * height, then width.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "inference/net/impl.h"

namespace stemnet::STEMNET_NS {

using simd::vf;
using simd::VL;

namespace {

// Rounds towards minus infinity for b > 0, where plain division rounds towards zero: floor_div(-1,
// 4) is -((1 + 3) / 4) = -1. With 0 instead, plan_conv would take output row 0 as interior
// although its window runs past the input.
int floor_div(int a, int b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

const float* zero_run(scratch_arena& ar, int n) {
  if (n <= gemm::kZeroLen) return gemm::kZeros;
  float* z = ar.floats(static_cast<std::size_t>(n));
  std::fill(z, z + n, 0.f);
  return z;
}

// out[i] = c[i] + b[i] for i < m, through GELU when asked.
void finish_bias(const float* c, const float* b, int m, float* out, bool gelu) {
  int i = 0;
  for (; i + VL <= m; i += VL) {
    vf v = simd::add(simd::load(c + i), simd::load(b + i));
    simd::store(out + i, gelu ? simd::gelu(v) : v);
  }
  // The last k < VL values go through partial loads and stores, so nothing past m is read or
  // written.
  if (i < m) {
    const int k = m - i;
    vf v = simd::add(simd::load_part(c + i, k), simd::load_part(b + i, k));
    simd::store_part(out + i, gelu ? simd::gelu(v) : v, k);
  }
}

// out[i] = (c[i] + b[i]) * sigmoid(c[i + h] + b[i + h]) (+ e[i]) for i < h.
void finish_glu(const float* c, const float* b, int h, float* out, const float* e) {
  auto f = [](vf a, vf g) { return simd::mul(a, simd::sigmoid(g)); };
  int i = 0;
  for (; i + VL <= h; i += VL) {
    vf v = f(simd::add(simd::load(c + i), simd::load(b + i)),
             simd::add(simd::load(c + h + i), simd::load(b + h + i)));
    // The extra term is added after the gate, so the sigmoid does not scale it.
    if (e) v = simd::add(v, simd::load(e + i));
    simd::store(out + i, v);
  }
  if (i < h) {
    const int k = h - i;
    vf v = f(simd::add(simd::load_part(c + i, k), simd::load_part(b + i, k)),
             simd::add(simd::load_part(c + h + i, k), simd::load_part(b + h + i, k)));
    if (e) v = simd::add(v, simd::load_part(e + i, k));
    simd::store_part(out + i, v, k);
  }
}

}  // namespace

conv_plan plan_conv(scratch_arena& ar, const float* x, int H, int W, const conv_geom& g) {
  conv_plan p;
  p.x = x;
  p.cin = g.cin;
  p.H = H;
  p.W = W;
  p.ky = g.ky;
  p.kx = g.kx;
  p.sy = g.sy;
  p.py = g.py;
  p.px = g.px;
  // A one-tap axis ignores its dilation (the down-sampler carries dilation 0).
  p.dy = g.ky == 1 ? 1 : g.dy;
  p.dx = g.kx == 1 ? 1 : g.dx;
  p.Ho = std::max(conv_out_len(H, g.py, g.ky, g.sy, p.dy), 0);
  // The plan has no width stride: output columns advance by one input column, so callers must come
  // here only with sx == 1.
  p.Wo = std::max(conv_out_len(W, g.px, g.kx, 1, p.dx), 0);
  // Without vertical dilation the ky rows under the kernel are adjacent in memory, so one pointer
  // covers ky * cin floats and only the kx columns need separate groups.
  p.window = p.dy == 1;
  if (p.window) {
    p.groups = p.kx;
    for (int j = 0; j < p.kx; ++j) p.len[j] = p.ky * p.cin;
    p.zeros = zero_run(ar, p.ky * p.cin);
    // Rows whose whole window lies inside the input.
    p.h_lo = std::min((p.py + p.sy - 1) / p.sy, p.Ho);
    // Last row whose window ends inside the input. With H = 16, ky = 8, sy = 4, py = 2 and Ho = 4,
    // h_lo is 5 / 4 = 1 and h_hi is 10 / 4 = 2, so rows 0 and 3 are edges and nedge is 2.
    p.h_hi = std::min(floor_div(H - p.ky + p.py, p.sy), p.Ho - 1);
    // When no window fits, this empty range makes nedge equal Ho, so every row is served from the
    // edge copies.
    if (p.h_hi < p.h_lo) p.h_hi = p.h_lo - 1;
    p.nedge = p.h_lo + (p.Ho - 1 - p.h_hi);
    if (p.nedge > 0 && W > 0) {
      const i64 K = static_cast<i64>(p.ky) * p.cin;
      float* e = ar.floats(static_cast<std::size_t>(K * p.nedge * W));
      for (int w = 0; w < W; ++w) {
        for (int k = 0; k < p.nedge; ++k) {
          // Edge slots hold the top rows first, then the bottom ones; conv_plan::cols inverts this
          // mapping and must change with it.
          const int h = k < p.h_lo ? k : p.h_hi + 1 + (k - p.h_lo);
          float* dst = e + K * (k + static_cast<i64>(p.nedge) * w);
          for (int i = 0; i < p.ky; ++i) {
            const int row = h * p.sy - p.py + i;
            float* d = dst + static_cast<i64>(i) * p.cin;
            if (row >= 0 && row < H) {
              std::memcpy(d, x + static_cast<i64>(p.cin) * (row + static_cast<i64>(H) * w),
                          sizeof(float) * p.cin);
            } else {
              std::fill(d, d + p.cin, 0.f);
            }
          }
        }
      }
      p.edges = e;
    }
  } else {
    // Dilated rows are not adjacent, so each tap is its own group of cin floats. Padding then
    // needs only the shared zero run, with no edge copies.
    p.groups = p.kx * p.ky;
    if (p.groups > 64) throw std::bad_alloc();
    for (int j = 0; j < p.groups; ++j) p.len[j] = p.cin;
    p.zeros = zero_run(ar, p.cin);
  }
  return p;
}

// Writes the input pointers for n output positions from j0 on, with height running fastest: for Ho
// = 4, j0 = 7 is h = 3, w = 1. Group g of position j lands at p[g * stride + j].
void conv_plan::cols(i64 j0, int n, const float** p, int stride) const {
  const i64 cH = static_cast<i64>(cin) * H;
  // Starts one row early because the loop increments before use.
  int h = static_cast<int>(j0 % Ho) - 1;
  int w = static_cast<int>(j0 / Ho);
  for (int j = 0; j < n; ++j) {
    if (++h == Ho) {
      h = 0;
      ++w;
    }
    for (int gx = 0; gx < kx; ++gx) {
      const int wc = w + gx * dx - px;
      const bool win = wc >= 0 && wc < W;
      if (window) {
        const float* ptr = zeros;
        if (win) {
          if (h >= h_lo && h <= h_hi) {
            ptr = x + static_cast<i64>(cin) * (h * sy - py) + cH * wc;
          } else {
            const int k = h < h_lo ? h : h_lo + (h - h_hi - 1);
            ptr = edges + static_cast<i64>(ky) * cin * (k + static_cast<i64>(nedge) * wc);
          }
        }
        p[gx * stride + j] = ptr;
      } else {
        for (int iy = 0; iy < ky; ++iy) {
          const int row = h * sy + iy * dy - py;
          p[(gx * ky + iy) * stride + j] =
              win && row >= 0 && row < H ? x + static_cast<i64>(cin) * row + cH * wc : zeros;
        }
      }
    }
  }
}

void conv_fwd(scratch_arena& ar, const float* x, int H, int W, const conv_geom& g, const float* w,
              const float* b, epilogue ep, float* out, const float* emb) {
  // The plan's zeros and edge copies and the packed weights live in the arena, so the scope must
  // stay open until the product has finished.
  arena_scope scope(ar);
  const conv_plan p = plan_conv(ar, x, H, W, g);
  if (p.Ho <= 0 || p.Wo <= 0) return;
  gemm::packed_a a;
  pack_conv_weights(a, ar, w, g.cout, g.cin * p.ky * p.kx);
  const int cout = g.cout;
  // GLU consumes two channels for each one it writes, so out has cout / 2 channels while b still
  // holds cout values.
  const int outc = ep == epilogue::glu ? cout / 2 : cout;
  const int Ho = p.Ho;
  gemm::run(
      a, p.len, p.groups, p.columns(),
      [&](i64 j0, int n, const float** ptrs, int st) { p.cols(j0, n, ptrs, st); },
      [&](i64 j0, int n, const float* c, int ldc) {
        // The row is recovered from j0 alone, so a block of columns does not depend on which block
        // came before. It selects the row of emb, which is shared by all widths and read only
        // under GLU.
        int h = static_cast<int>(j0 % Ho);
        for (int j = 0; j < n; ++j) {
          float* o = out + static_cast<i64>(outc) * (j0 + j);
          const float* cc = c + static_cast<i64>(ldc) * j;
          if (ep == epilogue::glu) {
            finish_glu(cc, b, outc, o, emb ? emb + static_cast<i64>(outc) * h : nullptr);
          } else {
            finish_bias(cc, b, cout, o, ep == epilogue::gelu);
          }
          if (++h == Ho) h = 0;
        }
      },
      ar);
}

// Requires k == 2 * s, since exactly taps 0 to 2s - 1 are read. crop drops rows at the top and
// out_h bounds the bottom.
void conv_tr(scratch_arena& ar, const float* x, int cin, int H, int W, int cout, int k, int s,
             const float* w, const float* b, bool gelu, int crop, int out_h, float* out) {
  // Output row y = m*s + r - crop (r < s) sums tap r + s of input row m - 1 and tap r of row m,
  // so one product over the input rows m = 0 .. H (K = 2 cin, read from two rows in place)
  // gives all s residues at once: rows r*cout .. (r+1)*cout - 1 of its column m.
  (void)k;
  arena_scope scope(ar);
  int m_lo = 0;
  while (m_lo * s + (s - 1) - crop < 0) ++m_lo;
  // m_lo and m_hi keep just the product columns with at least one residue inside the output. For H
  // = 4, s = 4, crop = 2 and out_h = 16 they are 0 and 4: column 0 fills rows 0 and 1, column 4
  // rows 14 and 15.
  int m_hi = H;
  while (m_hi >= m_lo && m_hi * s - crop > out_h - 1) --m_hi;
  const int count = m_hi - m_lo + 1;
  if (count <= 0) return;
  const int len[2] = {cin, cin};
  const float* zeros = zero_run(ar, cin);
  gemm::packed_a a;
  gemm::pack_fn(a, ar, s * cout, 2 * cin, [&](int row, int kk) {
    // The first cin entries of a weight row pair with input row m - 1, the rest with row m,
    // matching the two pointers gathered below. For cout = 48 and s = 4, row 100 is r = 2, o = 4
    // and uses taps 6 and 2.
    const int r = row / cout, o = row % cout;
    const int tap = kk < cin ? r + s : r;
    const int c = kk < cin ? kk : kk - cin;
    return w[c + static_cast<i64>(cin) * (o + static_cast<i64>(cout) * tap)];
  });
  gemm::run(
      a, len, 2, static_cast<i64>(count) * W,
      [&](i64 j0, int n, const float** p, int st) {
        int m = m_lo + static_cast<int>(j0 % count) - 1;
        i64 col = static_cast<i64>(H) * (j0 / count);
        for (int j = 0; j < n; ++j) {
          if (++m > m_hi) {
            m = m_lo;
            col += H;
          }
          // Column m = 0 has no previous row and m = H no current one; zeros stand in for them.
          p[j] = m - 1 >= 0 && m - 1 < H ? x + static_cast<i64>(cin) * (col + m - 1) : zeros;
          p[st + j] = m < H ? x + static_cast<i64>(cin) * (col + m) : zeros;
        }
      },
      [&](i64 j0, int n, const float* c, int ldc) {
        int m = m_lo + static_cast<int>(j0 % count) - 1;
        i64 wcol = j0 / count;
        for (int j = 0; j < n; ++j) {
          if (++m > m_hi) {
            m = m_lo;
            ++wcol;
          }
          for (int r = 0; r < s; ++r) {
            const int y = m * s + r - crop;
            // The first and last columns can be partly cropped, so each residue is tested by
            // itself.
            if (y < 0 || y >= out_h) continue;
            float* o = out + static_cast<i64>(cout) * (y + static_cast<i64>(out_h) * wcol);
            finish_bias(c + static_cast<i64>(ldc) * j + static_cast<i64>(r) * cout, b, cout, o,
                        gelu);
          }
        }
      },
      ar);
}

tensor3 conv2d_any(const conv_geom& g, bool gelu, const tensor3& x, const tensor4& w,
                   const tensor1& b) {
  const int H = static_cast<int>(x.dimension(1));
  const int W = static_cast<int>(x.dimension(2));
  const int dy = g.ky == 1 ? 1 : g.dy;
  const int dx = g.kx == 1 ? 1 : g.dx;
  const int Ho = conv_out_len(H, g.py, g.ky, g.sy, dy);
  const int Wo = conv_out_len(W, g.px, g.kx, g.sx, dx);
  // Negative lengths are clamped, so an input too small for the kernel gives an empty tensor.
  tensor3 out(g.cout, std::max(Ho, 0), std::max(Wo, 0));
  if (Ho <= 0 || Wo <= 0) return out;
  if (g.sx == 1) {
    scratch_arena ar;
    conv_fwd(ar, x.data(), H, W, g, w.data(), b.data(), gelu ? epilogue::gelu : epilogue::none,
             out.data());
    return out;
  }
  // A width stride other than 1 is used by no member: plain sum.
  for (int o = 0; o < g.cout; ++o)
    for (int h = 0; h < Ho; ++h)
      for (int ww = 0; ww < Wo; ++ww) {
        float acc = b(o);
        for (int c = 0; c < g.cin; ++c)
          for (int i = 0; i < g.ky; ++i)
            for (int j = 0; j < g.kx; ++j) {
              const int y = h * g.sy + i * dy - g.py;
              const int xx = ww * g.sx + j * dx - g.px;
              if (y >= 0 && y < H && xx >= 0 && xx < W) acc += w(o, c, i, j) * x(c, y, xx);
            }
        out(o, h, ww) = gelu ? gelu1(acc) : acc;
      }
  return out;
}

tensor3 conv2d_tr_any(const conv_geom& g, bool gelu, const tensor3& x, const tensor4& w,
                      const tensor1& b) {
  const int H = static_cast<int>(x.dimension(1));
  const int W = static_cast<int>(x.dimension(2));
  // Full uncropped length: padding and dilation from g are not applied. For H = 4, sy = 4 and ky =
  // 8 it is 3 * 4 + 8 = 20.
  const int Ht = (H - 1) * g.sy + g.ky;
  const int Wt = (W - 1) * g.sx + g.kx;
  tensor3 out(g.cout, Ht, Wt);
  // conv_tr handles only a kernel of twice the stride and no width extent. With crop 0 it writes
  // every output row, so out needs no clearing first.
  if (g.kx == 1 && g.sx == 1 && g.ky == 2 * g.sy) {
    scratch_arena ar;
    conv_tr(ar, x.data(), g.cin, H, W, g.cout, g.ky, g.sy, w.data(), b.data(), gelu, 0, Ht,
            out.data());
    return out;
  }
  // Neighbouring input positions add into the same outputs, so the sums must start from zero.
  out.setZero();
  for (int c = 0; c < g.cin; ++c)
    for (int j = 0; j < H; ++j)
      for (int xx = 0; xx < W; ++xx)
        for (int i = 0; i < g.ky; ++i)
          for (int q = 0; q < g.kx; ++q)
            for (int o = 0; o < g.cout; ++o)
              out(o, j * g.sy + i, xx * g.sx + q) += x(c, j, xx) * w(c, o, i, q);
  // Bias and GELU wait until all contributions are in, because GELU of a sum is not the sum of
  // GELUs.
  for (int o = 0; o < g.cout; ++o)
    for (int y = 0; y < Ht; ++y)
      for (int xx = 0; xx < Wt; ++xx) {
        const float v = out(o, y, xx) + b(o);
        out(o, y, xx) = gelu ? gelu1(v) : v;
      }
  return out;
}

}  // namespace stemnet::STEMNET_NS
