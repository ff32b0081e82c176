/*
 * Computes the expected name and shape of every weight tensor from a few width constants, without
 * building a model. One builder serves both kinds; the source count changes the last decoder
 * outputs, the transformer width and whether resamplers exist. The order of entries differs from
 * the loader's list, so the two can be matched by name but not by position.
 */
#include "inference/weight_table.h"

namespace stemnet {

namespace {

struct table_builder {
  std::vector<tensor_shape>& out;
  // The defaults pad missing sizes with 1, so a bias of 48 values is stored as {48, 1, 1, 1}.
  void add(std::string name, std::int32_t a, std::int32_t b = 1, std::int32_t c = 1,
           std::int32_t d = 1) {
    out.push_back({std::move(name), {a, b, c, d}});
  }
};

std::vector<tensor_shape> build(bool four) {
  std::vector<tensor_shape> out;
  table_builder t{out};
  // Entry i is the input width of encoder i and entry i + 1 its output; the two branches differ
  // only in their input, 4 against 2.
  static constexpr int widths[5] = {4, 48, 96, 192, 384};
  static constexpr int twidths[5] = {2, 48, 96, 192, 384};
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    const int w = widths[i + 1];
    t.add("encoder." + n + ".conv.weight", w, widths[i], 8);
    t.add("encoder." + n + ".conv.bias", w);
    t.add("encoder." + n + ".rewrite.weight", 2 * w, w, 1);
    t.add("encoder." + n + ".rewrite.bias", 2 * w);
    t.add("tencoder." + n + ".conv.weight", w, twidths[i], 8);
    t.add("tencoder." + n + ".conv.bias", w);
    t.add("tencoder." + n + ".rewrite.weight", 2 * w, w, 1);
    t.add("tencoder." + n + ".rewrite.bias", 2 * w);
    // Decoder i works at width 384 / 2^i and halves it; the last one gives 2 channels per source
    // in frequency, 2 per source in time (4 or 6 sources).
    const int c = 384 >> i;
    // Decoder 0 goes from 384 to 192 and decoder 2 from 96 to 48. At i = 3 the output is 16 or 24
    // in frequency, four per source, and 8 or 12 in time, two per source.
    const int fout = i == 3 ? (four ? 16 : 24) : c / 2;
    const int tout = i == 3 ? (four ? 8 : 12) : c / 2;
    t.add("decoder." + n + ".conv_tr.weight", c, fout, 8, 1);
    t.add("decoder." + n + ".conv_tr.bias", fout);
    t.add("decoder." + n + ".rewrite.weight", 2 * c, c, 3, 3);
    t.add("decoder." + n + ".rewrite.bias", 2 * c);
    t.add("tdecoder." + n + ".conv_tr.weight", c, tout, 8);
    t.add("tdecoder." + n + ".conv_tr.bias", tout);
    t.add("tdecoder." + n + ".rewrite.weight", 2 * c, c, 3);
    t.add("tdecoder." + n + ".rewrite.bias", 2 * c);
  }
  static const char* coders[4] = {"encoder.", "decoder.", "tencoder.", "tdecoder."};
  for (int coder = 0; coder < 4; ++coder) {
    const bool decoder = coder == 1 || coder == 3;
    for (int i = 0; i < 4; ++i) {
      // Decoders count their widths down: decoder 0 gets 48 << 3 = 384 and decoder 3 gets 48. The
      // inner width is an eighth of that, 48 and 6.
      const int c = 48 << (decoder ? 3 - i : i);
      for (int s = 0; s < 2; ++s) {
        const std::string d =
            coders[coder] + std::to_string(i) + ".dconv.layers." + std::to_string(s);
        t.add(d + ".0.weight", c / 8, c, 3);
        t.add(d + ".0.bias", c / 8);
        t.add(d + ".1.weight", c / 8);
        t.add(d + ".1.bias", c / 8);
        t.add(d + ".3.weight", 2 * c, c / 8, 1);
        t.add(d + ".3.bias", 2 * c);
        t.add(d + ".4.weight", 2 * c);
        t.add(d + ".4.bias", 2 * c);
        t.add(d + ".6.scale", c);
      }
    }
  }
  t.add("freq_emb.embedding.weight", 512, 48);
  if (four) {
    for (const std::string x : {"", "_t"}) {
      t.add("channel_upsampler" + x + ".weight", 512, 384, 1);
      t.add("channel_upsampler" + x + ".bias", 512);
      t.add("channel_downsampler" + x + ".weight", 384, 512, 1);
      t.add("channel_downsampler" + x + ".bias", 384);
    }
  }
  // Gives d = 512, p = 1536, f = 2048 for 4 sources and 384, 1152, 1536 for 6; p is the three
  // attention input projections stacked in one matrix.
  const int d = four ? 512 : 384, p = 3 * d, f = four ? 2048 : 1536;
  for (const std::string x : {"norm_in", "norm_in_t"}) {
    t.add("crosstransformer." + x + ".weight", d);
    t.add("crosstransformer." + x + ".bias", d);
  }
  for (int i = 0; i < 5; ++i) {
    for (const std::string branch : {"", "_t"}) {
      const std::string l = "crosstransformer.layers" + branch + "." + std::to_string(i);
      const bool cross = i % 2 == 1;
      const std::string attn = l + (cross ? ".cross_attn" : ".self_attn");
      t.add(attn + ".in_proj_weight", p, d);
      t.add(attn + ".in_proj_bias", p);
      t.add(attn + ".out_proj.weight", d, d);
      t.add(attn + ".out_proj.bias", d);
      t.add(l + ".linear1.weight", f, d);
      t.add(l + ".linear1.bias", f);
      t.add(l + ".linear2.weight", d, f);
      t.add(l + ".linear2.bias", d);
      for (const char* norm : {"norm1", "norm2", "norm3", "norm_out"}) {
        // Self-attention layers have no norm3; listing it would demand a tensor the loader doesn't
        // know.
        if (!cross && std::string(norm) == "norm3") continue;
        t.add(l + "." + norm + ".weight", d);
        t.add(l + "." + norm + ".bias", d);
      }
      t.add(l + ".gamma_1.scale", d);
      t.add(l + ".gamma_2.scale", d);
    }
  }
  return out;
}

}  // namespace

const std::vector<tensor_shape>& weight_table(bool four_sources) {
  // Both tables are built on the first call, whichever kind is asked for, and live until the
  // program ends, so callers may keep the reference.
  static const std::vector<tensor_shape> four = build(true);
  static const std::vector<tensor_shape> six = build(false);
  return four_sources ? four : six;
}

}  // namespace stemnet
