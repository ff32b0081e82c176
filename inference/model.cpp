/*
 * Allocates the network's weights at their expected shapes and fills them from a model file of
 * half-precision tensors. The magic number selects the four- or six-source variant, and
 * set_model_kind then fixes the remaining shapes before weight_slots lists the destinations by
 * name. Each record's head is read, its name looked up, and its data passed to the loader for that
 * kind, which checks the shape against the allocated tensor. Loading succeeds only if every tensor
 * the variant needs was seen.
 */
#include "inference/model.h"

#include <chrono>
#include <cstdarg>
#include <iostream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inference/half.h"
#include "inference/weight_layout.h"

namespace stemnet {

namespace {

// Eigen leaves a tensor built from sizes alone uninitialised, hence the explicit setZero in these
// helpers.
tensor1 zeros1(Eigen::Index n) {
  tensor1 t(n);
  t.setZero();
  return t;
}
tensor3 zeros3(Eigen::Index a, Eigen::Index b, Eigen::Index c) {
  tensor3 t(a, b, c);
  t.setZero();
  return t;
}
tensor4 zeros4(Eigen::Index a, Eigen::Index b, Eigen::Index c, Eigen::Index d) {
  tensor4 t(a, b, c, d);
  t.setZero();
  return t;
}

}  // namespace

// The shapes set here are what the loaders later compare the file against, so a wrong size shows
// up as a load error. d is the model width, f the feed-forward width, and p the height of the
// joint input projection, 3 * d in both subclasses.
crosstransformer_base::crosstransformer_base(int d, int p, int f) : d_model(d), ffn(f) {
  norm_in_weight = zeros1(d);
  norm_in_bias = zeros1(d);
  norm_in_t_weight = zeros1(d);
  norm_in_t_bias = zeros1(d);
  for (int e = 0; e < 6; ++e) {
    self_attn_in_proj_weight[e] = matrix::Zero(p, d);
    self_attn_in_proj_bias[e] = vector::Zero(p);
    self_attn_out_proj_weight[e] = matrix::Zero(d, d);
    self_attn_out_proj_bias[e] = vector::Zero(d);
    self_linear1_weight[e] = matrix::Zero(f, d);
    self_linear1_bias[e] = vector::Zero(f);
    self_linear2_weight[e] = matrix::Zero(d, f);
    self_linear2_bias[e] = vector::Zero(d);
    self_norm1_weight[e] = zeros1(d);
    self_norm1_bias[e] = zeros1(d);
    self_norm2_weight[e] = zeros1(d);
    self_norm2_bias[e] = zeros1(d);
    self_norm_out_weight[e] = zeros1(d);
    self_norm_out_bias[e] = zeros1(d);
    self_gamma_1_scale[e] = vector::Zero(d);
    self_gamma_2_scale[e] = vector::Zero(d);
  }
  // The four cross layers carry a third norm that the six self layers do not have.
  for (int e = 0; e < 4; ++e) {
    cross_attn_in_proj_weight[e] = matrix::Zero(p, d);
    cross_attn_in_proj_bias[e] = vector::Zero(p);
    cross_attn_out_proj_weight[e] = matrix::Zero(d, d);
    cross_attn_out_proj_bias[e] = vector::Zero(d);
    cross_linear1_weight[e] = matrix::Zero(f, d);
    cross_linear1_bias[e] = vector::Zero(f);
    cross_linear2_weight[e] = matrix::Zero(d, f);
    cross_linear2_bias[e] = vector::Zero(d);
    cross_norm1_weight[e] = zeros1(d);
    cross_norm1_bias[e] = zeros1(d);
    cross_norm2_weight[e] = zeros1(d);
    cross_norm2_bias[e] = zeros1(d);
    cross_norm3_weight[e] = zeros1(d);
    cross_norm3_bias[e] = zeros1(d);
    cross_norm_out_weight[e] = zeros1(d);
    cross_norm_out_bias[e] = zeros1(d);
    cross_gamma_1_scale[e] = vector::Zero(d);
    cross_gamma_2_scale[e] = vector::Zero(d);
  }
}

crosstransformer_base::~crosstransformer_base() = default;

// This variant works at width 512 while the encoders end at 384, so it needs resampling weights on
// the way in and out, for both the frequency and the time branch. The six-source variant runs at
// 384 and has none.
demucs_crosstransformer_4s::demucs_crosstransformer_4s() : crosstransformer_base(512, 1536, 2048) {
  channel_upsampler_weight = zeros3(512, 384, 1);
  channel_upsampler_bias = zeros1(512);
  channel_downsampler_weight = zeros3(384, 512, 1);
  channel_downsampler_bias = zeros1(384);
  channel_upsampler_t_weight = zeros3(512, 384, 1);
  channel_upsampler_t_bias = zeros1(512);
  channel_downsampler_t_weight = zeros3(384, 512, 1);
  channel_downsampler_t_bias = zeros1(384);
}
demucs_crosstransformer_4s::~demucs_crosstransformer_4s() = default;

demucs_crosstransformer_6s::demucs_crosstransformer_6s() : crosstransformer_base(384, 1152, 1536) {}
demucs_crosstransformer_6s::~demucs_crosstransformer_6s() = default;

// Allocates the four-source shapes; set_model_kind replaces the few tensors that differ for six
// sources and adds the crosstransformer, which is not created here.
demucs_model::demucs_model() {
  // Entry i is the input width of encoder i and entry i + 1 its output. The frequency branch
  // starts from 4 channels, matching the 2 * a channels of the segment buffer x for stereo, and
  // the time branch from 2.
  static constexpr int widths[5] = {4, 48, 96, 192, 384};
  static constexpr int twidths[5] = {2, 48, 96, 192, 384};
  for (int i = 0; i < 4; ++i) {
    const int out = widths[i + 1];
    encoder_conv_weight[i] = zeros3(out, widths[i], 8);
    encoder_conv_bias[i] = zeros1(out);
    encoder_rewrite_weight[i] = zeros3(2 * out, out, 1);
    encoder_rewrite_bias[i] = zeros1(2 * out);
    tencoder_conv_weight[i] = zeros3(out, twidths[i], 8);
    tencoder_conv_bias[i] = zeros1(out);
    tencoder_rewrite_weight[i] = zeros3(2 * out, out, 1);
    tencoder_rewrite_bias[i] = zeros1(2 * out);
    // Decoder i works at width 384 / 2^i and halves it (the last one to 4S or 2S channels).
    const int c = 384 >> i;
    // The last decoder produces all sources at once: 4 sources times 4 channels is 16 for the
    // frequency branch, and 4 times 2 is 8 for the time branch. The earlier ones go 384 to 192,
    // 192 to 96 and 96 to 48.
    const int fout = i == 3 ? 16 : c / 2;
    const int tout = i == 3 ? 8 : c / 2;
    decoder_conv_tr_weight[i] = zeros4(c, fout, 8, 1);
    decoder_conv_tr_bias[i] = zeros1(fout);
    decoder_rewrite_weight[i] = zeros4(2 * c, c, 3, 3);
    decoder_rewrite_bias[i] = zeros1(2 * c);
    tdecoder_conv_tr_weight[i] = zeros3(c, tout, 8);
    tdecoder_conv_tr_bias[i] = zeros1(tout);
    tdecoder_rewrite_weight[i] = zeros3(2 * c, c, 3);
    tdecoder_rewrite_bias[i] = zeros1(2 * c);
  }
  for (int coder = 0; coder < 4; ++coder) {
    for (int l = 0; l < 4; ++l) {
      // Widths 48, 96, 192 and 384, squeezed by 8 to 6, 12, 24 and 48 and then expanded to twice
      // the width. The shapes are the same for all four coder indices and both sublayers.
      const int c = 48 << l;
      for (int s = 0; s < 2; ++s) {
        dconv_compress_weight[coder][l][s] = zeros3(c / 8, c, 3);
        dconv_compress_bias[coder][l][s] = zeros1(c / 8);
        dconv_norm1_weight[coder][l][s] = zeros1(c / 8);
        dconv_norm1_bias[coder][l][s] = zeros1(c / 8);
        dconv_expand_weight[coder][l][s] = zeros3(2 * c, c / 8, 1);
        dconv_expand_bias[coder][l][s] = zeros1(2 * c);
        dconv_norm2_weight[coder][l][s] = zeros1(2 * c);
        dconv_norm2_bias[coder][l][s] = zeros1(2 * c);
        dconv_scale[coder][l][s] = zeros1(c);
      }
    }
  }
  // 512 rows by 48 columns, in line with the 512 bins and 48 channels of the first encoder output
  // x_0.
  freq_emb_weight = matrix::Zero(512, 48);
}

demucs_model::~demucs_model() = default;

// Must run before weight_slots, because it replaces tensors and the crosstransformer that the
// slots point to. The four-source case relies on the last decoder still having the shapes from the
// constructor; it does not restore them after a six-source call.
void set_model_kind(demucs_model& model, bool four_sources) {
  model.four_sources = four_sources;
  if (!four_sources) {
    // Six sources need 6 * 4 = 24 frequency and 6 * 2 = 12 time channels.
    model.decoder_conv_tr_weight[3] = zeros4(48, 24, 8, 1);
    model.decoder_conv_tr_bias[3] = zeros1(24);
    model.tdecoder_conv_tr_weight[3] = zeros3(48, 12, 8);
    model.tdecoder_conv_tr_bias[3] = zeros1(12);
  }
  std::unique_ptr<crosstransformer_base> ct;
  if (four_sources) {
    ct = std::make_unique<demucs_crosstransformer_4s>();
  } else {
    ct = std::make_unique<demucs_crosstransformer_6s>();
  }
  model.crosstransformer = std::move(ct);
}

// Formats like fprintf but writes through std::cerr or std::cout, so a redirected stream buffer
// receives the text. Whatever is passed other than stderr goes to std::cout.
void my_fprintf(std::FILE* stream, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, so it is capped at the 1023
  // characters the buffer can hold; longer messages are cut.
  const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1);
  if (stream == stderr) {
    std::cerr.write(buffer, static_cast<std::streamsize>(len));
  } else {
    std::cout.write(buffer, static_cast<std::streamsize>(len));
  }
}

namespace {

constexpr const char* kEngine = "demucs";

// Reads count halves and hands each (row-major index, value) to `put`.
template <class Put>
bool read_halves(std::FILE* f, std::int32_t count, Put&& put) {
  // The whole tensor is read before the first put, so a short read leaves the destination
  // untouched.
  std::vector<std::uint16_t> raw(static_cast<std::size_t>(count));
  const std::size_t got = std::fread(raw.data(), 2, raw.size(), f);
  if (got != raw.size()) return false;
  for (std::int32_t k = 0; k < count; ++k) {
    const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(&raw[k]);
    // Combines the bytes as little-endian whatever the host's order: 00 3C becomes 0x3C00, which
    // is 1.0.
    put(k, half_to_float(static_cast<std::uint16_t>(b[0] | (b[1] << 8))));
  }
  return true;
}

}  // namespace

// Like the other loaders, returns the number of data bytes consumed, or 0 on failure. The count
// from read_tensor_dims is at least 1, so a successful load cannot return 0. On a mismatch nothing
// is read from the file.
std::int64_t load_single_tensor1d(std::FILE* f, const std::string& name, tensor1& dest,
                                  const std::int32_t dims[4], std::int32_t count) {
  const char* me = "load_single_tensor1d";
  if (dest.size() != count) {
    my_fprintf(stderr, "%s: tensor '%s' has wrong size in model file\n", me, name.c_str());
    my_fprintf(stderr, "%s: model file shape: [%d], %s shape: [%d]\n", me, dims[0], kEngine,
               static_cast<int>(dest.dimension(0)));
    return 0;
  }
  if (!(dims[1] == 1 && dims[2] == 1 && dims[3] == 1 && dims[0] == count)) {
    my_fprintf(stderr, "%s: tensor '%s' has a malformed shape\n", me, name.c_str());
    return 0;
  }
  float* out = dest.data();
  if (!read_halves(f, count, [&](std::int32_t k, float v) { out[k] = v; })) {
    my_fprintf(stderr, "%s: tensor '%s' is truncated\n", me, name.c_str());
    return 0;
  }
  return 2 * static_cast<std::int64_t>(count);
}

// Same checks as load_single_tensor1d, for a destination that is an Eigen vector rather than a
// rank-1 tensor.
std::int64_t load_single_vector(std::FILE* f, const std::string& name, vector& dest,
                                const std::int32_t dims[4], std::int32_t count) {
  const char* me = "load_single_vector";
  if (dest.size() != count) {
    my_fprintf(stderr, "%s: vector '%s' has wrong size in model file\n", me, name.c_str());
    my_fprintf(stderr, "%s: model file shape: [%d], %s shape: [%d]\n", me, dims[0], kEngine,
               static_cast<int>(dest.size()));
    return 0;
  }
  if (!(dims[1] == 1 && dims[2] == 1 && dims[3] == 1 && dims[0] == count)) {
    my_fprintf(stderr, "%s: tensor '%s' has a malformed shape\n", me, name.c_str());
    return 0;
  }
  float* out = dest.data();
  if (!read_halves(f, count, [&](std::int32_t k, float v) { out[k] = v; })) {
    my_fprintf(stderr, "%s: tensor '%s' is truncated\n", me, name.c_str());
    return 0;
  }
  return 2 * static_cast<std::int64_t>(count);
}

std::int64_t load_single_tensor3d(std::FILE* f, const std::string& name, tensor3& dest,
                                  const std::int32_t dims[4], std::int32_t count) {
  const char* me = "load_single_tensor3d";
  const int d0 = static_cast<int>(dest.dimension(0));
  const int d1 = static_cast<int>(dest.dimension(1));
  const int d2 = static_cast<int>(dest.dimension(2));
  if (dest.size() != count) {
    my_fprintf(stderr, "%s: tensor '%s' has wrong size in model file\n", me, name.c_str());
    my_fprintf(stderr, "%s: model file shape: [%d, %d, %d], %s shape: [%d, %d, %d]\n", me, dims[0],
               dims[1], dims[2], kEngine, d0, d1, d2);
    return 0;
  }
  // The size check alone would accept a transposed tensor, for example (384, 512, 1) for (512,
  // 384, 1), since both hold 196608 values.
  if (!(dims[3] == 1 && dims[0] == d0 && dims[1] == d1 && dims[2] == d2)) {
    my_fprintf(stderr, "%s: tensor '%s' has a malformed shape\n", me, name.c_str());
    return 0;
  }
  float* out = dest.data();
  // The file is row-major and the destination column-major, so each index is split and rebuilt.
  // For shape (2, 3, 4), k = 17 gives i0 = 1, i1 = 1, i2 = 1 and lands at 1 + 2 * (1 + 3 * 1) = 9.
  const bool ok = read_halves(f, count, [&](std::int32_t k, float v) {
    const int i2 = k % d2;
    const int i1 = (k / d2) % d1;
    const int i0 = k / (d2 * d1);
    out[i0 + static_cast<std::int64_t>(d0) * (i1 + static_cast<std::int64_t>(d1) * i2)] = v;
  });
  if (!ok) {
    my_fprintf(stderr, "%s: tensor '%s' is truncated\n", me, name.c_str());
    return 0;
  }
  return 2 * static_cast<std::int64_t>(count);
}

std::int64_t load_single_tensor4d(std::FILE* f, const std::string& name, tensor4& dest,
                                  const std::int32_t dims[4], std::int32_t count) {
  const char* me = "load_single_tensor4d";
  const int d0 = static_cast<int>(dest.dimension(0));
  const int d1 = static_cast<int>(dest.dimension(1));
  const int d2 = static_cast<int>(dest.dimension(2));
  const int d3 = static_cast<int>(dest.dimension(3));
  if (dest.size() != count) {
    my_fprintf(stderr, "%s: tensor '%s' has wrong size in model file\n", me, name.c_str());
    my_fprintf(stderr, "%s: model file shape: [%d, %d, %d, %d], %s shape: [%d, %d, %d, %d]\n", me,
               dims[0], dims[1], dims[2], dims[3], kEngine, d0, d1, d2, d3);
    return 0;
  }
  if (!(dims[0] == d0 && dims[1] == d1 && dims[2] == d2 && dims[3] == d3)) {
    my_fprintf(stderr, "%s: tensor '%s' has a malformed shape\n", me, name.c_str());
    return 0;
  }
  float* out = dest.data();
  // The same reordering with one more axis: for shape (2, 3, 4, 5), k = 33 splits into (0, 1, 2,
  // 3) and lands at 2 * (1 + 3 * (2 + 4 * 3)) = 86.
  const bool ok = read_halves(f, count, [&](std::int32_t k, float v) {
    const int i3 = k % d3;
    const int i2 = (k / d3) % d2;
    const int i1 = (k / (d3 * d2)) % d1;
    const int i0 = k / (d3 * d2 * d1);
    out[i0 + static_cast<std::int64_t>(d0) *
                 (i1 + static_cast<std::int64_t>(d1) * (i2 + static_cast<std::int64_t>(d2) * i3))] =
        v;
  });
  if (!ok) {
    my_fprintf(stderr, "%s: tensor '%s' is truncated\n", me, name.c_str());
    return 0;
  }
  return 2 * static_cast<std::int64_t>(count);
}

std::int64_t load_single_matrix(std::FILE* f, const std::string& name, matrix& dest,
                                const std::int32_t dims[4], std::int32_t count) {
  const char* me = "load_single_matrix";
  const int rows = static_cast<int>(dest.rows());
  const int cols = static_cast<int>(dest.cols());
  if (dest.size() != count) {
    my_fprintf(stderr, "%s: tensor '%s' has wrong size in model file\n", me, name.c_str());
    my_fprintf(stderr, "%s: model file shape: [%d, %d], %s shape: [%d, %d]\n", me, dims[0], dims[1],
               kEngine, rows, cols);
    return 0;
  }
  if (!(dims[2] == 1 && dims[3] == 1 && dims[0] == rows && dims[1] == cols)) {
    my_fprintf(stderr, "%s: tensor '%s' has a malformed shape\n", me, name.c_str());
    return 0;
  }
  float* out = dest.data();
  // Row-major to column-major again: in a 2 x 3 matrix, k = 4 is row 1, column 1, and goes to 1 +
  // 2 * 1 = 3.
  const bool ok = read_halves(f, count, [&](std::int32_t k, float v) {
    const int c = k % cols;
    const int r = k / cols;
    out[r + static_cast<std::int64_t>(rows) * c] = v;
  });
  if (!ok) {
    my_fprintf(stderr, "%s: tensor '%s' is truncated\n", me, name.c_str());
    return 0;
  }
  return 2 * static_cast<std::int64_t>(count);
}

namespace {

// End of file before a record's head or name is complete ends the list; other failures fail.
enum class head_result { ok, end, fail };

bool read_exact(std::FILE* f, void* p, std::size_t n) {
  return std::fread(p, 1, n, f) == n;
}

std::uint32_t le32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

struct record_head {
  // Axes the file does not give stay 1. The loaders depend on this when they require the trailing
  // dims to be 1.
  std::int32_t dims[4] = {1, 1, 1, 1};
  std::int32_t count = 1;
  std::string name;
};

// Reads the number of dims, the name length, the dims and then the name, leaving the file at the
// first data byte. A cut in the head or name counts as the end of the list, and the check for
// missing tensors in load_demucs_model then decides whether the file was complete.
head_result read_tensor_dims(std::FILE* f, record_head& head) {
  const char* me = "read_tensor_dims";
  unsigned char b[8];
  if (!read_exact(f, b, 8)) return head_result::end;
  const std::uint32_t n_dims = le32(b);
  // A length of 2^31 or more turns negative here and is refused by the name_len <= 0 test.
  const std::int32_t name_len = static_cast<std::int32_t>(le32(b + 4));
  if (n_dims > 4) {
    my_fprintf(stderr, "%s: rejected tensor with %d dims\n", me, static_cast<int>(n_dims));
    return head_result::fail;
  }
  std::int64_t product = 1;
  for (std::uint32_t k = 0; k < n_dims; ++k) {
    unsigned char d[4];
    // A failed read leaves size at 0, so a file cut inside the dims is rejected in the same way as
    // a zero or negative dim.
    std::int32_t size = 0;
    if (read_exact(f, d, 4)) size = static_cast<std::int32_t>(le32(d));
    if (size <= 0) {
      my_fprintf(stderr, "%s: rejected tensor dim %d\n", me, static_cast<int>(k));
      return head_result::fail;
    }
    product *= size;
    // Tested after each factor: both operands are below 2^31 before the multiplication, so the
    // 64-bit product cannot overflow, and the final count fits an int32. Dims of 65536 and 32768
    // give exactly 2^31 and are refused.
    if (product >= (std::int64_t{1} << 31)) {
      my_fprintf(stderr, "%s: rejected oversized tensor\n", me);
      return head_result::fail;
    }
    head.dims[k] = size;
  }
  head.count = static_cast<std::int32_t>(product);
  if (name_len <= 0) return head_result::fail;
  // No valid name comes near this; a crafted length must not force a huge allocation.
  if (name_len > kMaxNameLength) {
    my_fprintf(stderr, "%s: rejected tensor name of %d bytes\n", me, static_cast<int>(name_len));
    return head_result::fail;
  }
  head.name.assign(static_cast<std::size_t>(name_len), '\0');
  if (!read_exact(f, head.name.data(), head.name.size())) return head_result::end;
  return head_result::ok;
}

// Closes the file on every early return of load_demucs_model.
struct file_closer {
  std::FILE* f;
  ~file_closer() {
    if (f) std::fclose(f);
  }
};

}  // namespace

// Returns false at the first problem, and by then the model may already hold the new kind and some
// of the tensors, so it should not be used after a failure.
bool load_demucs_model(const std::string& path, demucs_model* model) {
  const char* me = "load_demucs_model";
  my_fprintf(stderr, "%s: loading model\n", me);
  const auto started = std::chrono::steady_clock::now();
  std::cout << "Loading model_file... " << std::endl;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    my_fprintf(stderr, "%s: failed to open %s\n", me, path.c_str());
    return false;
  }
  file_closer closer{f};
  std::cout << "Checking the magic of model_file" << std::endl;
  unsigned char m[4];
  std::uint32_t magic = 0;
  if (read_exact(f, m, 4)) magic = le32(m);
  if (magic != kMagic4Sources && magic != kMagic6Sources) {
    std::fprintf(stderr, "%s: invalid model data (bad magic)\n", me);
    return false;
  }
  if (magic == kMagic4Sources) {
    std::cout << "Model magic is Demucs 4-source" << std::endl;
  } else {
    std::cout << "Model magic is Demucs 6-source" << std::endl;
  }
  // Has to come before weight_slots below: the slots keep raw pointers into the model, and this
  // call replaces some of the objects they point to.
  set_model_kind(*model, magic == kMagic4Sources);
  std::cout << "Loading demucs model... " << std::endl;
  std::cout << "Loading weights from model_file" << std::endl;

  const std::vector<weight_slot> slots = weight_slots(*model);
  // The keys are views into the names held by slots, so slots must outlive the index and not be
  // changed; it is const for that reason.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(slots.size());
  for (std::size_t k = 0; k < slots.size(); ++k) index.emplace(slots[k].name, k);
  std::vector<bool> seen(slots.size(), false);

  unsigned tensors = 0;
  std::int64_t bytes = 0;
  for (;;) {
    record_head head;
    const head_result r = read_tensor_dims(f, head);
    if (r == head_result::end) break;
    if (r == head_result::fail) return false;
    // Stays 0 for an unknown name, a tensor the variant does not use and a failed loader, so all
    // three end in the same error below.
    std::int64_t loaded = 0;
    const auto it = index.find(head.name);
    if (it != index.end()) {
      const weight_slot& slot = slots[it->second];
      // A six-source model has no resamplers, so a file that names one is rejected rather than
      // written through that slot.
      if (!slot.four_source_resampler || model->four_sources) {
        // dest carries no type of its own, so the casts are right only if kind agrees with the
        // object it points to.
        switch (slot.kind) {
          case weight_kind::tensor1d:
            loaded = load_single_tensor1d(f, head.name, *static_cast<tensor1*>(slot.dest),
                                          head.dims, head.count);
            break;
          case weight_kind::tensor3d:
            loaded = load_single_tensor3d(f, head.name, *static_cast<tensor3*>(slot.dest),
                                          head.dims, head.count);
            break;
          case weight_kind::tensor4d:
            loaded = load_single_tensor4d(f, head.name, *static_cast<tensor4*>(slot.dest),
                                          head.dims, head.count);
            break;
          case weight_kind::matrix2d:
            loaded = load_single_matrix(f, head.name, *static_cast<matrix*>(slot.dest), head.dims,
                                        head.count);
            break;
          case weight_kind::vector1d:
            loaded = load_single_vector(f, head.name, *static_cast<vector*>(slot.dest), head.dims,
                                        head.count);
            break;
        }
        // A name that appears twice is loaded again over the first values and counted twice in the
        // totals.
        if (loaded != 0) seen[it->second] = true;
      }
    }
    if (loaded == 0) {
      my_fprintf(stderr, "%s: failed to load %s\n", me, head.name.c_str());
      return false;
    }
    bytes += loaded;
    ++tensors;
  }

  // A file that leaves out a tensor the network reads would otherwise run on zeros and report
  // success with garbage stems.
  int missing = 0;
  const weight_slot* first_missing = nullptr;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    // Resampler slots are not expected in a six-source file and must not count as missing.
    if (slots[k].four_source_resampler && !model->four_sources) continue;
    if (!seen[k]) {
      if (!first_missing) first_missing = &slots[k];
      ++missing;
    }
  }
  if (missing > 0) {
    my_fprintf(stderr, "%s: model file lacks tensor %s (%d missing)\n", me,
               first_missing->name.c_str(), missing);
    return false;
  }

  std::fclose(f);
  // Cleared so that file_closer does not close the same file a second time.
  closer.f = nullptr;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  const float seconds = static_cast<float>(micros) * 1e-6f;
  // The size counts tensor data at two bytes per value, as stored in the file, without the record
  // heads and names.
  my_fprintf(stdout, "Loaded model (%u tensors, %6.2f MB) in %f s\n", tensors,
             static_cast<double>(bytes) / 1024.0 / 1024.0, static_cast<double>(seconds));
  return true;
}

}  // namespace stemnet
