#include <algorithm>
#include <cstring>
#include <vector>

#include "inference/net/impl.h"

namespace stemnet::STEMNET_NS {

namespace {

using Eigen::Index;
using cmap = Eigen::Map<const matrix>;
using mmap = Eigen::Map<matrix>;
using strided = Eigen::Map<const matrix, 0, Eigen::OuterStride<>>;

int ceil_div(int a, int b) {
  return (a + b - 1) / b;
}

// Applies bias and the epilogue to `len` columns of the product block `blk` (cout rows) and
// writes them to out columns starting at `dst` (out has cout or cout/2 rows).
void finish_columns(const float* blk, int cout, Index len, const float* bias, epilogue ep,
                    float* dst) {
  cmap in(blk, cout, len);
  Eigen::Map<const vector> bv(bias, cout);
  if (ep == epilogue::glu) {
    const int h = cout / 2;
    for (Index j = 0; j < len; ++j)
      glu_column(blk + static_cast<Index>(cout) * j, bias, h, dst + h * j);
    return;
  }
  mmap o(dst, cout, len);
  o.noalias() = in.colwise() + bv;
  if (ep == epilogue::gelu) gelu_inplace(dst, static_cast<Index>(cout) * len);
}

}  // namespace

void conv_fwd(const float* x, int H, int W, const conv_geom& g, const float* w, const float* b,
              epilogue ep, float* out, int* ho_out, int* wo_out) {
  const int cin = g.cin;
  const int cout = g.cout;
  const int Ho = conv_out_len(H, g.py, g.ky, g.sy, g.dy);
  const int Wo = conv_out_len(W, g.px, g.kx, 1, g.dx);
  if (ho_out) *ho_out = Ho;
  if (wo_out) *wo_out = Wo;
  if (Ho <= 0 || Wo <= 0) return;
  const int extent = g.dy * (g.ky - 1) + 1;
  const int outc = ep == epilogue::glu ? cout / 2 : cout;

  // Every output window becomes a column of a strided view into a zero-padded copy: output
  // (h, w) starts at element cin * sy * (h + ho_ext * w) of the copy, so the im2col matrix is
  // never materialised. ho_ext >= Ho rows per column keep each window inside its own column.
  const bool direct = g.ky == 1 && g.kx == 1 && g.sy == 1 && g.py == 0 && g.px == 0;
  int ho_ext = H;
  int hp = H;
  const int wp = W + 2 * g.px;
  std::vector<float> padded;
  const float* src = x;
  if (!direct) {
    ho_ext = std::max(Ho + ceil_div(extent, g.sy) - 1, ceil_div(g.py + H, g.sy));
    hp = g.sy * ho_ext;
    padded.assign(static_cast<std::size_t>(cin) * (static_cast<std::size_t>(hp) * wp + extent),
                  0.f);
    for (int xw = 0; xw < W; ++xw) {
      for (int y = 0; y < H; ++y) {
        std::memcpy(&padded[static_cast<std::size_t>(cin) *
                            ((y + g.py) + static_cast<std::size_t>(hp) * (xw + g.px))],
                    x + static_cast<std::size_t>(cin) * (y + static_cast<std::size_t>(H) * xw),
                    sizeof(float) * cin);
      }
    }
    src = padded.data();
  }

  struct group {
    Index src_off, w_off, kdim;
  };
  std::vector<group> groups;
  for (int j = 0; j < g.kx; ++j) {
    const Index col_off = static_cast<Index>(cin) * hp * j * g.dx;
    if (g.dy == 1) {
      groups.push_back(
          {col_off, static_cast<Index>(cout) * cin * (g.ky * j), static_cast<Index>(cin) * g.ky});
    } else {
      for (int i = 0; i < g.ky; ++i) {
        groups.push_back({col_off + static_cast<Index>(cin) * i * g.dy,
                          static_cast<Index>(cout) * cin * (i + g.ky * j), cin});
      }
    }
  }

  const Index positions = static_cast<Index>(ho_ext) * Wo;
  const Index nb = std::clamp<Index>(262144 / std::max(cout, 1), 256, 4096);
  const Index step = static_cast<Index>(cin) * g.sy;
  buffer scratch(static_cast<std::size_t>(cout) * std::min(nb, positions));
  for (Index q0 = 0; q0 < positions; q0 += nb) {
    const Index n = std::min(nb, positions - q0);
    mmap blk(scratch.data(), cout, n);
    for (std::size_t k = 0; k < groups.size(); ++k) {
      strided a(src + groups[k].src_off + step * q0, groups[k].kdim, n, Eigen::OuterStride<>(step));
      cmap wg(w + groups[k].w_off, cout, groups[k].kdim);
      if (k == 0) {
        blk.noalias() = wg * a;
      } else {
        blk.noalias() += wg * a;
      }
    }
    // Valid positions come in runs of whole-column stretches h < Ho.
    Index q = q0;
    while (q < q0 + n) {
      const Index h = q % ho_ext;
      const Index wcol = q / ho_ext;
      if (h >= Ho) {
        q += ho_ext - h;
        continue;
      }
      const Index len = std::min<Index>(Ho - h, q0 + n - q);
      finish_columns(scratch.data() + static_cast<Index>(cout) * (q - q0), cout, len, b, ep,
                     out + static_cast<Index>(outc) * (h + static_cast<Index>(Ho) * wcol));
      q += len;
    }
  }
}

void conv_tr_h(const float* x, int cin, int H, int W, int cout, int k, int s, const float* w,
               const float* b, bool gelu, int crop, int out_h, float* out) {
  const Index total = static_cast<Index>(cout) * out_h * W;
  std::fill(out, out + total, 0.f);
  // Z = W^T X gives, per input position, its k taps for every output channel; they are then
  // added at rows s*h + tap. No zero-stuffed column matrix, so no multiply by zero.
  cmap wm(w, cin, static_cast<Index>(cout) * k);
  const Index positions = static_cast<Index>(H) * W;
  const Index rows = static_cast<Index>(cout) * k;
  const Index nb = std::clamp<Index>(262144 / std::max<Index>(rows, 1), 64, 4096);
  buffer z(static_cast<std::size_t>(rows) * std::min(nb, positions));
  for (Index q0 = 0; q0 < positions; q0 += nb) {
    const Index n = std::min(nb, positions - q0);
    mmap zb(z.data(), rows, n);
    zb.noalias() = wm.transpose() * cmap(x + static_cast<Index>(cin) * q0, cin, n);
    for (Index q = q0; q < q0 + n; ++q) {
      const Index h = q % H;
      const Index wcol = q / H;
      const float* zc = z.data() + rows * (q - q0);
      for (int tap = 0; tap < k; ++tap) {
        const Index y = s * h + tap - crop;
        if (y < 0 || y >= out_h) continue;
        Eigen::Map<Eigen::VectorXf>(
            out + static_cast<Index>(cout) * (y + static_cast<Index>(out_h) * wcol), cout) +=
            Eigen::Map<const Eigen::VectorXf>(zc + static_cast<Index>(cout) * tap, cout);
      }
    }
  }
  mmap o(out, cout, static_cast<Index>(out_h) * W);
  o.colwise() += Eigen::Map<const vector>(b, cout);
  if (gelu) gelu_inplace(out, total);
}

tensor3 conv2d_any(const conv_geom& g, bool gelu, const tensor3& x, const tensor4& w,
                   const tensor1& b) {
  const int H = static_cast<int>(x.dimension(1));
  const int W = static_cast<int>(x.dimension(2));
  const int Ho = conv_out_len(H, g.py, g.ky, g.sy, g.dy);
  const int Wo = conv_out_len(W, g.px, g.kx, g.sx, g.dx);
  tensor3 out(g.cout, std::max(Ho, 0), std::max(Wo, 0));
  if (Ho <= 0 || Wo <= 0) return out;
  if (g.sx == 1) {
    conv_fwd(x.data(), H, W, g, w.data(), b.data(), gelu ? epilogue::gelu : epilogue::none,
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
              const int y = h * g.sy + i * g.dy - g.py;
              const int xx = ww * g.sx + j * g.dx - g.px;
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
  const int Ht = (H - 1) * g.sy + g.ky;
  const int Wt = (W - 1) * g.sx + g.kx;
  tensor3 out(g.cout, Ht, Wt);
  if (g.kx == 1 && g.sx == 1) {
    conv_tr_h(x.data(), g.cin, H, W, g.cout, g.ky, g.sy, w.data(), b.data(), gelu, 0, Ht,
              out.data());
    return out;
  }
  out.setZero();
  for (int c = 0; c < g.cin; ++c)
    for (int j = 0; j < H; ++j)
      for (int xx = 0; xx < W; ++xx)
        for (int i = 0; i < g.ky; ++i)
          for (int q = 0; q < g.kx; ++q)
            for (int o = 0; o < g.cout; ++o)
              out(o, j * g.sy + i, xx * g.sx + q) += x(c, j, xx) * w(c, o, i, q);
  for (int o = 0; o < g.cout; ++o)
    for (int y = 0; y < Ht; ++y)
      for (int xx = 0; xx < Wt; ++xx) {
        const float v = out(o, y, xx) + b(o);
        out(o, y, xx) = gelu ? gelu1(v) : v;
      }
  return out;
}

}  // namespace stemnet::STEMNET_NS
