/*
 * Routes the network's operations to one of several kernel tables built for different x86-64
 * levels. The first use picks the highest level the processor supports, and use_kernel_set can
 * switch it later. Most public functions just forward to the active table through ops(). The 1D
 * convolution is reshaped to 2D first, while the im2col helpers and the scalar gelu are computed
 * here, the same for every set.
 */
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "inference/net.h"
#include "inference/net/ops.h"

namespace stemnet {

namespace {

struct kernel_set_entry {
  const char* name;
  const ops_table* (*get)();
  bool (*supported)();
};

bool always() {
  return true;
}
// The init call fills in the processor's feature data, which matters if this runs before the
// static constructors have done so.
bool has_v3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("f16c") && __builtin_cpu_supports("movbe");
}
// has_v3 runs first, so the feature data is ready for the AVX-512 queries, and a processor that
// fails v3 is never offered v4.
bool has_v4() {
  return has_v3() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512cd");
}

// Ordered from least to most demanding, because best() keeps the last supported entry. The first
// entry is always supported, so a choice is made on every processor this runs on.
constexpr kernel_set_entry kSets[] = {
    {"x86-64", &stemnet_ops_x86_64, &always},
    {"x86-64-v3", &stemnet_ops_x86_64_v3, &has_v3},
    {"x86-64-v4", &stemnet_ops_x86_64_v4, &has_v4},
};

const ops_table* best() {
  const ops_table* chosen = nullptr;
  for (const auto& s : kSets)
    if (s.supported()) chosen = s.get();
  return chosen;
}

// A function-local static, so best() runs once, on first use, even if several threads arrive
// together. The slot is atomic because use_kernel_set may replace the pointer while other threads
// read it; the release store pairs with the acquire load in ops().
std::atomic<const ops_table*>& active_slot() {
  static std::atomic<const ops_table*> slot{best()};
  return slot;
}

const ops_table& ops() {
  return *active_slot().load(std::memory_order_acquire);
}

}  // namespace

std::string kernel_set() {
  return ops().name;
}

std::vector<std::string> kernel_sets() {
  std::vector<std::string> out;
  for (const auto& s : kSets)
    if (s.supported()) out.emplace_back(s.name);
  return out;
}

// An unknown name and a set this processor cannot run both return false and leave the active set
// unchanged. The accepted names are the ones kernel_sets() lists. Since ops() reads the slot on
// each call, a switch applies to calls made after it.
bool use_kernel_set(const std::string& name) {
  for (const auto& s : kSets) {
    if (name == s.name && s.supported()) {
      active_slot().store(s.get(), std::memory_order_release);
      return true;
    }
  }
  return false;
}

tensor3 conv2d_run(const conv_geom& g, bool fused_gelu, const tensor3& x, const tensor4& w,
                   const tensor1& b) {
  return ops().conv2d(g, fused_gelu, x, w, b);
}

tensor3 conv2d_tr_run(const conv_geom& g, bool fused_gelu, const tensor3& x, const tensor4& w,
                      const tensor1& b) {
  return ops().conv2d_tr(g, fused_gelu, x, w, b);
}

tensor3 conv1d_run(const conv_geom& g, bool fused_gelu, bool transposed, const tensor3& x,
                   const tensor3& w, const tensor1& b) {
  // (N, C, L) -> (C, L, N): the positions become the height, the batch the width.
  const Eigen::array<Eigen::Index, 3> to_2d{1, 2, 0};
  const Eigen::array<Eigen::Index, 3> from_2d{2, 0, 1};
  // An input of (1, 48, 85995) becomes (48, 85995, 1). The kernel gains a trailing width of 1 to
  // match, so g has to describe a kernel of width 1 with no horizontal padding for the batch
  // entries to stay separate.
  tensor3 in2 = x.shuffle(to_2d);
  const tensor4 w4 =
      w.reshape(Eigen::array<Eigen::Index, 4>{w.dimension(0), w.dimension(1), w.dimension(2), 1});
  tensor3 out2 = transposed ? ops().conv2d_tr(g, fused_gelu, in2, w4, b)
                            : ops().conv2d(g, fused_gelu, in2, w4, b);
  return out2.shuffle(from_2d);
}

namespace {

// Rounds up, so a last step that only partly covers the input still counts. For n = 85995, pad 2,
// kernel 8, stride 4 and dilation 1, 85991 / 4 = 21497.75 gives 21499 positions, where rounding
// down would give 21498.
int out_len(int n, int pad, int k, int s, int d) {
  const float q = static_cast<float>(n + 2 * pad - d * (k - 1) - 1) / static_cast<float>(s);
  return static_cast<int>(std::ceil(q)) + 1;
}

}  // namespace

// Builds one row per output position (h * Wo + w) and one column per kernel cell (c * ky * kx + i
// * kx + j), so a convolution becomes a matrix product with the flattened weights.
matrix im2col_run(const conv_geom& g, const tensor3& x) {
  const int C = static_cast<int>(x.dimension(0));
  const int H = static_cast<int>(x.dimension(1));
  const int W = static_cast<int>(x.dimension(2));
  const int Ho = out_len(H, g.py, g.ky, g.sy, g.dy);
  const int Wo = out_len(W, g.px, g.kx, g.sx, g.dx);
  matrix m = matrix::Zero(static_cast<Eigen::Index>(Ho) * Wo, C * g.ky * g.kx);
  for (int c = 0; c < C; ++c)
    for (int i = 0; i < g.ky; ++i)
      for (int j = 0; j < g.kx; ++j)
        for (int h = 0; h < Ho; ++h)
          for (int w = 0; w < Wo; ++w) {
            const int y = h * g.sy + i * g.dy - g.py;
            const int xx = w * g.sx + j * g.dx - g.px;
            // Cells that fall in the padding, or past the end on a rounded-up last step, keep the
            // zero the matrix was filled with.
            if (y >= 0 && y < H && xx >= 0 && xx < W) {
              m(static_cast<Eigen::Index>(h) * Wo + w, c * g.ky * g.kx + i * g.kx + j) =
                  x(c, y, xx);
            }
          }
  return m;
}

matrix im2col_transposed_run(const conv_geom& g, const tensor3& x) {
  const int C = static_cast<int>(x.dimension(0));
  const int H = static_cast<int>(x.dimension(1));
  const int W = static_cast<int>(x.dimension(2));
  const int Ht = (H - 1) * g.sy + g.ky;
  const int Wt = (W - 1) * g.sx + g.kx;
  matrix m = matrix::Zero(static_cast<Eigen::Index>(Ht) * Wt, C * g.ky * g.kx);
  for (int c = 0; c < C; ++c)
    for (int i = 0; i < g.ky; ++i)
      for (int j = 0; j < H; ++j)
        for (int w = 0; w < W; ++w) {
          // Input row j spreads over ky target rows. With stride 4 and kernel 8, target row 4
          // receives j = 0 at i = 4 and j = 1 at i = 0, in different columns, so overlapping
          // contributions are kept apart until the product adds them. The padding in g is not
          // trimmed here.
          const int y = j * g.sy + i;
          if (y < Ht) m(static_cast<Eigen::Index>(y) * Wt + w, c * g.ky + i) = x(c, j, w);
        }
  return m;
}

tensor3 group_norm(const tensor3& x, const tensor1& weight, const tensor1& bias, int groups,
                   float eps) {
  return ops().group_norm(x, weight, bias, groups, eps);
}
tensor3 group_norm_fused_gelu(const tensor3& x, const tensor1& weight, const tensor1& bias,
                              float eps) {
  return ops().group_norm_fused_gelu(x, weight, bias, eps);
}
tensor3 layer_norm(const tensor3& x, const tensor1& weight, const tensor1& bias, float eps) {
  return ops().layer_norm(x, weight, bias, eps);
}
tensor3 glu(const tensor3& x, int axis) {
  return ops().glu(x, axis);
}
matrix gelu(const matrix& m) {
  return ops().gelu(m);
}
norm_moments normalisation_moments(const float* values, std::int64_t n, float eps) {
  return ops().moments(values, n, eps);
}
// Exact form, v times the normal distribution function, where 0.70710677 is 1 / sqrt(2).
float gelu(float v) {
  return (std::erf(v * 0.70710677f) + 1.f) * (v * 0.5f);
}

void apply_dconv(const demucs_model& model, tensor3& x, int branch, int stage, int layer) {
  ops().apply_dconv(model, x, branch, stage, layer);
}
void apply_freq_encoder(const demucs_model& model, int layer, const tensor3& in, tensor3& out) {
  ops().apply_freq_encoder(model, layer, in, out);
}
void apply_time_encoder(const demucs_model& model, int layer, const tensor3& in, tensor3& out) {
  ops().apply_time_encoder(model, layer, in, out);
}
void apply_freq_decoder(const demucs_model& model, int layer, const tensor3& in, tensor3& out,
                        const tensor3& skip) {
  ops().apply_freq_decoder(model, layer, in, out, skip);
}
void apply_time_decoder(const demucs_model& model, int layer, const tensor3& in, tensor3& out,
                        const tensor3& skip) {
  // Output length of each decoder layer for a segment of 343980 samples, undoing the encoder's
  // 85995, 21499, 5375, 1344. Upsampling 1344 steps by stride 4 with kernel 8 spans 5380 samples,
  // more than the 5375 wanted, so the length has to be given. Other segment lengths need the
  // overload that takes out_len.
  static constexpr int kOut[4] = {5375, 21499, 85995, 343980};
  ops().apply_time_decoder(model, layer, in, out, skip, kOut[layer]);
}
void apply_time_decoder(const demucs_model& model, int layer, const tensor3& in, tensor3& out,
                        const tensor3& skip, int out_len) {
  ops().apply_time_decoder(model, layer, in, out, skip, out_len);
}

void common_encoder_layer(tensor3& q, const tensor3& kv, const tensor1& norm1_w,
                          const tensor1& norm1_b, const tensor1& norm2_w, const tensor1& norm2_b,
                          const matrix& in_proj_w, const vector& in_proj_b,
                          const matrix& out_proj_w, const vector& out_proj_b, const vector& gamma_1,
                          const tensor1& norm3_w, const tensor1& norm3_b, const matrix& linear1_w,
                          const vector& linear1_b, const matrix& linear2_w, const vector& linear2_b,
                          const vector& gamma_2, const tensor1& norm_out_w,
                          const tensor1& norm_out_b, int heads, float eps, bool self) {
  // Positional: the order must match the fields of layer_weights. Many neighbours share a type, so
  // a swapped pair would still compile.
  const layer_weights w{norm1_w,    norm1_b,    norm2_w,   norm2_b, in_proj_w,  in_proj_b,
                        out_proj_w, out_proj_b, gamma_1,   norm3_w, norm3_b,    linear1_w,
                        linear1_b,  linear2_w,  linear2_b, gamma_2, norm_out_w, norm_out_b};
  ops().common_encoder_layer(q, kv, w, heads, eps, self);
}

void apply_crosstransformer(const demucs_model& model, tensor3& x, tensor3& xt,
                            progress_fn progress, float start, float share) {
  ops().apply_crosstransformer(model, x, xt, progress, start, share);
}

void stft(stft_buffers& buffers) {
  ops().stft(buffers);
}
void istft(stft_buffers& buffers) {
  ops().istft(buffers);
}

void model_inference(const demucs_model& model, demucs_segment_buffers& buffers,
                     stft_buffers& stft_buf, progress_fn progress, float start, float share) {
  ops().model_inference(model, buffers, stft_buf, progress, start, share);
}

}  // namespace stemnet
