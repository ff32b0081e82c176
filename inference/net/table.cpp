/*
 * Collects the kernels compiled under one STEMNET_NS into a constant table and exports a C-linkage
 * getter for it, so two sets linked together need different STEMNET_TABLE_FN names.
 */
#include "inference/net/impl.h"

#ifndef STEMNET_TABLE_FN
#error "STEMNET_TABLE_FN names the exported table getter"
#endif
#ifndef STEMNET_SET_NAME
#error "STEMNET_SET_NAME is the kernel set's display name"
#endif

namespace stemnet::STEMNET_NS {

namespace {

// Entries are positional: their order must follow the members of ops_table.
const ops_table kTable = {
    STEMNET_SET_NAME,
    &conv2d_any,
    &conv2d_tr_any,
    &group_norm,
    &group_norm_fused_gelu,
    &layer_norm,
    &glu,
    &gelu,
    &moments_of,
    &apply_dconv,
    &apply_freq_encoder,
    &apply_time_encoder,
    &apply_freq_decoder,
    &apply_time_decoder,
    &common_encoder_layer,
    &apply_crosstransformer,
    &stft,
    &istft,
    &model_inference,
};

}  // namespace

}  // namespace stemnet::STEMNET_NS

extern "C" __attribute__((visibility("default"))) const stemnet::ops_table* STEMNET_TABLE_FN() {
  return &stemnet::STEMNET_NS::kTable;
}
