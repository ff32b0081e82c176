/*
 * Runs the model-file checks on small files written to a temporary directory and compares the
 * exact result or message text. The fixture's catalogue describes the bytes of onnx_bytes(), so
 * that file passes by digest and its altered copies fail. Pack cases start from a sound pack and
 * spoil it in one place, which pins down which of the two pack messages that kind of damage gives.
 * Marker cases write a marker, read it back and then change the file's size or time to see it lose
 * its hold.
 */
#include "lib/stem-models/validation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "lib/stem-models/testing/packs.h"
#include "lib/stem-models/testing/test_catalogue.h"
#include "platform/core/encoding.h"
#include "platform/core/sha256.h"
#include "platform/core/testing/temp_dir.h"

namespace vantorel_stem_models {
namespace {

using testing::Bytes;
using testing::pack;
using testing::put32;
using testing::put_tensor;
using testing::write_file;

std::string digest_of(const Bytes& b) {
  return kestrin::to_hex(kestrin::Sha256::of(b));
}

// An "ONNX export": a protobuf starts with its version field, 0x08.
Bytes onnx_bytes() {
  Bytes b{0x08, 0x07, 0x12, 0x04};
  // The resize keeps the four leading bytes and fills the other 36 with 0x5a, so the file is 40
  // bytes long.
  b.resize(40, 0x5a);
  return b;
}

class Validation : public ::testing::Test {
 protected:
  kestrin::testing::TempDir dir;
  kestrin::fs::Fs& fs = *kestrin::fs::posix_fs();
  // The first entry holds the true size and digest of onnx_bytes(). The other two claim a size of
  // 1 byte, which no file handed to validate_model_file in these tests has, so they cannot match
  // by accident.
  std::shared_ptr<const Catalogue> cat =
      testing::test_catalogue({onnx_bytes().size(), digest_of(onnx_bytes())},
                              {1, std::string(64, 'b')}, {1, std::string(64, 'c')});

  // Calls that keep the default name share one path, so a later put replaces the earlier file:
  // check a file before putting the next one.
  std::filesystem::path put(const Bytes& b, const std::string& name = "model.bin") {
    write_file(dir / name, b);
    return dir / name;
  }
};

TEST_F(Validation, StructureWalkTellsPacksDamageAndStrangers) {
  const std::string kNot = kNotAPackText;
  const std::string kDamaged = kDamagedPackText;
  // Starts from a sound four-stem pack and lets the case spoil it. Records added by an edit come
  // after the sound ones, so the walk has accepted those before it meets the bad one.
  auto with = [](auto edit) {
    Bytes b = pack(kMagic4Stems);
    edit(b);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    std::expected<GgmlPack, std::string> want;
  };
  Bytes huge;
  put32(huge, kMagic4Stems);
  put32(huge, 3);
  put32(huge, 0);
  for (std::int32_t d : {65536, 65536, 5}) put32(huge, static_cast<std::uint32_t>(d));
  // The split between the two messages: content that no pack can have gives kNot, a file that ends
  // in the middle of a record gives kDamaged. The seven-byte case carries a valid magic and still
  // gives kNot, because the walk wants 8 bytes before it looks at the magic.
  const Case cases[] = {
      {"4 stems", pack(kMagic4Stems), GgmlPack::four_stems},
      {"6 stems", pack(kMagic6Stems), GgmlPack::six_stems},
      {"older format", pack(kMagicOlder), GgmlPack::older},
      {"seven bytes", Bytes{0x34, 0x63, 0x6d, 0x64, 0, 0, 0}, std::unexpected(kNot)},
      {"other magic", pack(0x12345678), std::unexpected(kNot)},
      {"3 stray bytes", with([](Bytes& b) { b.insert(b.end(), 3, 0); }), std::unexpected(kDamaged)},
      {"values cut short", with([](Bytes& b) { b.pop_back(); }), std::unexpected(kDamaged)},
      {"five dimensions", with([](Bytes& b) {
         // Five sizes are one more than the walk's limit of four. The record's head alone refuses
         // it, before a size is read.
         put_tensor(b, {1, 1, 1, 1, 1}, "x");
       }),
       std::unexpected(kNot)},
      {"513-byte name", with([](Bytes& b) { put_tensor(b, {1}, std::string(513, 'n')); }),
       std::unexpected(kNot)},
      {"257-byte name", with([](Bytes& b) { put_tensor(b, {1}, std::string(257, 'n')); }),
       std::unexpected(kNot)},
      {"negative dimension", with([](Bytes& b) { put_tensor(b, {-1}, "x"); }),
       std::unexpected(kNot)},
      {"2^34 elements exceeded", huge, std::unexpected(kNot)},
      {"header cut", with([](Bytes& b) { put32(b, 1); }), std::unexpected(kDamaged)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_ggml_structure(fs, put(c.bytes), *testing::test_layout()), c.want) << c.what;
  }
  // A path that cannot be opened gives the unreadable text, not one of the two pack messages.
  EXPECT_EQ(validate_ggml_structure(fs, dir / "missing.bin", *testing::test_layout()),
            std::unexpected(std::string(kUnreadableText)));
}

// What the loader refuses, the check refuses: a pack that passes loads in full, so it may
// replace a working one.
TEST_F(Validation, PacksHoldExactlyTheNetworksTensors) {
  const std::string kNot = kNotAPackText;
  const std::string kDamaged = kDamagedPackText;
  const auto layout = testing::test_layout();
  // Writes the magic and then the three tensors of the test layout, after the case has edited the
  // list. Unedited, the list is a complete pack, so the edit alone decides the result.
  auto build = [](std::uint32_t magic, auto edit) {
    Bytes b;
    put32(b, magic);
    std::vector<std::pair<std::vector<std::int32_t>, std::string>> records = {
        {{2, 3}, "encoder.0.conv.weight"}, {{}, "scalar"}, {{4}, "decoder.0.conv_tr.bias"}};
    edit(records);
    for (const auto& [dims, name] : records) put_tensor(b, dims, name);
    return b;
  };
  using Records = std::vector<std::pair<std::vector<std::int32_t>, std::string>>;
  struct Case {
    const char* what;
    Bytes bytes;
    std::expected<GgmlPack, std::string> want;
  };
  const Case cases[] = {
      {"every tensor, trailing sizes of 1 written out",
       build(kMagic4Stems,
             [](Records& r) {
               // The walk fills missing sizes with 1, so {2, 3} and {2, 3, 1, 1} are the same
               // shape.
               r[0].first = {2, 3, 1, 1};
             }),
       GgmlPack::four_stems},
      {"a tensor the network never reads",
       build(kMagic4Stems,
             [](Records& r) {
               // The record is well formed; it fails because its name is not in the layout.
               r.push_back({{1}, "junk"});
             }),
       std::unexpected(kNot)},
      {"a tensor of another shape",
       build(kMagic6Stems,
             [](Records& r) {
               // Still six values, so the record's length is unchanged and the shape comparison is
               // what catches it.
               r[0].first = {3, 2};
             }),
       std::unexpected(kNot)},
      {"a size of 0", build(kMagic4Stems, [](Records& r) { r[2].first = {0}; }),
       std::unexpected(kNot)},
      {"a nameless tensor",
       build(kMagic4Stems,
             [](Records& r) {
               // A name length of 0 is refused in the record's head, before the name is looked up.
               r.push_back({{1}, ""});
             }),
       std::unexpected(kNot)},
      {"a tensor left out", build(kMagic4Stems, [](Records& r) { r.pop_back(); }),
       std::unexpected(kDamaged)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validate_ggml_structure(fs, put(c.bytes), *layout), c.want) << c.what;
  // 2^31 values: the loader's limit, refused from the record's head.
  Bytes big;
  put32(big, kMagic4Stems);
  // Two sizes and a one-byte name. 65536 × 32768 is 2^31, one more than the walk's kMaxElements,
  // so it returns at the second size without reading the name.
  put32(big, 2);
  put32(big, 1);
  put32(big, 65536);
  put32(big, 32768);
  big.push_back('x');
  EXPECT_EQ(validate_ggml_structure(fs, put(big), *layout), std::unexpected(kNot));

  // The network's own table: the 200 bytes of a few stray records are no pack of it.
  EXPECT_EQ(validate_ggml_structure(fs, put(pack(kMagic4Stems)), *network_pack_layout()),
            std::unexpected(kNot));
}

TEST_F(Validation, ModelFileTellsOnnxFromPacks) {
  // The catalogue's ONNX file, whatever it is named.
  auto onnx = validate_model_file(fs, *cat, put(onnx_bytes(), "renamed.bin"));
  ASSERT_TRUE(onnx) << onnx.error();
  const auto* file = std::get_if<OnnxFile>(&*onnx);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->sha256, digest_of(onnx_bytes()));
  // Compares addresses: the result points at the catalogue's own entry, not at a copy.
  EXPECT_EQ(file->spec, &cat->specs()[0]);

  // Same size and first byte, other bytes: not the catalogue's export.
  Bytes other = onnx_bytes();
  // Flipping a bit of the last byte leaves the size at 40 and the first byte at 0x08, so the
  // digest comparison has to refuse it.
  other.back() ^= 1;
  EXPECT_EQ(validate_model_file(fs, *cat, put(other)),
            std::unexpected(std::string(kNotCatalogueOnnxText)));
  // A first byte of 0x08 and a size no ONNX model has: the walk fails with the ONNX message.
  Bytes odd = onnx_bytes();
  // At 41 bytes no ONNX entry matches, so the file goes to the walk. Its first four bytes are no
  // pack magic, and the 0x08 start turns that failure into the ONNX message.
  odd.push_back(0);
  EXPECT_EQ(validate_model_file(fs, *cat, put(odd)),
            std::unexpected(std::string(kNotCatalogueOnnxText)));

  EXPECT_EQ(validate_model_file(fs, *cat, put(pack(kMagic6Stems))),
            ValidModel(GgmlPack::six_stems));
  EXPECT_EQ(validate_model_file(fs, *cat, dir / "none"),
            std::unexpected(std::string(kUnreadableText)));
}

TEST_F(Validation, HashesFilesAndNamesWhatFailed) {
  const Bytes b = pack(kMagic4Stems);
  EXPECT_EQ(sha256_file(fs, put(b)), digest_of(b));
  EXPECT_EQ(sha256_file(fs, dir / "gone"),
            std::unexpected("Failed to open '" + (dir / "gone").string() +
                            "': No such file or directory (os error 2)"));
  // Linux lets a directory be opened for reading and fails the first read, so this reaches the
  // read error and not the open error.
  EXPECT_EQ(sha256_file(fs, dir.path), std::unexpected("Failed to read '" + dir.path.string() +
                                                       "': Is a directory (os error 21)"));
}

TEST_F(Validation, MarkerDescribesTheFileUntilItIsTouched) {
  const auto path = put(pack(kMagic4Stems));
  const std::uint64_t size = pack(kMagic4Stems).size();
  write_verified_marker(fs, path, size, "ab12");
  EXPECT_EQ(verified_marker_path(path).string(), path.string() + ".verified");

  auto marker = read_verified_marker(fs, path);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->version, 4u);
  EXPECT_EQ(marker->size, size);
  EXPECT_EQ(marker->sha256, "ab12");
  EXPECT_TRUE(still_describes(*marker, fs, path, size));
  EXPECT_FALSE(still_describes(*marker, fs, path, size + 1));

  // A touch changes only the modification time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  // UTIME_OMIT leaves the access time as it is; the second entry sets the modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The marker in memory still holds the earlier time, so the same size is not enough.
  EXPECT_FALSE(still_describes(*marker, fs, path, size));
  write_verified_marker(fs, path, size, "ab12");
  marker = read_verified_marker(fs, path);
  ASSERT_TRUE(marker);
  // 1700000000 s × 10^9 + 123456789 ns, which shows that the nanoseconds survive the trip through
  // the marker's text.
  EXPECT_EQ(marker->modified_ns, static_cast<unsigned __int128>(1700000000123456789ull));
  EXPECT_TRUE(still_describes(*marker, fs, path, size));
}

TEST_F(Validation, MarkerTextsReadBack) {
  const auto path = dir / "m.bin";
  struct Case {
    const char* text;
    std::optional<std::uint32_t> version;  // none: counts as absent
    std::uint64_t size;
    std::string digest;
    bool has_time;
  };
  // Blanks around a line and a leading plus are accepted. A missing or unreadable time still gives
  // a marker, just without a time, while an empty first line, a bad size or a missing digest gives
  // none.
  const Case cases[] = {
      {"4\n10\nabc\n99\n", 4, 10, "abc", true},
      {" +4 \n +10\t\n abc \n+99\n", 4, 10, "abc", true},
      {"4\n10\nabc\nsoon\n", 4, 10, "abc", false},
      {"4\n10\nabc", 4, 10, "abc", false},
      {"deadbeef\n", 0, 0, "deadbeef", false},  // the older one-line marker
      {"\n10\nabc\n1\n", std::nullopt, 0, "", false},
      {"4\nten\nabc\n1\n", std::nullopt, 0, "", false},
      {"4\n10\n\n1\n", std::nullopt, 0, "", false},
      {"4\n10\n", std::nullopt, 0, "", false},
      {"", std::nullopt, 0, "", false},
  };
  for (const auto& c : cases) {
    // The pointer pair leaves out the terminating zero, so the empty text makes an empty file.
    write_file(verified_marker_path(path), Bytes(c.text, c.text + std::strlen(c.text)));
    const auto m = read_verified_marker(fs, path);
    // ASSERT, because the lines below dereference the marker.
    ASSERT_EQ(m.has_value(), c.version.has_value()) << c.text;
    if (!m) continue;
    EXPECT_EQ(m->version, *c.version) << c.text;
    EXPECT_EQ(m->size, c.size) << c.text;
    EXPECT_EQ(m->sha256, c.digest) << c.text;
    EXPECT_EQ(m->modified_ns.has_value(), c.has_time) << c.text;
  }
  // An older marker never describes a file, so the next check replaces it.
  write_file(path, pack(kMagic4Stems));
  write_file(verified_marker_path(path), Bytes{'a', 'b', '\n'});
  // The size passed, 0, equals the size an older marker is left with, so its version of 0 is what
  // refuses it.
  EXPECT_FALSE(still_describes(*read_verified_marker(fs, path), fs, path, 0));
}

}  // namespace
}  // namespace vantorel_stem_models
