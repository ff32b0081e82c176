/*
 * Runs the path calls against a small tree in which links lead from one folder to a sibling
 * outside it, and checks both the returned error and that the sibling is unchanged. The fixture
 * builds the tree afresh for each case and selects one of two ways of opening before the calls
 * run. Tests open the scope folder first and pass its descriptor to the calls that work below it,
 * so the returned object must stay alive until they finish. One test also swaps a folder for a
 * link while the calls run.
 */
#include "platform/core/fs/no_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/fs/durable.h"
#include "platform/core/testing/link_swapper.h"
#include "platform/core/testing/temp_dir.h"

namespace kestrin::fs {
namespace {

namespace sfs = std::filesystem;
using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;

// A failed read gives "", so it can't pass for the non-empty text the tests expect.
std::string read_all_of(const File& f) {
  auto text = read_all(*posix_fs(), f.fd());
  return text ? *text : "";
}

// Each case runs twice: with openat2, and with the walk that kernels without it take.
class NoFollow : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The switch lives outside the fixture, so TearDown has to set it back or later tests would
    // inherit the walk.
    use_openat2_for_tests(GetParam());
    spit(t / "scope/sub/f", "mine");
    spit(t / "elsewhere/f", "not mine");
    sfs::create_directory_symlink(t / "elsewhere", t / "scope/out");
    sfs::create_symlink(t / "elsewhere/f", t / "scope/f-out");
    // The target doesn't exist, so a create that followed this link would show up as a new file in
    // elsewhere.
    sfs::create_symlink(t / "elsewhere/new", t / "scope/dangling");
  }
  void TearDown() override { use_openat2_for_tests(true); }

  // Maps success to 0, so an open that wrongly succeeds fails the comparison with an expected
  // errno.
  static int error_of(const IoResult<File>& r) { return r ? 0 : r.error().code; }

  TempDir t{kestrin::testing::memory_folder()};
};

TEST_P(NoFollow, OpensOnlyPathsWithNoLinkOnTheWay) {
  auto mine = open_no_follow(t / "scope/sub/f", O_RDONLY);
  ASSERT_TRUE(mine);
  EXPECT_EQ(read_all_of(*mine), "mine");
  struct Case {
    sfs::path path;
    int flags;
    int error;
  };
  // ELOOP is expected for a link in the middle or at the end, while a relative path or one with
  // ".." gets EINVAL although the file it names may exist. The O_PATH case matters because plain
  // open with O_PATH and O_NOFOLLOW succeeds and returns the link itself.
  const Case cases[] = {
      {t / "scope/out/f", O_RDONLY, ELOOP},
      {t / "scope/out", O_RDONLY | O_DIRECTORY, ELOOP},
      {t / "scope/f-out", O_RDONLY, ELOOP},
      {t / "scope/f-out", O_PATH, ELOOP},
      {t / "scope/dangling", O_WRONLY | O_CREAT, ELOOP},
      {t / "scope/out/new", O_WRONLY | O_CREAT, ELOOP},
      {t / "scope/sub/missing", O_RDONLY, ENOENT},
      {"scope/sub/f", O_RDONLY, EINVAL},
      {t / "scope/../scope/sub/f", O_RDONLY, EINVAL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(open_no_follow(c.path, c.flags)), c.error) << c.path;
  // An error code alone wouldn't show that the two O_CREAT cases left nothing behind.
  EXPECT_FALSE(sfs::exists(t / "elsewhere/new"));
  EXPECT_EQ(slurp(t / "elsewhere/f"), "not mine");
}

TEST_P(NoFollow, StaysBelowItsFolder) {
  auto scope = open_no_follow(t / "scope", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(scope);
  auto mine = open_beneath(scope->fd(), "sub/f", O_RDONLY);
  ASSERT_TRUE(mine);
  EXPECT_EQ(read_all_of(*mine), "mine");
  // An empty path reopens the folder itself, where plain openat would fail with ENOENT.
  EXPECT_TRUE(open_beneath(scope->fd(), "", O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(error_of(open_beneath(scope->fd(), "../elsewhere/f", O_RDONLY)), EINVAL);
  // This path is absolute, and plain openat ignores its folder descriptor for those, so it has to
  // be refused outright.
  EXPECT_EQ(error_of(open_beneath(scope->fd(), t / "elsewhere/f", O_RDONLY)), EINVAL);
  EXPECT_EQ(error_of(open_beneath(scope->fd(), "out/f", O_RDONLY)), ELOOP);
}

TEST_P(NoFollow, EntriesFoldersAndTreesFollowNoLink) {
  auto entry = open_entry(t / "scope/sub/f");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "f");
  struct stat st {};
  // The entry is an open parent folder plus a last name, to be used together in the *at calls.
  EXPECT_EQ(::fstatat(entry->dir.fd(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_FALSE(open_entry(t / "scope/out/f"));
  // The root has no last name to split off.
  EXPECT_FALSE(open_entry("/"));

  auto made = make_dirs_no_follow(t / "scope/a/b/c", 0755);
  ASSERT_TRUE(made);
  EXPECT_TRUE(sfs::is_directory(t / "scope/a/b/c"));
  EXPECT_TRUE(make_dirs_no_follow(t / "scope/a/b"));  // existing folders are fine
  auto through = make_dirs_no_follow(t / "scope/out/made");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().code, ELOOP);
  EXPECT_FALSE(sfs::exists(t / "elsewhere/made"));

  // A tree holding links: the links go, never what they lead to.
  sfs::create_directory_symlink(t / "elsewhere", t / "scope/a/b/c/up");
  // An O_PATH descriptor can't be used to read a folder's entries, so the removal and listing
  // calls must cope with being given one.
  auto scope = open_no_follow(t / "scope", O_PATH | O_DIRECTORY);
  ASSERT_TRUE(scope);
  ASSERT_TRUE(remove_tree_at(scope->fd(), "a"));
  EXPECT_FALSE(sfs::exists(t / "scope/a"));
  // Here the link is the named entry itself: it goes, and the folder it leads to keeps its file.
  ASSERT_TRUE(remove_tree_at(scope->fd(), "out"));
  EXPECT_EQ(slurp(t / "elsewhere/f"), "not mine");
  // Removing a name that isn't there counts as success.
  EXPECT_TRUE(remove_tree_at(scope->fd(), "never-there"));
  auto names = list_names(scope->fd());
  ASSERT_TRUE(names);
  // Folder order is unspecified, so the names are sorted before the comparison.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"dangling", "f-out", "sub"}));
}

// A folder on the path swapped for a link while the calls run, a few thousand times: whichever
// way each race falls, nothing outside is read, made or removed.
TEST_P(NoFollow, AFolderSwappedForALinkNeverLeadsOut) {
  constexpr int kTries = 3000;
  sfs::create_directories(t / "scope/mid");
  spit(t / "elsewhere/victim", "not mine");
  kestrin::testing::LinkSwapper swapper(t / "scope/mid", t / "elsewhere");
  int real = swapper.real();
  int escapes = 0;
  // Stops at the first escape, since one is enough to fail.
  for (int i = 0; i < kTries && escapes == 0; ++i) {
    // Goes through the descriptor, not the path, so the file lands in the real folder whatever
    // stands at "mid". It is rewritten each round because the unlink below may have removed it.
    int fd = ::openat(real, "victim", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "mine", 4), 4);
    ::close(fd);
    // A refused open is a fine outcome of the race; what counts is reading anything but "mine".
    if (auto f = open_no_follow(t / "scope/mid/victim", O_RDONLY); f && read_all_of(*f) != "mine")
      ++escapes;
    // The unlink works on the parent that was opened, so a swap after open_entry can't redirect
    // it.
    if (auto e = open_entry(t / "scope/mid/victim")) ::unlinkat(e->dir.fd(), e->name.c_str(), 0);
    (void)make_dirs_no_follow(t / "scope/mid/made");
    ::unlinkat(real, "made", AT_REMOVEDIR);
    if (slurp(t / "elsewhere/victim") != "not mine" || sfs::exists(t / "elsewhere/made")) ++escapes;
  }
  EXPECT_EQ(escapes, 0);
  // With no swap there was no race, and zero escapes would prove nothing.
  EXPECT_GT(swapper.swaps(), 0u);
}

// The durable write below an open folder never writes through a link: one at the target is
// replaced itself.
TEST_P(NoFollow, DurableWriteBelowAFolderReplacesALinkItself) {
  auto scope = open_no_follow(t / "scope", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(scope);
  ASSERT_TRUE(write_durable_at(*posix_fs(), scope->fd(), "f-out", "new", ".tmp-1"));
  // This would also hold if the write had gone through the link, so the next two checks are the
  // ones that tell the cases apart.
  EXPECT_EQ(slurp(t / "scope/f-out"), "new");
  EXPECT_FALSE(sfs::is_symlink(t / "scope/f-out"));
  EXPECT_EQ(slurp(t / "elsewhere/f"), "not mine");
  // A link planted at the temporary name takes nothing either.
  sfs::create_symlink(t / "elsewhere/f", t / "scope/.tmp-2");
  // The write fails because the temporary name is taken, and the link there isn't opened for
  // writing.
  EXPECT_FALSE(write_durable_at(*posix_fs(), scope->fd(), "g", "new", ".tmp-2"));
  EXPECT_EQ(slurp(t / "elsewhere/f"), "not mine");
}

// Bool() yields false and true; the names make a failure show which way of opening it came from.
INSTANTIATE_TEST_SUITE_P(OpenAt2AndWalk, NoFollow, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

}  // namespace
}  // namespace kestrin::fs
