// The weight file reader and loader: accepted layouts, storage order, and every refusal with
// its message.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "inference/model.h"
#include "inference/testing/weight_gen.h"
#include "platform/core/testing/temp_dir.h"

namespace stemnet {
namespace {

using ::testing::HasSubstr;
using testing::raw_writer;
using testing::record_spec;

// Outcome of one load, with what it wrote to stderr and to stdout.
struct load_result {
  bool ok;
  std::string err;
  std::string out;
};

// Runs the loader with both output streams captured. Both captures end before it returns, as
// GoogleTest allows only one capture per stream at a time.
load_result load(const std::string& path, demucs_model& m) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  const bool ok = load_demucs_model(path, &m);
  // Text still buffered in std::cout has to reach the stream before the capture is read, or it
  // would be lost from the result.
  std::cout.flush();
  load_result r{ok, ::testing::internal::GetCapturedStderr(),
                ::testing::internal::GetCapturedStdout()};
  return r;
}

std::vector<float> zeros(std::size_t n) {
  return std::vector<float>(n, 0.f);
}

// Gives each test its own temporary directory. load_bytes rewrites the same w.bin each time, so
// cases in a loop do not pile up files.
class Loader : public ::testing::Test {
 protected:
  kestrin::testing::TempDir dir;

  load_result load_bytes(const raw_writer& w, demucs_model& m) {
    const std::string p = dir.file("w.bin");
    w.save(p);
    return load(p, m);
  }
};

// Feeds the reader files that go wrong in the magic or the first record head. Stderr is compared
// whole, so a missing, extra or reordered line fails as well.
TEST_F(Loader, RefusesBrokenHeadsWithTheirMessages) {
  struct head_case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* message;  // nullptr: no message beyond the loading line
  };
  // Writes a valid magic and then raw words. A record head is the number of dimensions, the name
  // length and then the sizes, so {2, 1, 65536, 32768} declares two dimensions, a one-byte name
  // and 2^31 elements, one more than a signed 32-bit count can hold.
  auto with_magic = [](std::initializer_list<std::uint32_t> words) {
    raw_writer w;
    w.u32(kMagic4Sources);
    for (auto v : words) w.u32(v);
    return w.bytes;
  };
  // Negative counts are written as two's complement words: 0xFFFFFFFF reads as -1 and 0xFFFFFFFE
  // as -2. A file that ends among the sizes gives the same message as a bad size at that position,
  // and a name length of zero or less is refused without a message of its own.
  const std::vector<head_case> cases = {
      {"empty file", {}, "load_demucs_model: invalid model data (bad magic)\n"},
      {"three bytes", {'4', 'c', 'm'}, "load_demucs_model: invalid model data (bad magic)\n"},
      {"big-endian magic",
       {'d', 'm', 'c', '4'},
       "load_demucs_model: invalid model data (bad magic)\n"},
      {"five dims", with_magic({5, 1}), "read_tensor_dims: rejected tensor with 5 dims\n"},
      {"dims -1", with_magic({0xFFFFFFFFu, 1}), "read_tensor_dims: rejected tensor with -1 dims\n"},
      {"2^31 elements", with_magic({2, 1, 65536, 32768}),
       "read_tensor_dims: rejected oversized tensor\n"},
      {"zero size at 2", with_magic({3, 1, 4, 4, 0}), "read_tensor_dims: rejected tensor dim 2\n"},
      {"negative size at 2", with_magic({3, 1, 4, 4, 0xFFFFFFFEu}),
       "read_tensor_dims: rejected tensor dim 2\n"},
      {"file ends among sizes", with_magic({3, 1, 4, 4}),
       "read_tensor_dims: rejected tensor dim 2\n"},
      {"name length 0", with_magic({1, 0, 4}), nullptr},
      {"name length -3", with_magic({1, 0xFFFFFFFDu, 4}), nullptr},
      {"name length 300", with_magic({1, 300, 4}),
       "read_tensor_dims: rejected tensor name of 300 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    raw_writer w;
    // Replaces the whole content, so a case can also start with a wrong magic or hold nothing.
    w.bytes = c.bytes;
    demucs_model m;
    const load_result r = load_bytes(w, m);
    EXPECT_FALSE(r.ok);
    const std::string expected =
        std::string("load_demucs_model: loading model\n") + (c.message ? c.message : "");
    EXPECT_EQ(r.err, expected);
  }
}

// Each file holds one well-formed record with as many values as its shape asks for, so the refusal
// comes from the name or the shape and not from missing data.
TEST_F(Loader, RefusesRecordsThatDoNotFitTheNameTable) {
  struct record_case {
    const char* what;
    std::uint32_t magic;
    std::string name;
    std::vector<int> dims;
    std::string message;
  };
  // The transposed shape {4, 48, 8} has the same 1536 values as {48, 4, 8}, so comparing counts
  // alone would let it through. With an extra dimension of 2 the count doubles, yet the message
  // prints two equal shapes because it shows three sizes only. The name with a trailing zero byte
  // is 20 bytes long and fails to match although it prints like the real one.
  const std::vector<record_case> cases = {
      {"layer number 4",
       kMagic4Sources,
       "encoder.4.conv.weight",
       {48, 4, 8},
       "load_demucs_model: failed to load encoder.4.conv.weight\n"},
      {"stray trailing byte",
       kMagic4Sources,
       std::string("encoder.0.conv.bias\0", 20),
       {48},
       "load_demucs_model: failed to load encoder.0.conv.bias\n"},
      {"norm3 on a self layer",
       kMagic4Sources,
       "crosstransformer.layers.2.norm3.weight",
       {512},
       "load_demucs_model: failed to load crosstransformer.layers.2.norm3.weight\n"},
      {"sampler in a 6-source file",
       kMagic6Sources,
       "channel_upsampler.weight",
       {512, 384, 1},
       "load_demucs_model: failed to load channel_upsampler.weight\n"},
      {"4-source output layer given 6-source shape",
       kMagic4Sources,
       "decoder.3.conv_tr.weight",
       {48, 24, 8, 1},
       "load_single_tensor4d: tensor 'decoder.3.conv_tr.weight' has wrong size in model file\n"
       "load_single_tensor4d: model file shape: [48, 24, 8, 1], demucs shape: [48, 16, 8, 1]\n"
       "load_demucs_model: failed to load decoder.3.conv_tr.weight\n"},
      {"same count, transposed",
       kMagic4Sources,
       "encoder.0.conv.weight",
       {4, 48, 8},
       "load_single_tensor3d: tensor 'encoder.0.conv.weight' has a malformed shape\n"
       "load_demucs_model: failed to load encoder.0.conv.weight\n"},
      {"extra trailing dimension",
       kMagic4Sources,
       "encoder.0.conv.weight",
       {48, 4, 8, 2},
       "load_single_tensor3d: tensor 'encoder.0.conv.weight' has wrong size in model file\n"
       "load_single_tensor3d: model file shape: [48, 4, 8], demucs shape: [48, 4, 8]\n"
       "load_demucs_model: failed to load encoder.0.conv.weight\n"},
      {"embedding transposed",
       kMagic4Sources,
       "freq_emb.embedding.weight",
       {48, 512},
       "load_single_matrix: tensor 'freq_emb.embedding.weight' has a malformed shape\n"
       "load_demucs_model: failed to load freq_emb.embedding.weight\n"},
      {"vector of wrong length",
       kMagic4Sources,
       "crosstransformer.layers.0.linear1.bias",
       {2047},
       "load_single_vector: vector 'crosstransformer.layers.0.linear1.bias' has wrong size in "
       "model file\nload_single_vector: model file shape: [2047], demucs shape: [2048]\n"
       "load_demucs_model: failed to load crosstransformer.layers.0.linear1.bias\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    raw_writer w;
    w.u32(c.magic);
    // The element count is the product of the sizes, which keeps the data length in step with the
    // declared shape.
    std::size_t n = 1;
    for (int d : c.dims) n *= d;
    w.record(c.name, c.dims, zeros(n));
    demucs_model m;
    const load_result r = load_bytes(w, m);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "load_demucs_model: loading model\n" + c.message);
  }
}

TEST_F(Loader, RefusesTruncatedDataAndAFileMissingATensor) {
  {
    raw_writer w;
    w.u32(kMagic4Sources);
    w.record("encoder.0.conv.weight", {48, 4, 8}, zeros(48 * 4 * 8));
    // One byte short cuts only the last value, the smallest truncation there is.
    w.bytes.resize(w.bytes.size() - 1);
    demucs_model m;
    const load_result r = load_bytes(w, m);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.err,
                HasSubstr("load_single_tensor3d: tensor 'encoder.0.conv.weight' is truncated\n"
                          "load_demucs_model: failed to load encoder.0.conv.weight\n"));
  }
  {
    // A magic alone, or a file that leaves out one tensor, would run the network on zeros.
    raw_writer w;
    // With no records at all, the first missing name is reported along with the full count for a
    // 6-source model, 525.
    w.u32(kMagic6Sources);
    demucs_model m;
    const load_result r = load_bytes(w, m);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(
        r.err,
        HasSubstr(
            "load_demucs_model: model file lacks tensor encoder.0.conv.weight (525 missing)\n"));
  }
  {
    auto records = testing::standard_records(false);
    // Drops a single record from the middle of the list, so the check cannot rest on the first or
    // last tensor.
    records.erase(records.begin() + 100);
    const std::string p = dir.file("missing.bin");
    testing::write_weight_file(p, kMagic6Sources, records, 1);
    demucs_model m;
    const load_result r = load(p, m);
    EXPECT_FALSE(r.ok);
    // The name comes from a fresh list, since erasing moved the following record into position
    // 100.
    EXPECT_THAT(r.err, HasSubstr("model file lacks tensor " +
                                 testing::standard_records(false)[100].name + " (1 missing)\n"));
  }
  {
    demucs_model m;
    // A file that cannot be opened is reported after the loading line, with its path.
    const load_result r = load(dir.file("absent.bin"), m);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "load_demucs_model: loading model\nload_demucs_model: failed to open " +
                         dir.file("absent.bin") + "\n");
  }
}

// Fills a tensor with whole numbers from -1000 to 1000, which both half and single precision hold
// exactly, so tests can compare with ==. The sequence repeats only after 2001 elements, and salt
// shifts it: k = 3 with salt 99 gives 21 + 99 - 1000 = -880.
std::vector<float> pattern(std::size_t n, int salt) {
  std::vector<float> v(n);
  for (std::size_t k = 0; k < n; ++k)
    v[k] = static_cast<float>(static_cast<int>((k * 7 + salt) % 2001) - 1000);
  return v;
}

// Returns the first record of that name, or nullptr. The pointer refers into the vector and is no
// longer valid once the vector grows.
record_spec* find(std::vector<record_spec>& records, const std::string& name) {
  for (auto& r : records)
    if (r.name == name) return &r;
  return nullptr;
}

// Gives chosen records recognisable values, loads a complete file and then looks for those values
// at the expected member and index. A record filed under the wrong member or read in the wrong
// storage order shows other numbers.
TEST_F(Loader, FilesEveryRecordWhereItsNameSaysInStorageOrder) {
  auto records = testing::standard_records(true);
  struct probe {
    std::string name;
    std::vector<int> file_dims;  // as written, possibly padded with 1s
  };
  const std::vector<probe> probes = {
      {"freq_emb.embedding.weight", {512, 48, 1}},
      {"encoder.0.conv.weight", {48, 4, 8, 1}},
      {"decoder.1.rewrite.weight", {384, 192, 3, 3}},
      {"decoder.2.dconv.layers.0.0.weight", {12, 96, 3}},
      {"tencoder.2.dconv.layers.0.0.weight", {24, 192, 3}},
      {"decoder.0.dconv.layers.1.3.weight", {768, 48, 1}},
      {"crosstransformer.layers_t.4.gamma_2.scale", {512}},
      {"crosstransformer.layers.3.norm3.bias", {512}},
      {"crosstransformer.layers_t.1.cross_attn.in_proj_weight", {1536, 512}},
      {"channel_downsampler_t.weight", {384, 512, 1}},
  };
  for (std::size_t k = 0; k < probes.size(); ++k) {
    record_spec* r = find(records, probes[k].name);
    ASSERT_NE(r, nullptr) << probes[k].name;
    std::size_t n = 1;
    for (int d : r->dims) n *= d;
    r->dims = probes[k].file_dims;
    // The probe's position in the list is its salt, and the want calls below use the same number,
    // so a new probe belongs at the end.
    r->values = pattern(n, static_cast<int>(k));
  }
  // A name given twice: the later record's values stay, and both count.
  record_spec again = *find(records, "encoder.0.conv.bias");
  again.values = pattern(48, 99);
  records.push_back(again);

  const std::string p = dir.file("full.bin");
  testing::write_weight_file(p, kMagic4Sources, records, 7);
  demucs_model m;
  const load_result r = load(p, m);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Model magic is Demucs 4-source\n"));
  // The repeated bias is included in the 534, so the total is one above the number of distinct
  // tensors.
  EXPECT_THAT(r.out, HasSubstr("Loaded model (534 tensors,  80.08 MB) in "));
  EXPECT_TRUE(m.four_sources);

  // Gives element k of the sequence for a salt, where k is the flat row-major index in the file.
  auto want = [](int salt, std::size_t k) { return pattern(k + 1, salt)[k]; };
  for (int r0 = 0; r0 < 512; r0 += 37)
    for (int c = 0; c < 48; c += 5) EXPECT_EQ(m.freq_emb_weight(r0, c), want(0, r0 * 48 + c));
  for (int o = 0; o < 48; o += 7)
    for (int c = 0; c < 4; ++c)
      for (int j = 0; j < 8; ++j)
        EXPECT_EQ(m.encoder_conv_weight[0](o, c, j), want(1, (o * 4 + c) * 8 + j));
  // Row-major with the last index fastest: ((5 * 192 + 7) * 3 + 2) * 3 + 1 = 8710.
  EXPECT_EQ(m.decoder_rewrite_weight[1](5, 7, 2, 1), want(2, ((5 * 192 + 7) * 3 + 2) * 3 + 1));
  // The second index follows the channel width and not the layer number in the name: decoder.2 has
  // 96 = 48 << 1 channels and sits at 1, while decoder.0 has 384 = 48 << 3 and sits at 3. The
  // first index is 1 for decoder and 2 for tencoder.
  EXPECT_EQ(m.dconv_compress_weight[1][1][0](3, 50, 2), want(3, (3 * 96 + 50) * 3 + 2));
  EXPECT_EQ(m.dconv_compress_weight[2][2][0](20, 100, 1), want(4, (20 * 192 + 100) * 3 + 1));
  EXPECT_EQ(m.dconv_expand_weight[1][3][1](700, 40, 0), want(5, 700 * 48 + 40));
  // Self and cross layers are stored apart and numbered through both branches, so layers_t.4 lands
  // at self index 5, layers.3 at cross index 1 and layers_t.1 at cross index 2.
  EXPECT_EQ(m.crosstransformer->self_gamma_2_scale[5](300), want(6, 300));
  EXPECT_EQ(m.crosstransformer->cross_norm3_bias[1](511), want(7, 511));
  EXPECT_EQ(m.crosstransformer->cross_attn_in_proj_weight[2](1000, 17), want(8, 1000 * 512 + 17));
  // The samplers exist only in the 4-source type. A cast to a reference throws if the loader made
  // another type, which fails the test.
  const auto& c4 = dynamic_cast<const demucs_crosstransformer_4s&>(*m.crosstransformer);
  EXPECT_EQ(c4.channel_downsampler_t_weight(200, 300, 0), want(9, 200 * 512 + 300));
  // Salt 99 belongs to the second copy of this bias, so the later record has replaced the earlier
  // one.
  EXPECT_EQ(m.encoder_conv_bias[0](3), want(99, 3));
}

TEST_F(Loader, SixSourceFilesReshapeTheOutputLayersAndIgnoreACutLastRecord) {
  const std::string p = dir.file("six.bin");
  testing::write_standard_weights(p, false, 3);
  {
    // A record cut inside its head or its name ends the list.
    std::ofstream f(p, std::ios::binary | std::ios::app);
    // A head of one dimension, name length 9 and size 4, followed by only three of the nine name
    // bytes. Loading still succeeds because the complete records before it already supply the 525
    // tensors.
    const char cut[] = {1, 0, 0, 0, 9, 0, 0, 0, 4, 0, 0, 0, 'e', 'n', 'c'};
    f.write(cut, sizeof cut);
  }
  demucs_model m;
  const load_result r = load(p, m);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_FALSE(m.four_sources);
  EXPECT_THAT(r.out, HasSubstr("Model magic is Demucs 6-source\n"));
  EXPECT_THAT(r.out, HasSubstr("Loaded model (525 tensors, "));
  // The output layers grow from 16 to 6 * 4 = 24 channels and from 8 to 6 * 2 = 12.
  EXPECT_EQ(m.decoder_conv_tr_weight[3].dimension(1), 24);
  EXPECT_EQ(m.tdecoder_conv_tr_weight[3].dimension(1), 12);
  EXPECT_EQ(m.crosstransformer->d_model, 384);
  EXPECT_EQ(dynamic_cast<demucs_crosstransformer_4s*>(m.crosstransformer.get()), nullptr);
}

TEST(LoaderText, MyFprintfCutsAt1023Characters) {
  ::testing::internal::CaptureStderr();
  // Overlong text is cut and still written, so a message built from a very long string loses its
  // end.
  my_fprintf(stderr, "%s", std::string(2000, 'x').c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr().size(), 1023u);
}

// A new model has no transformer, and its output layers have 4-source shapes even though
// four_sources is false. The flag and the shapes agree only once set_model_kind has run, which
// also creates the zeroed transformer.
TEST(ModelRecord, StartsZeroedAtFourSourceShapes) {
  demucs_model m;
  EXPECT_FALSE(m.four_sources);
  EXPECT_EQ(m.crosstransformer, nullptr);
  EXPECT_EQ(m.decoder_conv_tr_weight[3].dimension(1), 16);
  for (int k = 0; k < m.decoder_rewrite_weight[0].size(); k += 1013)
    EXPECT_EQ(m.decoder_rewrite_weight[0].data()[k], 0.f);
  EXPECT_EQ(m.dconv_expand_weight[3][3][1].dimension(0), 768);
  set_model_kind(m, true);
  ASSERT_NE(m.crosstransformer, nullptr);
  EXPECT_EQ(m.crosstransformer->self_linear1_weight[0].rows(), 2048);
  // A squared norm of zero covers every entry of the matrix in one check.
  EXPECT_EQ(m.crosstransformer->self_linear1_weight[0].squaredNorm(), 0.f);
}

}  // namespace
}  // namespace stemnet
