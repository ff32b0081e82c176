/*
 * Tests the file layer on real temporary folders: durable writes and removals, staged files,
 * capped reads, and calls that refuse links. PosixFs shows the plain behaviour, while FaultFs does
 * the same work but numbers each change and can fail, cut or stop it at a chosen point. The
 * power-loss tests follow one order: start recording, make changes, close the handles, call
 * lose_power(), then look at what is left on disk. Helpers such as slurp and spit go straight to
 * the disk, so they neither count as changes nor meet the armed faults.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/core/fs/durable.h"
#include "platform/core/fs/fault_fs.h"
#include "platform/core/testing/temp_dir.h"

namespace kestrin::fs {
namespace {

namespace sfs = std::filesystem;

using kestrin::testing::names_in;
using kestrin::testing::slurp;
using kestrin::testing::spit;
using kestrin::testing::TempDir;

TEST(IoError, RendersTheOsErrorLikeThePlatform) {
  EXPECT_EQ(IoError::from_errno(ENOENT).text(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_message("disk on fire").text(), "disk on fire");
  EXPECT_TRUE(IoError::from_errno(ENOENT).not_found());
}

TEST(WriteDurable, ReplacesAnExistingFileAndLeavesNoTemporary) {
  TempDir t;
  PosixFs fs;
  // The result is true on success. The last argument names the temporary, which must be gone once
  // the call returns.
  ASSERT_TRUE(write_durable(fs, t.path, "r.json", "old", ".tmp-1"));
  ASSERT_TRUE(write_durable(fs, t.path, "r.json", "new content", ".tmp-2"));
  EXPECT_EQ(slurp(t.path / "r.json"), "new content");
  EXPECT_EQ(names_in(t.path), std::vector<std::string>{"r.json"});
}

TEST(WriteDurable, GivesTheNewFileItsMode) {
  TempDir t;
  PosixFs fs;
  ASSERT_TRUE(write_durable(fs, t.path, "jar", "secret", ".tmp-j", nullptr, 0600));
  struct stat st {};
  ASSERT_EQ(::stat((t.path / "jar").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteDurable, CreatesMissingFolders) {
  TempDir t;
  PosixFs fs;
  ASSERT_TRUE(write_durable(fs, t.path / "a" / "b", "x", "1", ".tmp-x"));
  EXPECT_EQ(slurp(t.path / "a" / "b" / "x"), "1");
}

TEST(WriteDurable, FailedStepsKeepTheOldFileAndRemoveTheTemporary) {
  // Each mutating step of the write fails once in turn: the old content survives every time.
  for (auto call : {FaultFs::Call::kOpenCreate, FaultFs::Call::kWrite, FaultFs::Call::kSync,
                    FaultFs::Call::kRename}) {
    TempDir t;
    auto fs = std::make_shared<FaultFs>();
    ASSERT_TRUE(write_durable(*fs, t.path, "r.json", "old", ".tmp-1"));
    // Armed only after the old file is written, so the fault hits the second write.
    fs->fail_call(call, EIO);
    // Starts as true so that the check below proves the call itself set it to false.
    bool in_place = true;
    auto r = write_durable(*fs, t.path, "r.json", "new", ".tmp-2", &in_place);
    ASSERT_FALSE(r) << FaultFs::call_name(call);
    EXPECT_EQ(r.error().code, EIO);
    EXPECT_FALSE(in_place);
    EXPECT_EQ(slurp(t.path / "r.json"), "old");
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"r.json"});
  }
}

TEST(WriteDurable, RenameOntoAFolderFailsAndCleansUp) {
  TempDir t;
  PosixFs fs;
  sfs::create_directory(t.path / "r.json");
  // A plain file cannot be renamed over a folder, so the failure comes at the last step, when the
  // temporary already exists and has to be removed.
  auto r = write_durable(fs, t.path, "r.json", "x", ".tmp-1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(sfs::is_directory(t.path / "r.json"));
  EXPECT_EQ(names_in(t.path), std::vector<std::string>{"r.json"});
}

TEST(WriteDurable, FolderFlushFailureAfterTheRenameSaysTheContentIsInPlace) {
  TempDir t;
  auto fs = std::make_shared<FaultFs>();
  ASSERT_TRUE(write_durable(*fs, t.path, "r.json", "old", ".tmp-1"));
  // The 1 lets one matching call through before the fault strikes.
  fs->fail_call(FaultFs::Call::kSync, EIO, 1);  // the file flush passes, the folder flush fails
  bool in_place = false;
  auto r = write_durable(*fs, t.path, "r.json", "new", ".tmp-2", &in_place);
  ASSERT_FALSE(r);
  // An error with in_place set means the new content is visible but may not survive a power loss.
  // A caller must not take this failure to mean that the old file is still there.
  EXPECT_TRUE(in_place);
  EXPECT_EQ(slurp(t.path / "r.json"), "new");
}

TEST(RemoveDurable, MissingFileIsSuccessAndFlushesNothing) {
  TempDir t;
  auto fs = std::make_shared<FaultFs>();
  ASSERT_TRUE(remove_durable(*fs, t.path / "gone"));
  // Failed attempts count as changes too.
  EXPECT_EQ(fs->mutations(), 1u);  // the unlink attempt only: no folder flush
  std::ofstream(t.path / "here") << "x";
  bool removed = false;
  ASSERT_TRUE(remove_durable(*fs, t.path / "here", &removed));
  EXPECT_TRUE(removed);
  EXPECT_FALSE(sfs::exists(t.path / "here"));
}

TEST(RenameNoReplace, NeverReplacesWithOrWithoutExclusiveRename) {
  for (bool exclusive : {true, false}) {
    TempDir t;
    auto fs = std::make_shared<FaultFs>();
    // With false, rename_no_replace() has to manage without the exclusive rename and still give
    // the same results.
    fs->set_exclusive_rename(exclusive);
    std::ofstream(t.path / "a") << "A";
    std::ofstream(t.path / "b") << "B";
    auto r = rename_no_replace(*fs, t.path / "a", t.path / "b");
    ASSERT_FALSE(r);
    // The error tells "the target exists" apart from other failures, so a caller can pick another
    // name.
    EXPECT_TRUE(r.error().exists());
    EXPECT_EQ(slurp(t.path / "a"), "A");
    EXPECT_EQ(slurp(t.path / "b"), "B");
    ASSERT_TRUE(rename_no_replace(*fs, t.path / "a", t.path / "c"));
    EXPECT_EQ(slurp(t.path / "c"), "A");
    EXPECT_FALSE(sfs::exists(t.path / "a"));
  }
}

TEST(FaultFs, CrashStopsEveryLaterChangeAndTearsTheCutWrite) {
  TempDir t;
  auto fs = std::make_shared<FaultFs>();
  auto f = File::open(*fs, t.path / "f", O_WRONLY | O_CREAT | O_EXCL);  // call 0
  ASSERT_TRUE(f);
  // Changes are numbered from 0 and the open above took 0, so the write is number 1. Of its six
  // bytes the first half, "abc", reaches the file.
  fs->crash_at(1);
  auto w = fs->write_all(f->fd(), "abcdef", 6);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is_fault());
  EXPECT_EQ(w.error().text(), "write #1");
  EXPECT_FALSE(fs->mkdir(t.path / "d", 0777));
  EXPECT_FALSE(fs->unlink(t.path / "f"));
  EXPECT_TRUE(fs->tripped());
  EXPECT_EQ(slurp(t.path / "f"), "abc");
  EXPECT_FALSE(sfs::exists(t.path / "d"));
  // Open, write, mkdir and unlink: changes refused after the crash are counted as well.
  EXPECT_EQ(fs->mutations(), 4u);
}

TEST(FaultFs, AShortWriteKeepsHalfAndReportsSuccess) {
  TempDir t;
  auto fs = std::make_shared<FaultFs>();
  auto f = File::open(*fs, t.path / "f", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(f);
  // Writes are counted from 0, so "ab" passes whole and "cdef" is the one cut, to "cd". Later
  // writes are whole again, which gives "abcdgh".
  fs->short_write(1);
  ASSERT_TRUE(fs->write_all(f->fd(), "ab", 2));
  EXPECT_FALSE(fs->tripped());
  ASSERT_TRUE(fs->write_all(f->fd(), "cdef", 4));  // the second write is cut, silently
  EXPECT_TRUE(fs->tripped());
  ASSERT_TRUE(fs->write_all(f->fd(), "gh", 2));
  EXPECT_EQ(slurp(t.path / "f"), "abcdgh");
}

// A folder with a space budget behaves as a small volume: whole clusters per file and per
// folder, a write past the budget fills what is left and fails, and a removal makes room.
TEST(FaultFsSpaceBudget, AFullVolumeRefusesWhatDoesNotFitAndReportsItsFreeSpace) {
  TempDir t;
  auto fs = std::make_shared<FaultFs>();
  const sfs::path vol = t.path / "vol";
  sfs::create_directories(vol);
  spit(t.path / "outside", "");
  // Eight clusters of 512 bytes, 4096 in all.
  fs->set_space_budget(vol, 8 * 512, 512);
  // Uses EXPECT because ASSERT returns without a value, which a lambda that returns a number
  // cannot do.
  auto free_of = [&](const sfs::path& p) {
    auto st = fs->statvfs(p);
    EXPECT_TRUE(st);
    EXPECT_EQ(st->fragment_size, 512u);
    EXPECT_EQ(st->blocks, 8u);
    return st->blocks_available * st->fragment_size;
  };
  EXPECT_EQ(free_of(vol), 4096u);
  ASSERT_TRUE(fs->mkdir(vol / "sub", 0777));
  auto a = File::open(*fs, vol / "sub" / "a", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(a);
  ASSERT_TRUE(fs->write_all(a->fd(), std::string(1000, 'a').data(), 1000));  // two clusters
  // The folder takes one cluster and the 1000 bytes take two: 4096 - 512 - 1024 leaves 2560.
  EXPECT_EQ(free_of(vol / "sub"), 4096u - 512 - 1024);
  // The same 512 + 1024 seen from the other side. The budgeted folder itself is not charged.
  EXPECT_EQ(space_in_use(vol, 512), 1536u);

  auto b = File::open(*fs, vol / "b", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(b);
  const std::string big(3000, 'b');
  // 3000 bytes do not fit in the 2560 that are left. The part that fits is written before the call
  // fails, so a caller has to expect a partly written file.
  auto w = fs->write_all(b->fd(), big.data(), big.size());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, ENOSPC);
  EXPECT_EQ(slurp(vol / "b").size(), 2560u);  // the five clusters that were left
  EXPECT_EQ(free_of(vol), 0u);
  // One byte more than five clusters would need a sixth. A new folder needs a cluster of its own
  // and fails the same way.
  EXPECT_EQ(fs->truncate(b->fd(), 2561).error().code, ENOSPC);
  EXPECT_EQ(fs->mkdir(vol / "more", 0777).error().code, ENOSPC);
  // Rewriting within what a file holds needs nothing more.
  EXPECT_TRUE(fs->pwrite_all(b->fd(), "B", 1, 0));

  ASSERT_TRUE(fs->unlink(vol / "sub" / "a"));
  // Both clusters of the removed file come back at once, although a still holds it open.
  EXPECT_EQ(free_of(vol), 1024u);
  // Brings the file to 3000 bytes, which is six clusters: one more than it had, and two are free.
  EXPECT_TRUE(fs->write_all(b->fd(), big.data() + 2560, 440));
  // Outside the folder nothing is budgeted.
  auto o = File::open(*fs, t.path / "outside", O_WRONLY);
  ASSERT_TRUE(o);
  EXPECT_TRUE(fs->write_all(o->fd(), big.data(), big.size()));
}

TEST(FaultFsPowerLoss, KeepsOnlyWhatWasFlushed) {
  TempDir t;
  PosixFs real;
  // Written through PosixFs before recording starts, so these two files are the state that a power
  // loss falls back to.
  ASSERT_TRUE(write_durable(real, t.path, "kept", "old", ".tmp-k"));
  ASSERT_TRUE(write_durable(real, t.path, "replaced", "first", ".tmp-r"));
  auto fs = std::make_shared<FaultFs>();
  fs->record_for_power_loss();

  // Bytes past the last sync are cut short.
  auto f = File::open(*fs, t.path / "kept", O_WRONLY | O_APPEND);
  ASSERT_TRUE(f);
  ASSERT_TRUE(fs->write_all(f->fd(), "+synced", 7));
  ASSERT_TRUE(fs->sync(f->fd()));
  // Half of an unflushed tail survives: two of these five bytes, "+l".
  ASSERT_TRUE(fs->write_all(f->fd(), "+lost", 5));
  f->reset();
  // Entries whose folder was never flushed go: a creation, a folder, a link, and a rename over a
  // file, which brings the file back.
  auto made = File::open(*fs, t.path / "new", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(made);
  // Flushing the file saves its bytes, not its name. The folder is never flushed, so "new" is gone
  // after the power loss.
  ASSERT_TRUE(fs->sync(made->fd()));
  made->reset();
  ASSERT_TRUE(fs->mkdir(t.path / "folder", 0777));
  ASSERT_TRUE(fs->link(t.path / "kept", t.path / "folder" / "alias"));
  // spit goes around the recording, so this file counts as already on disk. When the rename is
  // undone it comes back under its own name.
  spit(t.path / "incoming", "second");
  ASSERT_TRUE(fs->rename(t.path / "incoming", t.path / "replaced"));

  fs->lose_power();
  EXPECT_EQ(slurp(t.path / "kept"), "old+synced+l");
  EXPECT_EQ(slurp(t.path / "replaced"), "first");
  EXPECT_EQ(slurp(t.path / "incoming"), "second");
  EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"incoming", "kept", "replaced"}));
}

TEST(FaultFsPowerLoss, AFlushedFolderKeepsItsEntries) {
  TempDir t;
  auto fs = std::make_shared<FaultFs>();
  fs->record_for_power_loss();
  ASSERT_TRUE(create_dirs(*fs, t.path / "a" / "b"));
  spit(t.path / "a" / "b" / "incoming", "x");
  ASSERT_TRUE(fs->rename(t.path / "a" / "b" / "incoming", t.path / "a" / "b" / "x"));
  // The trailing slash is deliberate: "b/" has to be taken as the same folder in which the rename
  // was recorded.
  ASSERT_TRUE(sync_dir(*fs, t.path / "a" / "b/"));
  fs->lose_power();
  EXPECT_EQ(slurp(t.path / "a" / "b" / "x"), "x");
}

// A durable write stopped by a power loss at any of its steps leaves the old content or the new
// one, and the new one once it has returned.
TEST(FaultFsPowerLoss, ADurableWriteIsOldOrNewAtEveryStop) {
  // First measures how many changes one replacing write makes, then repeats that write in a fresh
  // folder with a stop at each of them.
  std::uint64_t total = 0;
  {
    TempDir t;
    auto fs = std::make_shared<FaultFs>();
    ASSERT_TRUE(write_durable(*fs, t.path / "records", "r.json", "old", ".tmp-1"));
    // Leaves the first write out of the count, so the numbers used by crash_at() below begin with
    // the second write.
    fs->reset_count();
    ASSERT_TRUE(write_durable(*fs, t.path / "records", "r.json", "new content", ".tmp-2"));
    total = fs->mutations();
  }
  // k equal to total lies past the last change, so that round is the write that runs to its end.
  for (std::uint64_t k = 0; k <= total; ++k) {
    SCOPED_TRACE("stopped at change " + std::to_string(k));
    TempDir t;
    auto fs = std::make_shared<FaultFs>();
    ASSERT_TRUE(write_durable(*fs, t.path / "records", "r.json", "old", ".tmp-1"));
    fs->reset_count();
    fs->crash_at(k);
    // Recording starts after the old content is written, which makes "old" the state to fall back
    // to.
    fs->record_for_power_loss();
    const bool done = static_cast<bool>(
        write_durable(*fs, t.path / "records", "r.json", "new content", ".tmp-2"));
    fs->lose_power();
    const std::string now = slurp(t.path / "records" / "r.json");
    if (done) {
      EXPECT_EQ(now, "new content");
    } else {
      // Both are allowed because the stop may come before or after the new content takes the name.
      // A torn or empty file is not.
      EXPECT_TRUE(now == "old" || now == "new content") << now;
    }
  }
  // The first write made its folders: they last too.
  for (std::uint64_t k = 0; k <= 12; ++k) {
    SCOPED_TRACE("first write stopped at change " + std::to_string(k));
    TempDir t;
    auto fs = std::make_shared<FaultFs>();
    // The count starts at 0 with nothing made yet, so the stops also fall on the creation of the
    // folders "a" and "b".
    fs->crash_at(k);
    fs->record_for_power_loss();
    const bool done =
        static_cast<bool>(write_durable(*fs, t.path / "a" / "b", "r.json", "new", ".tmp-1"));
    fs->lose_power();
    // An interrupted first write promises nothing: there was no old file to keep. Only a reported
    // success is checked.
    if (done) {
      EXPECT_EQ(slurp(t.path / "a" / "b" / "r.json"), "new");
    }
  }
}

TEST(InPlace, PositionedWritesKeepThePositionAndTruncationCuts) {
  TempDir t;
  auto fs = std::make_shared<FaultFs>();
  auto f = File::open(*fs, t.path / "f", O_RDWR | O_CREAT | O_EXCL);
  ASSERT_TRUE(f);
  ASSERT_TRUE(fs->write_all(f->fd(), "abcdef", 6));
  // Writes over "bc" at offset 1 and leaves the position at 6, which turns "abcdef" into "aXYdef".
  ASSERT_TRUE(fs->pwrite_all(f->fd(), "XY", 2, 1));
  ASSERT_TRUE(fs->write_all(f->fd(), "gh", 2));  // continues at the end, not after "XY"
  EXPECT_EQ(slurp(t.path / "f"), "aXYdefgh");
  ASSERT_TRUE(fs->truncate(f->fd(), 3));
  EXPECT_EQ(slurp(t.path / "f"), "aXY");
  // The open, two plain writes, one positioned write and one truncation.
  EXPECT_EQ(fs->mutations(), 5u);

  fs->fail_call(FaultFs::Call::kTruncate, EIO);
  auto cut = fs->truncate(f->fd(), 0);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, EIO);
  // The count is already past 0, so the very next change is the one that stops. Half of "1234"
  // lands on "aXY" and gives "12Y".
  fs->crash_at(0);
  EXPECT_FALSE(fs->pwrite_all(f->fd(), "1234", 4, 0));  // torn: the first half lands
  EXPECT_EQ(slurp(t.path / "f"), "12Y");
}

TEST(RemoveTree, RemovesNestedContentWithoutFollowingLinks) {
  TempDir t;
  PosixFs fs;
  sfs::create_directories(t.path / "keep");
  std::ofstream(t.path / "keep" / "k") << "k";
  sfs::create_directories(t.path / "x" / "y");
  std::ofstream(t.path / "x" / "y" / "z") << "z";
  // The link points out of the tree being removed. Only the link may go; following it would delete
  // keep/k.
  sfs::create_directory_symlink(t.path / "keep", t.path / "x" / "link");
  ASSERT_TRUE(remove_tree(fs, t.path / "x"));
  EXPECT_FALSE(sfs::exists(t.path / "x"));
  EXPECT_TRUE(sfs::exists(t.path / "keep" / "k"));
  EXPECT_TRUE(remove_tree(fs, t.path / "x"));  // already gone
}

TEST(NoLinks, ALinkAnywhereOnThePathIsRefused) {
  TempDir t;
  PosixFs fs;
  // Links are refused anywhere on the path, and the temporary folder may itself be reached through
  // one, as /tmp is on macOS. Resolving it first leaves only the links made by the test.
  const sfs::path real = sfs::canonical(t.path);
  sfs::create_directories(real / "scope" / "sub");
  sfs::create_directories(real / "elsewhere");
  std::ofstream(real / "scope" / "sub" / "f") << "mine";
  std::ofstream(real / "elsewhere" / "f") << "not mine";
  auto first = fs.open_no_links(real / "scope" / "sub" / "f", O_RDONLY);
  ASSERT_TRUE(first);
  // open_no_links() returns a bare descriptor, not a File, so each success has to be closed by
  // hand.
  fs.close(*first);
  // The folder is swapped for a link after the path was checked.
  sfs::rename(real / "scope" / "sub", real / "scope" / "old");
  sfs::create_directory_symlink(real / "elsewhere", real / "scope" / "sub");
  // Tries the link once in the middle of the path and once as its last part.
  for (const sfs::path& p : {real / "scope" / "sub" / "f", real / "scope" / "sub"}) {
    auto swapped = fs.open_no_links(p, O_RDONLY | O_DIRECTORY);
    EXPECT_FALSE(swapped) << p;
  }
  EXPECT_FALSE(fs.open_no_links("scope/old/f", O_RDONLY));
  // The file exists and no link is involved; the ".." alone is enough for a refusal.
  EXPECT_FALSE(fs.open_no_links(real / "scope" / ".." / "scope" / "old" / "f", O_RDONLY));

  // Relative to an open folder: a link at the name is looked at, never followed.
  auto dir = fs.open_no_links(real / "scope", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir);
  auto st = fs.lstat_at(*dir, "sub");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->is_symlink());
  EXPECT_FALSE(fs.open_at(*dir, "sub", O_RDONLY));
  // The source name is looked up in the open folder, so later changes to that folder's own path do
  // not matter. The target is a full path.
  ASSERT_TRUE(fs.rename_at(*dir, "old", real / "moved"));
  EXPECT_EQ(slurp(real / "moved" / "f"), "mine");
  // Removes the link itself and leaves the folder behind it alone.
  ASSERT_TRUE(fs.unlink_at(*dir, "sub"));
  EXPECT_TRUE(sfs::exists(real / "elsewhere" / "f"));
  fs.close(*dir);
}

TEST(NoLinks, FaultFsCountsTheFolderRelativeChanges) {
  TempDir t;
  auto fault = std::make_shared<FaultFs>();
  const sfs::path real = sfs::canonical(t.path);
  sfs::create_directories(real / "a");
  std::ofstream(real / "a" / "f") << "x";
  std::ofstream(real / "a" / "g") << "y";
  auto dir = fault->open_no_links(real / "a", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir);
  fault->reset_count();
  ASSERT_TRUE(fault->rename_at(*dir, "f", real / "f2"));
  ASSERT_TRUE(fault->unlink_at(*dir, "g"));
  EXPECT_EQ(fault->mutations(), 2u);
  // Makes the folder act as a separate volume, so a rename out of it fails with EXDEV as it would
  // between two real disks.
  fault->set_other_volume(real / "a");
  std::ofstream(real / "a" / "h") << "z";
  auto crossed = fault->rename_at(*dir, "h", real / "h2");
  ASSERT_FALSE(crossed);
  EXPECT_EQ(crossed.error().code, EXDEV);
  // The number is already behind the count, so the next change is refused and h stays.
  fault->crash_at(0);
  EXPECT_FALSE(fault->unlink_at(*dir, "h"));
  EXPECT_TRUE(sfs::exists(real / "a" / "h"));
  fault->close(*dir);
}

TEST(ReadFile, ACapRefusesALongerFileWithEfbig) {
  TempDir t;
  PosixFs fs;
  t.write("f", std::string(70000, 'x'));
  // The cap is inclusive: 70000 bytes pass a cap of 70000, and a cap one byte lower refuses the
  // file instead of returning a shortened one.
  EXPECT_EQ(read_file(fs, t.path / "f", 0, 70000)->size(), 70000u);
  auto over = read_file(fs, t.path / "f", 0, 69999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, EFBIG);
}

// Files read before anything can vouch for them: a link at the name, something that is not a
// file, or a file past the cap is refused, and told apart.
TEST(ReadSmallFile, RefusesLinksOtherFilesAndOversizedOnesBeforeReading) {
  TempDir t;
  PosixFs fs;
  t.write("state.json", "{}");
  // Two bytes against a cap of 2 still pass. In the cases below "big" is one byte over its cap of
  // 99.
  EXPECT_EQ(*read_small_file(fs, t.path / "state.json", 2), "{}");
  struct Case {
    std::string name;
    int code;
  };
  t.write("big", std::string(100, 'x'));
  sfs::create_symlink(t.path / "state.json", t.path / "link");
  sfs::create_directories(t.path / "folder");
  // Opening a fifo for reading normally blocks until a writer appears, so this case also shows
  // that the call does not hang.
  ASSERT_EQ(::mkfifo((t.path / "fifo").c_str(), 0600), 0);
  for (const Case& c : {Case{"big", EFBIG}, Case{"link", ELOOP}, Case{"folder", EINVAL},
                        Case{"fifo", EINVAL}, Case{"missing", ENOENT}}) {
    auto r = read_small_file(fs, t.path / c.name, 99);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
  }
}

// Folders made by a page's call: never through a link, and each made one flushed in its parent,
// so a power loss at any step keeps every folder the call reported made.
TEST(CreateDirsNoFollow, RefusesLinksAndKeepsWhatItMadeAcrossAPowerLoss) {
  TempDir t;
  const sfs::path real = sfs::canonical(t.path);
  TempDir outside;
  sfs::create_symlink(outside.path, real / "escape");
  auto fault = std::make_shared<FaultFs>();
  auto refused = create_dirs_no_follow(*fault, real / "escape" / "a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ELOOP);
  EXPECT_TRUE(sfs::is_empty(outside.path));
  ASSERT_TRUE(create_dirs_no_follow(*fault, real / "there" / "already/"));
  // Folders that already exist count as success, with or without a trailing slash.
  ASSERT_TRUE(create_dirs_no_follow(*fault, real / "there" / "already"));

  // Makes three nested folders, stopping at the given change or at none, cuts the power and checks
  // the result only if the call reported success. Returns the number of changes counted.
  auto run = [&](std::optional<std::uint64_t> at) {
    SCOPED_TRACE(at ? "stopped at change " + std::to_string(*at) : std::string("whole"));
    sfs::remove_all(real / "n");
    // Clears the crash left by the previous round; otherwise every change in this one would be
    // refused.
    fault->disarm();
    fault->reset_count();
    fault->record_for_power_loss();
    if (at) fault->crash_at(*at);
    auto made = create_dirs_no_follow(*fault, real / "n" / "a" / "b");
    const bool done = static_cast<bool>(made);
    made = std::unexpected(IoError::from_errno(0));  // closes the folder before the power goes
    const auto steps = fault->mutations();
    fault->lose_power();
    if (done) EXPECT_TRUE(sfs::is_directory(real / "n" / "a" / "b"));
    return steps;
  };
  // The run without a stop gives the count, and each of those changes is then used as a stopping
  // point.
  const auto steps = run(std::nullopt);
  EXPECT_EQ(steps, 6u);  // three folders, each with its parent's flush
  for (std::uint64_t k = 0; k < steps; ++k) run(k);
}

// A file written in pieces replaces its target only at the commit; dropped, it leaves nothing.
TEST(StagedFile, ReplacesTheTargetOnlyWhenCommitted) {
  TempDir t;
  PosixFs fs;
  t.write("target", "old");
  auto dir = File::open(fs, t.path, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir);
  {
    // The new bytes collect under the temporary name in the same folder. Leaving this scope
    // without a commit removes that file.
    auto staged = StagedFile::create(fs, dir->fd(), "target", ".target.1.tmp");
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write("ne", 2));
    ASSERT_TRUE(staged->write("w", 1));
    EXPECT_EQ(slurp(t.path / "target"), "old");
  }
  EXPECT_EQ(slurp(t.path / "target"), "old");
  EXPECT_EQ(names_in(t.path), std::vector<std::string>{"target"});
  auto staged = StagedFile::create(fs, dir->fd(), "target", ".target.2.tmp");
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->write("new", 3));
  bool in_place = false;
  ASSERT_TRUE(staged->commit(&in_place));
  EXPECT_TRUE(in_place);
  // A commit also closes the staged file, so it cannot be written to afterwards.
  EXPECT_FALSE(staged->open());
  EXPECT_EQ(slurp(t.path / "target"), "new");
  EXPECT_EQ(names_in(t.path), std::vector<std::string>{"target"});
}

TEST(WriteSynced, TruncatesAndNamesTheStepThatFailed) {
  TempDir t;
  t.write("f", "a much longer old content");
  auto fs = std::make_shared<FaultFs>();
  ASSERT_TRUE(write_synced(*fs, t.path / "f", "new"));
  EXPECT_EQ(slurp(t.path / "f"), "new");
  using Step = WriteStepError::Step;
  // Each fault is armed for one call only, so the steps before it succeed and the error has to
  // name the exact step that failed.
  for (auto [call, step] : {std::pair{FaultFs::Call::kOpenCreate, Step::kOpen},
                            std::pair{FaultFs::Call::kWrite, Step::kWrite},
                            std::pair{FaultFs::Call::kSync, Step::kFlush}}) {
    fs->fail_call(call, EIO);
    auto r = write_synced(*fs, t.path / "f", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, step) << FaultFs::call_name(call);
    EXPECT_EQ(r.error().error.code, EIO);
  }
}

TEST(DropCachedPages, WorksOnAFlushedFile) {
  TempDir t;
  PosixFs fs;
  t.write("f", "bytes");
  auto f = File::open(fs, t.path / "f", O_RDONLY);
  ASSERT_TRUE(f);
  EXPECT_TRUE(fs.drop_cached_pages(f->fd()));
  // Dropping the cache loses no data: the bytes are read from the disk again.
  EXPECT_EQ(read_all(fs, f->fd())->size(), 5u);
}

}  // namespace
}  // namespace kestrin::fs
