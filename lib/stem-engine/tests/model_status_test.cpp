/*
 * Checks how a model file's state is worked out from its bytes, its catalogue entry and the marker
 * left by an earlier check. The fixture builds a three-entry catalogue from small files made here,
 * so a test can put a matching or a wrong file in a slot and ask for its state. The first look at
 * a pack hashes it and leaves a marker, and later looks rely on that marker while it still
 * describes the file. A filesystem that counts the bytes read tells these two paths apart.
 */
#include "lib/stem-engine/model_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "lib/stem-engine/dispatch.h"
#include "lib/stem-engine/tests/fake_backend.h"
#include "lib/stem-models/testing/packs.h"
#include "lib/stem-models/testing/test_catalogue.h"
#include "lib/stem-models/validation.h"
#include "platform/core/encoding.h"
#include "platform/core/sha256.h"
#include "platform/core/testing/forwarding_fs.h"
#include "platform/core/testing/temp_dir.h"

namespace vantorel_stem_engine {
namespace {

namespace sm = vantorel_stem_models;
using sm::testing::Bytes;

// Counts the bytes read with read(2): hashing reads the whole file, the fast path only a marker.
struct ReadCountingFs : kestrin::testing::ForwardingFs {
  // Grows over the life of the object; a test that wants the cost of one call sets it back to 0
  // first.
  std::uint64_t bytes = 0;
  kestrin::fs::IoResult<std::size_t> read(int fd, void* b, std::size_t n) override {
    auto r = in.read(fd, b, n);
    if (r) bytes += *r;
    return r;
  }
};

// 256 x 256 values of two bytes each make 131072 bytes, far more than a marker holds, so the read
// count shows clearly whether the pack was hashed. The bytes depend on the magic alone, so two
// calls with the same magic give equal files.
Bytes big_pack(std::uint32_t magic) {
  Bytes b;
  sm::testing::put32(b, magic);
  sm::testing::put_tensor(b, {256, 256}, "encoder.0.conv.weight");  // 128 KiB of values
  return b;
}

// The one tensor `big_pack` holds is all a pack of either kind needs here.
std::shared_ptr<const sm::PackLayout> big_layout() {
  // The shape is padded to four dimensions with ones. Both kinds get the same tensor list, so in
  // these tests only the magic tells a 4-stem pack from a 6-stem one.
  const std::vector<stemnet::tensor_shape> one = {{"encoder.0.conv.weight", {256, 256, 1, 1}}};
  return std::make_shared<const sm::PackLayout>(sm::PackLayout{one, one});
}

// Two leading bytes filled up to 64 with 0x11. The "another ONNX file" row is also 64 bytes long,
// so its size can't give it away and the contents must.
Bytes onnx_bytes() {
  Bytes b{0x08, 0x07};
  b.resize(64, 0x11);
  return b;
}

std::string digest(const Bytes& b) {
  return kestrin::to_hex(kestrin::Sha256::of(b));
}

// Members are initialised in the order they are declared, and later ones use earlier ones: the
// catalogue needs both packs, and the context needs the folder, the filesystem, the catalogue and
// the backend. Moving one above something it uses would read an object that doesn't exist yet.
class ModelStatusTest : public ::testing::Test {
 protected:
  kestrin::testing::TempDir dir;
  std::shared_ptr<ReadCountingFs> fs = std::make_shared<ReadCountingFs>();
  const Bytes pack4 = big_pack(sm::kMagic4Stems);
  const Bytes pack6 = big_pack(sm::kMagic6Stems);
  std::shared_ptr<const sm::Catalogue> catalogue = sm::testing::test_catalogue(
      {onnx_bytes().size(), digest(onnx_bytes())},
      {pack4.size(),
       [&] {  // upper case: digests compare without regard to ASCII case
         std::string d = digest(pack4);
         for (auto& c : d) c = static_cast<char>(std::toupper(c));
         return d;
       }()},
      {pack6.size(), digest(pack6)}, big_layout());
  std::shared_ptr<testing::FakeBackend> ggml = std::make_shared<testing::FakeBackend>("in-process");
  // The dispatch gets a backend for packs and none for ONNX, which is why slot 0 is "unsupported"
  // even when its file matches the catalogue.
  EngineContext context = EngineContext::with_backend(
      dir / "models", dir / "stems", dir / "stems-inputs", nullptr,
      std::make_shared<FormatDispatch>(ggml, nullptr, catalogue), catalogue, fs);

  void SetUp() override { std::filesystem::create_directories(dir / "models"); }
  // The index follows the catalogue's order: 0 is the ONNX file, 1 the 4-stem pack and 2 the
  // 6-stem pack.
  std::filesystem::path slot(std::size_t i) {
    return sm::spec_model_path(context.models_dir, catalogue->specs()[i]);
  }
  ModelInfo status_of(std::size_t i) {
    return model_status_for(context, catalogue->specs()[i], slot(i));
  }
};

TEST_F(ModelStatusTest, EmptyFolder) {
  const auto status = full_model_status(context);
  ASSERT_EQ(status.models.size(), 3u);
  EXPECT_EQ(status.models[0].state, "unsupported");  // ONNX: no backend runs it
  EXPECT_EQ(status.models[1].state, "absent");
  EXPECT_EQ(status.models[2].state, "absent");
  for (const auto& m : status.models) {
    EXPECT_EQ(m.size_bytes, 0u);
    EXPECT_FALSE(m.matches_catalogue);
  }
  EXPECT_TRUE(status.sidecar_available);

  const auto j = to_json(status);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j["models"][1].items()) keys.push_back(k);
  // Compares the order of the keys as well as their names, so adding, removing or moving a field
  // in the JSON fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "state", "format", "size_bytes",
                                            "expected_size_bytes", "catalogue", "matches_catalogue",
                                            "stem_count", "path"}));
  EXPECT_EQ(j["models"][1]["name"], "htdemucs-4s");
  EXPECT_EQ(j["models"][1]["catalogue"]["fileName"], "ggml-model-htdemucs-4s-f16.bin");
  EXPECT_EQ(j["models"][1]["path"], slot(1).string());
  EXPECT_EQ(j["sidecar_available"], true);
}

TEST_F(ModelStatusTest, EachFileGivesItsState) {
  Bytes stray = pack4;
  stray.insert(stray.end(), 3, 0);
  Bytes other_digest = pack4;
  // Flips one bit in the last byte. The size and layout stay as they were, so the pack is still
  // "present" and only the digest stops matching.
  other_digest.back() ^= 1;
  struct Case {
    const char* what;
    std::size_t slot;
    Bytes file;
    const char* state;
    bool matches;
  };
  const Case cases[] = {
      {"the catalogue's 4-stem pack", 1, pack4, "present", true},
      {"a sound pack of other bytes", 1, other_digest, "present", false},
      {"6-stem magic in the 4-stem slot", 1, big_pack(sm::kMagic6Stems), "corrupt", false},
      {"3 stray bytes", 1, stray, "corrupt", false},
      {"7 bytes", 1, Bytes(7, 0x34), "corrupt", false},
      {"the older pack format", 1, big_pack(sm::kMagicOlder), "corrupt", false},
      {"the ONNX file in a pack slot", 1, onnx_bytes(), "corrupt", false},
      {"the 6-stem pack", 2, pack6, "present", true},
      {"the catalogue's ONNX file", 0, onnx_bytes(), "unsupported", true},
      {"another ONNX file", 0, Bytes(64, 0x08), "corrupt", false},
  };
  for (const auto& c : cases) {
    // Slots are reused from row to row, and a row that ends as "present" can leave a marker.
    // Removing it makes the state come from this row's bytes and not from an earlier file's check.
    std::filesystem::remove(sm::verified_marker_path(slot(c.slot)));
    sm::testing::write_file(slot(c.slot), c.file);
    const auto info = status_of(c.slot);
    EXPECT_EQ(info.state, c.state) << c.what;
    EXPECT_EQ(info.matches_catalogue, c.matches) << c.what;
    EXPECT_EQ(info.size_bytes, c.file.size()) << c.what;
  }
}

TEST_F(ModelStatusTest, MarkerIsReusedUntilTheFileIsTouched) {
  sm::testing::write_file(slot(1), pack4);
  // Asks for the status once and tells whether at least a whole pack's worth of bytes was read,
  // meaning the file was hashed. Each call may also write a marker, so the order of the calls
  // below matters.
  const auto hashed = [&] {
    fs->bytes = 0;
    const auto info = status_of(1);
    EXPECT_EQ(info.state, "present");
    EXPECT_TRUE(info.matches_catalogue);
    return fs->bytes >= pack4.size();
  };
  EXPECT_TRUE(hashed());
  EXPECT_FALSE(hashed());  // the marker still describes the file
  EXPECT_FALSE(hashed());

  // Leaves the access time alone and sets only the modification time, to 1600000000 s and 5 ns.
  // The contents are unchanged, so the new hash matches again, and the new marker must hold
  // 1600000000000000005 ns with the last 5 not rounded away.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, slot(1).c_str(), times, 0), 0);
  EXPECT_TRUE(hashed());
  EXPECT_EQ(sm::read_verified_marker(*fs, slot(1))->modified_ns,
            static_cast<unsigned __int128>(1600000000000000005ull));
  EXPECT_FALSE(hashed());

  // An older one-line marker is replaced by a four-line one.
  sm::testing::write_file(sm::verified_marker_path(slot(1)), Bytes{'a', 'b', 'c', '\n'});
  EXPECT_TRUE(hashed());
  EXPECT_EQ(sm::read_verified_marker(*fs, slot(1))->version, 4u);
  EXPECT_FALSE(hashed());
}

TEST_F(ModelStatusTest, MarkerForOtherStemsIsNotTrusted) {
  // A marker that still describes the file does not make a 6-stem pack fit the 4-stem slot.
  const Bytes six = big_pack(sm::kMagic6Stems);
  sm::testing::write_file(slot(1), six);
  // The marker holds the file's true size and digest, so nothing in it looks stale. Only a check
  // of the pack's own kind against the slot can refuse the file.
  sm::write_verified_marker(*fs, slot(1), six.size(), digest(six));
  EXPECT_EQ(status_of(1).state, "corrupt");
}

TEST_F(ModelStatusTest, APipeInAPackSlotIsCorruptNotAHang) {
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // a plain open would hang the test. Slot 1 has the pipe in place of the pack, slot 2 in place of
  // the marker.
  ASSERT_EQ(::mkfifo(slot(1).c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(sm::verified_marker_path(slot(2)).c_str(), 0600), 0);
  sm::testing::write_file(slot(2), pack6);
  EXPECT_EQ(status_of(1).state, "corrupt");
  EXPECT_EQ(status_of(2).state, "present");  // the marker is unreadable, so the pack is hashed
}

TEST_F(ModelStatusTest, WithoutABackendTheLocatorDecides) {
  context.backend = nullptr;
  const auto status = full_model_status(context);
  EXPECT_EQ(status.models[0].state, "unsupported");
  EXPECT_EQ(status.models[1].state, "absent");
  EXPECT_FALSE(status.sidecar_available);  // "No desktop sidecar selected"
}

}  // namespace
}  // namespace vantorel_stem_engine
