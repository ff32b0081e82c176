/*
 * Runs RealVolume's file operations on a made-up mic folder and pins down both what they leave on
 * disk and the exact kind or text of their errors. Each test gets a fresh fixture: the mic's
 * folder, a file system whose calls can be made to fail, and a volume system whose reported sizes
 * can be replaced. The errno numbers and wording in the expected texts are Linux's.
 */
#include "src/ep2350/volume_ops.h"

#include <gtest/gtest.h>

#include <limits>

#include "src/ep2350/tests/support.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using testing::Mics;
using testing::slurp;

struct VolumeOpsTest : ::testing::Test {
  Mics m;
  sfs::path root = m.mic();
  // Made from m and root, so it has to stay below them: members are initialised in the order they
  // are declared.
  RealVolume v{root, *m.fs, *m.system};
};

TEST_F(VolumeOpsTest, RenameNoReplaceNeverOverwritesWithOrWithoutTheExclusiveRename) {
  for (bool exclusive : {true, false}) {
    // Both rounds must end alike, so the refusal cannot rest on the exclusive rename alone.
    m.fs->set_exclusive_rename(exclusive);
    testing::spit(root / "stage.tmp", "new");
    testing::spit(root / "taken.wav", "old");
    auto r = v.rename_noreplace("stage.tmp", "taken.wav");
    ASSERT_FALSE(r) << exclusive;
    EXPECT_EQ(r.error().kind, RenameError::Kind::kExists);
    EXPECT_EQ(slurp(root / "taken.wav"), "old");
    EXPECT_EQ(slurp(root / "stage.tmp"), "new");

    ASSERT_TRUE(v.rename_noreplace("stage.tmp", "free.wav")) << exclusive;
    EXPECT_EQ(slurp(root / "free.wav"), "new");
    EXPECT_FALSE(sfs::exists(root / "stage.tmp"));
    // Frees the name for the second round, whose rename would otherwise be refused with kExists.
    sfs::remove(root / "free.wav");
  }
}

TEST_F(VolumeOpsTest, TheFallbackTakesADanglingLinkForAnExistingDestination) {
  m.fs->set_exclusive_rename(false);
  testing::spit(root / "stage.tmp", "new");
  // The link's target does not exist, so a check that followed links would call the name free and
  // the rename would replace the link.
  sfs::create_symlink(root / "nowhere", root / "dangling");
  auto r = v.rename_noreplace("stage.tmp", "dangling");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RenameError::Kind::kExists);
  EXPECT_TRUE(sfs::exists(root / "stage.tmp"));
}

TEST_F(VolumeOpsTest, RenameNoReplaceReportsBadPathsAndOtherFailuresAsText) {
  auto bad = v.rename_noreplace("../x", "y");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "'../x' is not a valid path on the volume");
  // The explicit length keeps all three bytes; built from the literal alone, the string would end
  // at the NUL and be just "a".
  auto nul = v.rename_noreplace(std::string("a\0b", 3), "y");
  EXPECT_EQ(nul.error().message, "A path held a NUL byte");
  auto missing = v.rename_noreplace("missing", "y");
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST_F(VolumeOpsTest, WriteReplacesWholeAndRenameReplacesTheDestination) {
  testing::spit(root / "config.json", "a much longer old config");
  // The old text is 24 bytes and the new one 2, so a write that did not truncate would leave 22
  // old bytes behind.
  ASSERT_TRUE(v.write_flushed("config.json", "{}"));
  EXPECT_EQ(slurp(root / "config.json"), "{}");
  EXPECT_EQ(*v.read("config.json"), "{}");
  ASSERT_TRUE(v.write_flushed("kss02d45.tmp", "new"));
  ASSERT_TRUE(v.rename("kss02d45.tmp", "config.json"));
  EXPECT_EQ(slurp(root / "config.json"), "new");
}

TEST_F(VolumeOpsTest, FailuresAreSentencesNamingTheRelativePath) {
  const std::string enoent = "No such file or directory (os error 2)";
  EXPECT_EQ(v.read("missing.wav").error(), "Could not read 'missing.wav': " + enoent);
  EXPECT_EQ(v.create_dir("a/b").error(), "Could not create folder 'a/b': " + enoent);
  // One level is made at a time: the missing parent is an error and is not created on the way.
  EXPECT_FALSE(sfs::exists(root / "a"));
  ASSERT_TRUE(v.create_dir("a"));
  testing::spit(root / "a/x", "x");
  EXPECT_EQ(v.remove_dir("a").error(),
            "Could not remove folder 'a': Directory not empty (os error 39)");
  EXPECT_EQ(v.remove_file("nope").error(), "Could not delete 'nope': " + enoent);
  EXPECT_EQ(v.rename("nope", "x").error(), "Could not rename 'nope' to 'x': " + enoent);
  EXPECT_EQ(v.write_flushed("no/such.wav", "x").error(),
            "Could not create 'no/such.wav': " + enoent);
  EXPECT_EQ(v.read("/etc/passwd").error(), "'/etc/passwd' is not a valid path on the volume");

  m.fs->fail_call(fs::FaultFs::Call::kSync, EIO);
  EXPECT_EQ(v.write_flushed("f.wav", "x").error(),
            "Could not flush 'f.wav' to the mic: Input/output error (os error 5)");
  m.fs->fail_call(fs::FaultFs::Call::kWrite, ENOSPC);
  EXPECT_EQ(v.write_flushed("f.wav", "x").error(),
            "Could not write 'f.wav': No space left on device (os error 28)");
}

TEST_F(VolumeOpsTest, ReadsFollowNoLink) {
  m.t.write("secret", "s");
  // The target is a readable file, so the error can come only from refusing to follow the link.
  sfs::create_symlink(m.t.path / "secret", root / "link");
  EXPECT_EQ(v.read("link").error(),
            "Could not read 'link': Too many levels of symbolic links (os error 40)");
}

TEST_F(VolumeOpsTest, ExistsIsFalseForAnythingItCannotResolve) {
  EXPECT_TRUE(v.exists("config.json"));
  EXPECT_FALSE(v.exists("missing"));
  EXPECT_FALSE(v.exists("../TINGDISK/config.json"));
  EXPECT_FALSE(v.exists("/etc"));
}

TEST_F(VolumeOpsTest, SizesComeFromTheVolumeAndSaturate) {
  EXPECT_EQ(v.cluster_bytes(), 2048u);
  EXPECT_EQ(*v.total_bytes(), 1048576u);
  EXPECT_EQ(*v.free_bytes(), 819200u);
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // Counts this high overflow 64 bits once multiplied by 2048: wrapped they would give 2^64 -
  // 2048, saturated they give the maximum.
  m.system->set_mount(root, {"vfat", fs::VolumeStat{2048, 2048, max, max}, std::nullopt});
  EXPECT_EQ(*v.total_bytes(), max);
  EXPECT_EQ(*v.free_bytes(), max);
  EXPECT_EQ(v.cluster_bytes(), 2048u);  // measured once, when made

  // A folder that cannot be measured still gets a cluster size, 4096, while its free space and
  // capacity are errors.
  RealVolume gone(m.media / "gone", *m.fs, *m.system);
  EXPECT_EQ(gone.cluster_bytes(), 4096u);
  EXPECT_EQ(gone.free_bytes().error(), "Could not read the mic's free space");
  EXPECT_EQ(gone.total_bytes().error(), "Could not read the mic's capacity");
}

}  // namespace
}  // namespace kestrin::ep2350
