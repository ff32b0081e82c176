/*
 * Walks a model that is already sized and lists its weight tensors, pairing each file name with a
 * pointer to the field it fills and that field's current sizes. The coders come first, then the
 * frequency embedding, the resamplers if the model has them, and the transformer layers. The slots
 * own only their names and sizes: the destinations point into the model, so they hold only while
 * it lives and its weight arrays stay in place. The order of the add calls is the order of the
 * result, so moving a call changes what the loader compares against.
 */
#include "inference/weight_layout.h"

namespace stemnet {

namespace {

// Each overload records the address, the sizes and the kind that matches its parameter type. As
// dest is an untyped pointer, kind is the only record of the type behind it, so a new overload
// needs its own kind or the pointer would be cast to the wrong type.
struct builder {
  std::vector<weight_slot>& out;

  // Only this overload and the tensor3 one take the flag, because the resampler biases and weights
  // have just these two types.
  void add(std::string name, tensor1& t, bool four_source_resampler = false) {
    out.push_back({std::move(name),
                   weight_kind::tensor1d,
                   &t,
                   four_source_resampler,
                   {static_cast<int>(t.dimension(0))}});
  }
  void add(std::string name, tensor3& t, bool four_source_resampler = false) {
    out.push_back({std::move(name),
                   weight_kind::tensor3d,
                   &t,
                   four_source_resampler,
                   {static_cast<int>(t.dimension(0)), static_cast<int>(t.dimension(1)),
                    static_cast<int>(t.dimension(2))}});
  }
  void add(std::string name, tensor4& t) {
    out.push_back({std::move(name),
                   weight_kind::tensor4d,
                   &t,
                   false,
                   {static_cast<int>(t.dimension(0)), static_cast<int>(t.dimension(1)),
                    static_cast<int>(t.dimension(2)), static_cast<int>(t.dimension(3))}});
  }
  void add(std::string name, matrix& m) {
    out.push_back({std::move(name),
                   weight_kind::matrix2d,
                   &m,
                   false,
                   {static_cast<int>(m.rows()), static_cast<int>(m.cols())}});
  }
  void add(std::string name, vector& v) {
    out.push_back(
        {std::move(name), weight_kind::vector1d, &v, false, {static_cast<int>(v.size())}});
  }
};

}  // namespace

std::vector<weight_slot> weight_slots(demucs_model& m) {
  std::vector<weight_slot> out;
  // The count for the 4-source model: 4 coders x 4 levels x 22 tensors = 352, then 1 embedding, 8
  // resampler tensors, 4 input norms, 6 self-attention layers of 16 and 4 cross-attention layers
  // of 18. Without the resamplers the list has 525. A different count costs memory or a
  // reallocation, not correctness.
  out.reserve(533);
  builder b{out};

  // Coders: frequency encoders, frequency decoders, time encoders, time decoders.
  static const char* prefixes[4] = {"encoder.", "decoder.", "tencoder.", "tdecoder."};
  // The coder number picks the prefix and is also the first index of the dconv arrays, so the
  // order of prefixes can't change without refiling those weights.
  for (int coder = 0; coder < 4; ++coder) {
    const bool decoder = coder == 1 || coder == 3;
    for (int i = 0; i < 4; ++i) {
      const std::string p = prefixes[coder] + std::to_string(i);
      switch (coder) {
        case 0:
          b.add(p + ".conv.weight", m.encoder_conv_weight[i]);
          b.add(p + ".conv.bias", m.encoder_conv_bias[i]);
          b.add(p + ".rewrite.weight", m.encoder_rewrite_weight[i]);
          b.add(p + ".rewrite.bias", m.encoder_rewrite_bias[i]);
          break;
        case 1:
          b.add(p + ".conv_tr.weight", m.decoder_conv_tr_weight[i]);
          b.add(p + ".conv_tr.bias", m.decoder_conv_tr_bias[i]);
          b.add(p + ".rewrite.weight", m.decoder_rewrite_weight[i]);
          b.add(p + ".rewrite.bias", m.decoder_rewrite_bias[i]);
          break;
        case 2:
          b.add(p + ".conv.weight", m.tencoder_conv_weight[i]);
          b.add(p + ".conv.bias", m.tencoder_conv_bias[i]);
          b.add(p + ".rewrite.weight", m.tencoder_rewrite_weight[i]);
          b.add(p + ".rewrite.bias", m.tencoder_rewrite_bias[i]);
          break;
        default:
          b.add(p + ".conv_tr.weight", m.tdecoder_conv_tr_weight[i]);
          b.add(p + ".conv_tr.bias", m.tdecoder_conv_tr_bias[i]);
          b.add(p + ".rewrite.weight", m.tdecoder_rewrite_weight[i]);
          b.add(p + ".rewrite.bias", m.tdecoder_rewrite_bias[i]);
          break;
      }
      // Decoder i runs at the width of level 3 - i and its residual weights are filed there.
      const int l = decoder ? 3 - i : i;
      // So decoder.0 takes its residual weights from index 3 and decoder.3 from index 0, while the
      // conv_tr and rewrite weights above are filed under the plain i.
      for (int s = 0; s < 2; ++s) {
        const std::string d = p + ".dconv.layers." + std::to_string(s);
        // The numbers in the names are part of the file format and skip 2 and 5, which have no
        // tensor in this list.
        b.add(d + ".0.weight", m.dconv_compress_weight[coder][l][s]);
        b.add(d + ".0.bias", m.dconv_compress_bias[coder][l][s]);
        b.add(d + ".1.weight", m.dconv_norm1_weight[coder][l][s]);
        b.add(d + ".1.bias", m.dconv_norm1_bias[coder][l][s]);
        b.add(d + ".3.weight", m.dconv_expand_weight[coder][l][s]);
        b.add(d + ".3.bias", m.dconv_expand_bias[coder][l][s]);
        b.add(d + ".4.weight", m.dconv_norm2_weight[coder][l][s]);
        b.add(d + ".4.bias", m.dconv_norm2_bias[coder][l][s]);
        b.add(d + ".6.scale", m.dconv_scale[coder][l][s]);
      }
    }
  }

  b.add("freq_emb.embedding.weight", m.freq_emb_weight);
  crosstransformer_base& ct = *m.crosstransformer;
  // The cast gives null for any other transformer type, so the resampler names are listed only
  // when the model has the fields. The true flag marks them for the loader.
  if (auto* c4 = dynamic_cast<demucs_crosstransformer_4s*>(&ct)) {
    b.add("channel_upsampler.weight", c4->channel_upsampler_weight, true);
    b.add("channel_upsampler.bias", c4->channel_upsampler_bias, true);
    b.add("channel_downsampler.weight", c4->channel_downsampler_weight, true);
    b.add("channel_downsampler.bias", c4->channel_downsampler_bias, true);
    b.add("channel_upsampler_t.weight", c4->channel_upsampler_t_weight, true);
    b.add("channel_upsampler_t.bias", c4->channel_upsampler_t_bias, true);
    b.add("channel_downsampler_t.weight", c4->channel_downsampler_t_weight, true);
    b.add("channel_downsampler_t.bias", c4->channel_downsampler_t_bias, true);
  }
  // From here on the fields belong to the base class, so both kinds of model give the same names
  // and differ only in sizes.
  b.add("crosstransformer.norm_in.weight", ct.norm_in_weight);
  b.add("crosstransformer.norm_in.bias", ct.norm_in_bias);
  b.add("crosstransformer.norm_in_t.weight", ct.norm_in_t_weight);
  b.add("crosstransformer.norm_in_t.bias", ct.norm_in_t_bias);

  // The two branches alternate within a layer number: layers.0, layers_t.0, layers.1, layers_t.1
  // and so on.
  for (int i = 0; i < 5; ++i) {
    for (int br = 0; br < 2; ++br) {
      const std::string p =
          std::string("crosstransformer.layers") + (br ? "_t" : "") + "." + std::to_string(i);
      if (i % 2 == 0) {
        // Self-attention sits in layers 0, 2 and 4, packed into six entries: layers.4 is entry 2,
        // and layers_t.0 follows as entry 3.
        const int e = 3 * br + i / 2;
        b.add(p + ".self_attn.in_proj_weight", ct.self_attn_in_proj_weight[e]);
        b.add(p + ".self_attn.in_proj_bias", ct.self_attn_in_proj_bias[e]);
        b.add(p + ".self_attn.out_proj.weight", ct.self_attn_out_proj_weight[e]);
        b.add(p + ".self_attn.out_proj.bias", ct.self_attn_out_proj_bias[e]);
        b.add(p + ".linear1.weight", ct.self_linear1_weight[e]);
        b.add(p + ".linear1.bias", ct.self_linear1_bias[e]);
        b.add(p + ".linear2.weight", ct.self_linear2_weight[e]);
        b.add(p + ".linear2.bias", ct.self_linear2_bias[e]);
        b.add(p + ".norm1.weight", ct.self_norm1_weight[e]);
        b.add(p + ".norm1.bias", ct.self_norm1_bias[e]);
        b.add(p + ".norm2.weight", ct.self_norm2_weight[e]);
        b.add(p + ".norm2.bias", ct.self_norm2_bias[e]);
        b.add(p + ".norm_out.weight", ct.self_norm_out_weight[e]);
        b.add(p + ".norm_out.bias", ct.self_norm_out_bias[e]);
        b.add(p + ".gamma_1.scale", ct.self_gamma_1_scale[e]);
        b.add(p + ".gamma_2.scale", ct.self_gamma_2_scale[e]);
      } else {
        // Cross-attention sits in layers 1 and 3, packed into four entries: layers.3 is entry 1
        // and layers_t.3 is entry 2 + 1 = 3.
        const int e = 2 * br + (i - 1) / 2;
        b.add(p + ".cross_attn.in_proj_weight", ct.cross_attn_in_proj_weight[e]);
        b.add(p + ".cross_attn.in_proj_bias", ct.cross_attn_in_proj_bias[e]);
        b.add(p + ".cross_attn.out_proj.weight", ct.cross_attn_out_proj_weight[e]);
        b.add(p + ".cross_attn.out_proj.bias", ct.cross_attn_out_proj_bias[e]);
        b.add(p + ".linear1.weight", ct.cross_linear1_weight[e]);
        b.add(p + ".linear1.bias", ct.cross_linear1_bias[e]);
        b.add(p + ".linear2.weight", ct.cross_linear2_weight[e]);
        b.add(p + ".linear2.bias", ct.cross_linear2_bias[e]);
        b.add(p + ".norm1.weight", ct.cross_norm1_weight[e]);
        b.add(p + ".norm1.bias", ct.cross_norm1_bias[e]);
        b.add(p + ".norm2.weight", ct.cross_norm2_weight[e]);
        b.add(p + ".norm2.bias", ct.cross_norm2_bias[e]);
        // Only the cross-attention layers have a norm3, which makes 18 tensors here against 16
        // above.
        b.add(p + ".norm3.weight", ct.cross_norm3_weight[e]);
        b.add(p + ".norm3.bias", ct.cross_norm3_bias[e]);
        b.add(p + ".norm_out.weight", ct.cross_norm_out_weight[e]);
        b.add(p + ".norm_out.bias", ct.cross_norm_out_bias[e]);
        b.add(p + ".gamma_1.scale", ct.cross_gamma_1_scale[e]);
        b.add(p + ".gamma_2.scale", ct.cross_gamma_2_scale[e]);
      }
    }
  }
  return out;
}

}  // namespace stemnet
