/*
 * Lets a caller run the network's kernels through function pointers, so that code built for
 * different instruction sets can sit in one program. A getter returns a table, and the calls then
 * go through its entries. The types in the signatures are common to all kernel sets, which is what
 * makes the tables interchangeable.
 */
#pragma once
// The table of entry points each kernel set exports. Kernel sets are the same sources compiled
// for different instruction sets; only their table getter is visible outside their object.

#include "inference/net.h"

namespace stemnet {

// Weights of one transformer layer, in the argument order of common_encoder_layer.
struct layer_weights {
  const tensor1& norm1_w;
  const tensor1& norm1_b;
  const tensor1& norm2_w;
  const tensor1& norm2_b;
  const matrix& in_proj_w;
  const vector& in_proj_b;
  const matrix& out_proj_w;
  const vector& out_proj_b;
  const vector& gamma_1;
  const tensor1& norm3_w;
  const tensor1& norm3_b;
  const matrix& linear1_w;
  const vector& linear1_b;
  const matrix& linear2_w;
  const vector& linear2_b;
  const vector& gamma_2;
  const tensor1& norm_out_w;
  const tensor1& norm_out_b;
};

// The same care applies to filling this table: pairs such as conv2d and conv2d_tr have identical
// signatures, and a swap goes unnoticed by the compiler.
struct ops_table {
  const char* name;
  tensor3 (*conv2d)(const conv_geom&, bool, const tensor3&, const tensor4&, const tensor1&);
  tensor3 (*conv2d_tr)(const conv_geom&, bool, const tensor3&, const tensor4&, const tensor1&);
  tensor3 (*group_norm)(const tensor3&, const tensor1&, const tensor1&, int, float);
  tensor3 (*group_norm_fused_gelu)(const tensor3&, const tensor1&, const tensor1&, float);
  tensor3 (*layer_norm)(const tensor3&, const tensor1&, const tensor1&, float);
  tensor3 (*glu)(const tensor3&, int);
  matrix (*gelu)(const matrix&);
  norm_moments (*moments)(const float*, std::int64_t, float);
  void (*apply_dconv)(const demucs_model&, tensor3&, int, int, int);
  void (*apply_freq_encoder)(const demucs_model&, int, const tensor3&, tensor3&);
  void (*apply_time_encoder)(const demucs_model&, int, const tensor3&, tensor3&);
  void (*apply_freq_decoder)(const demucs_model&, int, const tensor3&, tensor3&, const tensor3&);
  void (*apply_time_decoder)(const demucs_model&, int, const tensor3&, tensor3&, const tensor3&,
                             int);
  void (*common_encoder_layer)(tensor3&, const tensor3&, const layer_weights&, int, float, bool);
  void (*apply_crosstransformer)(const demucs_model&, tensor3&, tensor3&, const progress_fn&, float,
                                 float);
  void (*stft)(stft_buffers&);
  void (*istft)(stft_buffers&);
  void (*model_inference)(const demucs_model&, demucs_segment_buffers&, stft_buffers&,
                          const progress_fn&, float, float);
};

}  // namespace stemnet

// C linkage gives each getter a plain, distinct symbol. The suffixes are x86-64 levels: v3
// includes AVX2 and FMA, v4 AVX-512, and a table's entries need a CPU of that level.
extern "C" const stemnet::ops_table* stemnet_ops_x86_64();
extern "C" const stemnet::ops_table* stemnet_ops_x86_64_v3();
extern "C" const stemnet::ops_table* stemnet_ops_x86_64_v4();
