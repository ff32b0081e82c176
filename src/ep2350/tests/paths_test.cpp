/*
 * Covers the path rules for names on a volume, the capacity arithmetic, and reads that stay inside
 * the volume. The path checks work on text alone. read_volume_file is the step that meets the
 * disk, and it has to refuse links itself, since a well-formed path can still lead through one.
 */
#include "src/ep2350/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <limits>

#include "src/ep2350/tests/support.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using testing::Mics;

TEST(PathRules, SplitsOnEitherSeparatorAndRefusesAnythingThatCouldClimbOrBeAbsolute) {
  using Segments = std::vector<std::string>;
  // Three dots and a leading dot are ordinary names; a segment that is exactly . or .. is refused
  // below.
  const std::vector<std::pair<std::string, Segments>> valid = {
      {"config.json", {"config.json"}},
      {"samples/kick.wav", {"samples", "kick.wav"}},
      {"samples\\kick.wav", {"samples", "kick.wav"}},
      {"...", {"..."}},
      {".hidden", {".hidden"}},
      {"a name with spaces", {"a name with spaces"}},
      {"Ünïcode/Kick.WAV", {"Ünïcode", "Kick.WAV"}},
  };
  for (const auto& [rel, segments] : valid) {
    auto r = safe_relative_segments(rel);
    ASSERT_TRUE(r) << rel;
    EXPECT_EQ(*r, segments) << rel;
  }
  for (std::string rel : {"", "/config.json", "\\config.json", "a//b", "a/", "./a", "a/./b",
                          "a/../b", "..", "C:x", "a\\..\\b"}) {
    auto r = safe_relative_segments(rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error(), "'" + rel + "' is not a valid path on the volume");
    EXPECT_EQ(resolve_within_root("/media/ada/TINGDISK", rel).error(), r.error());
  }
}

TEST(PathRules, ResolveAppendsToTheRootWithoutTouchingTheDisk) {
  EXPECT_EQ(*resolve_within_root("/media/ada/TINGDISK", "samples\\missing.wav"),
            Path("/media/ada/TINGDISK/samples/missing.wav"));
  EXPECT_EQ(*resolve_within_root("/media/ada/TINGDISK/", "config.json"),
            Path("/media/ada/TINGDISK/config.json"));
}

TEST(PathRules, SamePathIgnoresTrailingAndDoubledSeparators) {
  EXPECT_TRUE(same_path("/media/ada/TINGDISK/", "/media//ada/TINGDISK"));
  EXPECT_FALSE(same_path("/media/ada/TINGDISK", "/media/ada/TINGDISK2"));
  EXPECT_FALSE(same_path("media/ada", "/media/ada"));
}

TEST(Capacity, UsesTheFragmentSizeThenTheBlockSizeAndSaturates) {
  Mics m;
  // The figures are fragment size, block size, total blocks and available blocks: {2048, 4096,
  // 512, 100} gives 2048 * 512 = 1048576 bytes in all and 2048 * 100 = 204800 free.
  auto set = [&](fs::VolumeStat st) {
    m.system->set_mount("/v", {std::nullopt, st, std::nullopt});
    return volume_capacity(*m.system, "/v");
  };
  // Only the blocks an unprivileged user may take count as free.
  EXPECT_EQ(set({2048, 4096, 512, 100}), (VolumeCapacity{1048576, 204800, 2048}));
  // A fragment size of 0 falls back to the block size, 4096 * 10 = 40960. With both 0 there is no
  // unit to count in, hence no capacity.
  EXPECT_EQ(set({0, 4096, 10, 1}), (VolumeCapacity{40960, 4096, 4096}));
  EXPECT_FALSE(set({0, 0, 10, 1}));
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // Both products exceed 64 bits and are held at the maximum instead of wrapping around.
  EXPECT_EQ(set({4096, 4096, max / 2, max / 3}), (VolumeCapacity{max, max, 4096}));
  EXPECT_FALSE(volume_capacity(*m.system, "/unknown"));
}

TEST(VolumeReads, NeverFollowALinkAndNeverReadMoreThanAMicHolds) {
  Mics m;
  auto root = m.folder("V", {{"dir/file.txt", "hello"}});
  m.t.write("outside.txt", "secret");
  sfs::create_symlink(m.t.path / "outside.txt", root / "link.txt");
  sfs::create_directory_symlink(m.t.path, root / "linkdir");
  // One byte more than the limit, so the read must fail with EFBIG.
  sfs::resize_file(m.t.write("media/V/.huge", ""), kMaxVolumeBytes + 1);

  using Segs = std::vector<std::string>;
  EXPECT_EQ(*read_volume_file(*m.fs, root, Segs{"dir", "file.txt"}), "hello");
  // The length 5 is given because a plain literal would end at the NUL and name dir itself, which
  // is the EISDIR case.
  const std::vector<std::pair<Segs, int>> refused = {
      {{"link.txt"}, ELOOP}, {{"linkdir", "outside.txt"}, ENOTDIR},
      {{"dir"}, EISDIR},     {{"missing"}, ENOENT},
      {{".huge"}, EFBIG},    {{std::string("dir\0x", 5)}, EINVAL},
  };
  for (const auto& [segs, code] : refused) {
    auto r = read_volume_file(*m.fs, root, segs);
    ASSERT_FALSE(r) << segs.front();
    // A link to a folder fails as ELOOP or ENOTDIR depending on the kernel's path walk.
    if (code == ENOTDIR)
      EXPECT_TRUE(r.error().code == ENOTDIR || r.error().code == ELOOP) << r.error().text();
    else
      EXPECT_EQ(r.error().code, code) << segs.front();
  }
}

}  // namespace
}  // namespace kestrin::ep2350
