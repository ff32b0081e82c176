/*
 * Exercises the content-addressed object store against real temporary folders and reads the disk
 * back to check the results. Bytes are staged under a working path while they are hashed, then
 * published under a path derived from the hash, and verify re-reads what was published. Wrappers
 * around the real file system inject a failed link, a changed byte or a failed flush, or record
 * which folders were flushed. The cases that use TestPools repeat the same checks for each pool
 * and call run_late so that helpers that start late also get their turn.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "lib/library/store.h"
#include "platform/core/testing/forwarding_fs.h"
#include "tests/pools.h"
#include "tests/support.h"

namespace kestrin::library {
namespace {

using namespace testing;

// Members are built in declaration order, and store takes both *fs and t.path, so it must stay
// last. Destruction runs the other way, so the folder and the file system outlive the store.
struct StoreFixture {
  TempDir t;
  std::shared_ptr<fs::FaultFs> fs = std::make_shared<fs::FaultFs>();
  ObjectStore store{*fs, t.path};

  // Only the two fixed levels are made here. The folder for the hash prefix is left to the store.
  StoreFixture() { std::filesystem::create_directories(t.path / "objects" / "sha256"); }

  // The staged path is built from the name, and staging refuses a path that exists, so two files
  // staged side by side need different names, as "0" and "1" in the first test.
  ObjectStore::Staged stage(const std::string& name, std::string_view bytes) {
    spit(t.path / "src" / name, bytes);
    auto src = fs::File::open(*fs, t.path / "src" / name, O_RDONLY);
    return store.stage(std::move(*src), t.path / "staging" / "op" / name);
  }
  // Tells a file that was left alone from one replaced by an equal copy, which comparing the
  // content cannot do.
  ino_t inode(const std::filesystem::path& p) {
    struct stat st;
    ::stat(p.c_str(), &st);
    return st.st_ino;
  }
};

TEST(ObjectStore, SameContentIsStoredOnce) {
  StoreFixture f;
  auto a = f.stage("0", "hello");
  auto b = f.stage("1", "hello");
  EXPECT_EQ(a.hex, hash_bytes("hello"));
  EXPECT_EQ(a.bytes, 5u);
  f.store.publish(a);
  const auto obj = f.store.object_path(a.hex);
  // The prefix folder is the first two hex digits of the hash, and the SHA-256 of "hello" begins
  // with 2c.
  EXPECT_EQ(obj, f.t.path / "objects/sha256/2c" / a.hex);
  const ino_t first = f.inode(obj);
  f.store.publish(b);
  EXPECT_EQ(f.inode(obj), first);  // nothing new was written
  EXPECT_EQ(slurp(obj), "hello");
  // Publishing uses up the staged file in both cases, whether it became the object or turned out
  // to be a duplicate.
  EXPECT_TRUE(names_in(f.t.path / "staging" / "op").empty());
}

TEST(ObjectStore, WrongContentUnderTheNameIsQuarantinedNotDeleted) {
  StoreFixture f;
  auto s = f.stage("0", "hello");
  const auto obj = f.store.object_path(s.hex);
  // The name is taken before the first publish, so publish has to look at the content there
  // instead of accepting the file because its name is right.
  spit(obj, "evil");
  f.store.publish(s);
  EXPECT_EQ(slurp(obj), "hello");
  EXPECT_EQ(slurp(f.store.quarantine_dir() / (s.hex + ".1")), "evil");
  // A second damaged copy takes the next number.
  std::filesystem::remove(obj);
  spit(obj, "worse");
  auto again = f.stage("1", "hello");
  f.store.publish(again);
  EXPECT_EQ(slurp(f.store.quarantine_dir() / (s.hex + ".2")), "worse");
}

TEST(ObjectStore, VerifyQuarantinesDamageThenReportsItMissing) {
  StoreFixture f;
  auto s = f.stage("0", "hello");
  f.store.publish(s);
  EXPECT_EQ(f.store.verify(s.hex), 5u);
  // The damaged copy also has 5 bytes, so only the hash can tell it from the real one.
  spit(f.store.object_path(s.hex), "HELLO");
  try {
    f.store.verify(s.hex);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "content does not match its hash: object sha256:" + s.hex);
  }
  // The failed check above moved the file to quarantine, so the same call now finds nothing under
  // the name and gives a different error.
  try {
    f.store.verify(s.hex);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "not found: object sha256:" + s.hex);
  }
  // An empty object is valid content with a hash of its own: a result of 0 means zero bytes, not a
  // missing object.
  auto empty = f.stage("e", "");
  f.store.publish(empty);
  EXPECT_EQ(f.store.verify(empty.hex), 0u);
}

TEST(ObjectStore, NothingIsEverOverwritten) {
  StoreFixture f;
  spit(f.t.path / "staging" / "op" / "0", "keep");
  spit(f.t.path / "src" / "x", "new");
  auto src = fs::File::open(*f.fs, f.t.path / "src" / "x", O_RDONLY);
  EXPECT_THROW(f.store.stage(std::move(*src), f.t.path / "staging" / "op" / "0"), Error);
  EXPECT_EQ(slurp(f.t.path / "staging" / "op" / "0"), "keep");

  spit(f.t.path / "a", "A");
  spit(f.t.path / "b", "B");
  auto r = f.store.link_or_copy(f.t.path / "a", f.t.path / "b");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().exists());
  EXPECT_EQ(slurp(f.t.path / "b"), "B");
  // Runs with the file system's exclusive rename switched on and then off. Both ways must report
  // that the target exists and leave both files as they were.
  for (bool exclusive : {true, false}) {
    f.fs->set_exclusive_rename(exclusive);
    auto rn = f.store.rename_no_replace(f.t.path / "a", f.t.path / "b");
    ASSERT_FALSE(rn);
    EXPECT_TRUE(rn.error().exists());
    EXPECT_EQ(slurp(f.t.path / "a"), "A");
    EXPECT_EQ(slurp(f.t.path / "b"), "B");
  }
  f.store.remove_staged(f.t.path / "missing");  // fine
}

TEST(ObjectStore, CopiesWhereLinkingIsImpossible) {
  StoreFixture f;
  auto s = f.stage("0", "hello");
  // EXDEV is the error link gives when the two paths are on different file systems. It forces
  // publish to copy, after which the staged file must still be gone.
  f.fs->fail_call(fs::FaultFs::Call::kLink, EXDEV);
  f.store.publish(s);
  EXPECT_EQ(slurp(f.store.object_path(s.hex)), "hello");
  EXPECT_FALSE(std::filesystem::exists(s.path));
}

// Records every folder flushed (by the path its descriptor names).
class FlushLog final : public kestrin::testing::ForwardingFs {
 public:
  std::vector<std::filesystem::path> folders;
  fs::IoResult<void> sync(int fd) override {
    std::error_code ec;
    // On Linux this link names what the descriptor has open, which is how a bare number becomes a
    // path. Files are passed over and folders are logged before the real flush runs.
    auto p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (!ec && std::filesystem::is_directory(p)) folders.push_back(p);
    return in.sync(fd);
  }
  bool flushed(const std::filesystem::path& p) const {
    // The link in /proc gives a resolved path, so the path asked for is resolved too. Otherwise a
    // temporary folder reached through a symlink would not match. The path must exist, or
    // canonical throws.
    return std::find(folders.begin(), folders.end(), std::filesystem::canonical(p)) !=
           folders.end();
  }
};

// Folders the store makes on the fly reach the disk as entries of their parents.
TEST(ObjectStore, FoldersMadeOnTheFlyAreFlushedIntoTheirParents) {
  // StoreFixture is not used here because it makes objects/sha256 in advance, and this test needs
  // those folders to be missing.
  TempDir t;
  FlushLog log;
  ObjectStore store{log, t.path};
  spit(t.path / "staging" / "0", "hello");
  const std::string hex = hash_bytes("hello");
  // No objects folder at all: objects/, sha256/ and the prefix folder are all new.
  store.publish(store.check_staged(t.path / "staging" / "0", hex, 5));
  EXPECT_TRUE(log.flushed(t.path));
  EXPECT_TRUE(log.flushed(t.path / "objects"));
  EXPECT_TRUE(log.flushed(store.objects_dir()));
  // The quarantine folder is made the first time something is set aside.
  log.folders.clear();
  spit(store.object_path(hex), "evil");
  EXPECT_THROW(store.verify(hex), Error);
  EXPECT_TRUE(std::filesystem::exists(store.quarantine_dir() / (hex + ".1")));
  EXPECT_TRUE(log.flushed(t.path / "objects"));
  // The quarantine folder gained the entry ending in .1, so it must be flushed as well as its
  // parent.
  EXPECT_TRUE(log.flushed(store.quarantine_dir()));
}

TEST(ObjectStore, CheckStagedCatchesBytesThatChanged) {
  StoreFixture f;
  auto s = f.stage("0", "hello");
  // The length stays at 5 bytes, so comparing sizes would not notice the change.
  spit(s.path, "jello");
  try {
    f.store.check_staged(s.path, s.hex, s.bytes);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "content does not match its hash: staged file changed between "
              "write and re-read (sha256:" +
                  s.hex + ")");
  }
}

// Bytes that differ from block to block, so a block hashed twice or out of order shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // The size is the seed, so a given size yields the same bytes on each run and a failure can be
  // repeated.
  std::mt19937 rng(static_cast<unsigned>(n));
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(ObjectStore, SharedCopiesHashAndWriteTheSameBytesAsOneThread) {
  TestPools pools;
  // Block edges, more blocks than are in flight at once, and the sizes around where staging
  // starts sharing its work; the last runs the copier out of free blocks more than once.
  const std::size_t sizes[] = {0,
                               1,
                               kHashBlock - 1,
                               kHashBlock,
                               kHashBlock + 1,
                               9 * kHashBlock + 5,
                               4 * 1024 * 1024,
                               4 * 1024 * 1024 + 3 * kHashBlock + 17,
                               100 * kHashBlock + 9};
  for (const auto& [name, pool] : pools.all()) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE(name + ", " + std::to_string(size) + " bytes");
      TempDir t;
      const std::string bytes = pattern(size);
      spit(t.path / "src", bytes);
      auto fs = fs::posix_fs();
      {
        auto src = fs::File::open(*fs, t.path / "src", O_RDONLY);
        auto dst = fs::File::open(*fs, t.path / "copy", O_WRONLY | O_CREAT | O_EXCL, 0666);
        // The copier is called directly first, and the same source then goes through store.stage
        // below, so a mismatch shows which layer caused it. The inner scope closes both files
        // before the copy is read back.
        Hashed h = copy_hashing(*fs, std::move(*src), dst->fd(), nullptr, pool);
        EXPECT_EQ(h.hex, hash_bytes(bytes));
        EXPECT_EQ(h.bytes, size);
      }
      EXPECT_EQ(slurp(t.path / "copy"), bytes);
      pools.run_late();

      ObjectStore store(*fs, t.path, pool);
      auto src = fs::File::open(*fs, t.path / "src", O_RDONLY);
      auto staged = store.stage(std::move(*src), t.path / "staging" / "op" / "0");
      pools.run_late();
      EXPECT_EQ(staged.hex, hash_bytes(bytes));
      EXPECT_EQ(staged.bytes, size);
      EXPECT_EQ(slurp(staged.path), bytes);
    }
  }
}

// Writes every byte of the staged file but one other than asked: what lands on disk is not
// what was hashed on the way in.
class FlippingWrites final : public kestrin::testing::ForwardingFs {
 public:
  fs::IoResult<void> write_all(int fd, const void* d, std::size_t n) override {
    // An empty write has no byte to flip and is tested first, so it does not use up the one flip.
    // exchange returns the old value, so just one write sees false even when several threads write
    // at once.
    if (n == 0 || flipped_.exchange(true)) return in.write_all(fd, d, n);
    std::string copy(static_cast<const char*>(d), n);
    // Flipping one bit in the middle keeps the length, so only re-reading and hashing the file can
    // reveal it. For n = 10 it is the byte at index 5.
    copy[n / 2] ^= 1;
    return in.write_all(fd, copy.data(), n);
  }

 private:
  std::atomic<bool> flipped_ = false;
};

// Flushing a file fails; folders flush.
class FailingFlush final : public kestrin::testing::ForwardingFs {
 public:
  fs::IoResult<void> sync(int fd) override {
    auto st = in.fstat(fd);
    // Only regular files fail, so an error in the test comes from flushing the staged file and not
    // from the folders made around it.
    if (st && st->is_regular()) return fs::io_fail(EIO);
    return in.sync(fd);
  }
};

TEST(ObjectStore, SharedStagingStillCatchesWhatWentWrongOnDisk) {
  TestPools pools;
  // 5 MiB is above the 4 MiB around which staging starts to share its work, so the shared path is
  // the one tested.
  const std::string bytes = pattern(5 * 1024 * 1024);
  for (const auto& [name, pool] : pools.all()) {
    SCOPED_TRACE(name);
    {
      TempDir t;
      spit(t.path / "src", bytes);
      FlippingWrites files;
      ObjectStore store(files, t.path, pool);
      auto src = fs::File::open(files, t.path / "src", O_RDONLY);
      try {
        store.stage(std::move(*src), t.path / "staging" / "op" / "0");
        ADD_FAILURE();
      } catch (const Error& e) {
        // The message names the hash of the source bytes, taken on the way in, not the hash of
        // what reached the disk.
        EXPECT_EQ(e.message(),
                  "content does not match its hash: staged file changed between "
                  "write and re-read (sha256:" +
                      hash_bytes(bytes) + ")");
      }
      pools.run_late();
    }
    {
      // The reader behind the copy stops when the copy fails instead of waiting for bytes that
      // never come.
      TempDir t;
      spit(t.path / "src", bytes);
      FailingFlush files;
      ObjectStore store(files, t.path, pool);
      auto src = fs::File::open(files, t.path / "src", O_RDONLY);
      try {
        store.stage(std::move(*src), t.path / "staging" / "op" / "0");
        ADD_FAILURE();
      } catch (const Error& e) {
        // The failed flush must be what the caller sees, not a hash mismatch from the reader that
        // was cut short.
        EXPECT_EQ(e.kind(), ErrorKind::kIo);
      }
      pools.run_late();
    }
  }
}

}  // namespace
}  // namespace kestrin::library
