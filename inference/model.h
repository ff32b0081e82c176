#pragma once
// The weight record of the hybrid-transformer separation network and its loader.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "inference/tensor.h"

namespace stemnet {

// Weights of the bottleneck: d model width, p packed in-projection rows (3d), f feed-forward
// width. Self entries 0..2 are frequency layers 0, 2, 4 and 3..5 time layers 0, 2, 4; cross
// entries 0, 1 are frequency layers 1, 3 and 2, 3 time layers 1, 3.
struct crosstransformer_base {
  crosstransformer_base(int d, int p, int f);
  virtual ~crosstransformer_base();
  crosstransformer_base(const crosstransformer_base&) = delete;
  crosstransformer_base& operator=(const crosstransformer_base&) = delete;

  int d_model;
  int ffn;

  tensor1 norm_in_weight, norm_in_bias;
  tensor1 norm_in_t_weight, norm_in_t_bias;

  std::array<matrix, 6> self_attn_in_proj_weight;
  std::array<vector, 6> self_attn_in_proj_bias;
  std::array<matrix, 6> self_attn_out_proj_weight;
  std::array<vector, 6> self_attn_out_proj_bias;
  std::array<matrix, 6> self_linear1_weight;
  std::array<vector, 6> self_linear1_bias;
  std::array<matrix, 6> self_linear2_weight;
  std::array<vector, 6> self_linear2_bias;
  std::array<tensor1, 6> self_norm1_weight, self_norm1_bias;
  std::array<tensor1, 6> self_norm2_weight, self_norm2_bias;
  std::array<tensor1, 6> self_norm_out_weight, self_norm_out_bias;
  std::array<vector, 6> self_gamma_1_scale;
  std::array<vector, 6> self_gamma_2_scale;

  std::array<matrix, 4> cross_attn_in_proj_weight;
  std::array<vector, 4> cross_attn_in_proj_bias;
  std::array<matrix, 4> cross_attn_out_proj_weight;
  std::array<vector, 4> cross_attn_out_proj_bias;
  std::array<matrix, 4> cross_linear1_weight;
  std::array<vector, 4> cross_linear1_bias;
  std::array<matrix, 4> cross_linear2_weight;
  std::array<vector, 4> cross_linear2_bias;
  std::array<tensor1, 4> cross_norm1_weight, cross_norm1_bias;
  std::array<tensor1, 4> cross_norm2_weight, cross_norm2_bias;
  std::array<tensor1, 4> cross_norm3_weight, cross_norm3_bias;
  std::array<tensor1, 4> cross_norm_out_weight, cross_norm_out_bias;
  std::array<vector, 4> cross_gamma_1_scale;
  std::array<vector, 4> cross_gamma_2_scale;
};

struct demucs_crosstransformer_4s : crosstransformer_base {
  demucs_crosstransformer_4s();
  ~demucs_crosstransformer_4s() override;

  tensor3 channel_upsampler_weight;
  tensor1 channel_upsampler_bias;
  tensor3 channel_downsampler_weight;
  tensor1 channel_downsampler_bias;
  tensor3 channel_upsampler_t_weight;
  tensor1 channel_upsampler_t_bias;
  tensor3 channel_downsampler_t_weight;
  tensor1 channel_downsampler_t_bias;
};

struct demucs_crosstransformer_6s : crosstransformer_base {
  demucs_crosstransformer_6s();
  ~demucs_crosstransformer_6s() override;
};

// Every tensor is allocated at its 4-source shape and zero-filled, so a field that a file did
// not supply can never feed uninitialised memory into the network.
struct demucs_model {
  demucs_model();
  ~demucs_model();
  demucs_model(const demucs_model&) = delete;
  demucs_model& operator=(const demucs_model&) = delete;

  bool four_sources = false;

  tensor3 encoder_conv_weight[4];
  tensor1 encoder_conv_bias[4];
  tensor3 encoder_rewrite_weight[4];
  tensor1 encoder_rewrite_bias[4];
  tensor3 tencoder_conv_weight[4];
  tensor1 tencoder_conv_bias[4];
  tensor3 tencoder_rewrite_weight[4];
  tensor1 tencoder_rewrite_bias[4];
  tensor4 decoder_conv_tr_weight[4];
  tensor1 decoder_conv_tr_bias[4];
  tensor4 decoder_rewrite_weight[4];
  tensor1 decoder_rewrite_bias[4];
  tensor3 tdecoder_conv_tr_weight[4];
  tensor1 tdecoder_conv_tr_bias[4];
  tensor3 tdecoder_rewrite_weight[4];
  tensor1 tdecoder_rewrite_bias[4];

  // [coder][width level][sub-layer]; coder 0 freq encoders, 1 freq decoders, 2 time encoders,
  // 3 time decoders.
  tensor3 dconv_compress_weight[4][4][2];
  tensor1 dconv_compress_bias[4][4][2];
  tensor1 dconv_norm1_weight[4][4][2];
  tensor1 dconv_norm1_bias[4][4][2];
  tensor3 dconv_expand_weight[4][4][2];
  tensor1 dconv_expand_bias[4][4][2];
  tensor1 dconv_norm2_weight[4][4][2];
  tensor1 dconv_norm2_bias[4][4][2];
  tensor1 dconv_scale[4][4][2];

  matrix freq_emb_weight;  // 512 rows (frequency) x 48 columns (channel)
  std::unique_ptr<crosstransformer_base> crosstransformer;
};

// Sets the kind read from a file's magic: the flag, the 6-source output-layer shapes and the
// matching (zeroed) cross-transformer record.
void set_model_kind(demucs_model& model, bool four_sources);

// Fills `model` from the weight file at `path`. False after a failure it has reported on
// standard error; out of memory propagates as std::bad_alloc.
bool load_demucs_model(const std::string& path, demucs_model* model);

// printf-style into a 1024-byte buffer (cut to 1023 characters), written to std::cerr when
// `stream` is stderr and to std::cout otherwise; no line end is added and nothing is flushed.
void my_fprintf(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Per-kind readers. The file sits at the record's data; they check the element count and the
// shape before reading anything and return the bytes read, or 0 after a refusal.
std::int64_t load_single_tensor1d(std::FILE* f, const std::string& name, tensor1& dest,
                                  const std::int32_t dims[4], std::int32_t count);
std::int64_t load_single_tensor3d(std::FILE* f, const std::string& name, tensor3& dest,
                                  const std::int32_t dims[4], std::int32_t count);
std::int64_t load_single_tensor4d(std::FILE* f, const std::string& name, tensor4& dest,
                                  const std::int32_t dims[4], std::int32_t count);
std::int64_t load_single_matrix(std::FILE* f, const std::string& name, matrix& dest,
                                const std::int32_t dims[4], std::int32_t count);
std::int64_t load_single_vector(std::FILE* f, const std::string& name, vector& dest,
                                const std::int32_t dims[4], std::int32_t count);

inline constexpr std::uint32_t kMagic4Sources = 0x646D6334u;  // "4cmd"
inline constexpr std::uint32_t kMagic6Sources = 0x646D6336u;  // "6cmd"
inline constexpr int kMaxNameLength = 256;

}  // namespace stemnet
