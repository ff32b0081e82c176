/*
 * Checks what a library does on open, from a new folder to damaged or unknown records, and how
 * single records are written and read afterwards. Many tests open and close a library to lay out
 * the folders, plant files while it is closed, and open it again to see what is loaded, listed as
 * unreadable, removed or ignored. A damaged library.json stops the open, while a damaged record is
 * set aside and the rest loads. One test uses a file system that fails on request to compare disk
 * and memory after a failed write.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/core/strict_json.h"
#include "platform/core/testing/forwarding_fs.h"
#include "platform/core/uuid.h"
#include "tests/pools.h"
#include "tests/support.h"

namespace kestrin::library {
namespace {

using namespace testing;

// The JSON is put together by hand, not by the library's writer, so tests can give an id that
// disagrees with the file name or a schema number above the current 1.
std::string asset_text(const std::string& id, std::uint32_t schema = 1) {
  return R"({"schemaVersion":)" + std::to_string(schema) + R"(,"id":")" + id +
         R"(","kind":"sample","name":"n","members":[],"provenance":{"method":"created","at":0,)"
         R"("appId":"a","appVersion":"1"},"createdAt":0,"updatedAt":0})";
}

TEST(Open, ANewLibraryGetsItsLayoutAndIdentity) {
  TempDir t;
  FakeClock clock;
  // The parent folder "a" does not exist yet, so open has to create the whole path.
  const auto root = t.path / "a" / "library";
  auto lib = must_open(root, test_options(clock));
  ASSERT_TRUE(lib);
  EXPECT_EQ(names_in(root),
            (std::vector<std::string>{"assets", "devices", "journal", "legacy", "library.json",
                                      "library.lock", "objects", "recycle", "staging"}));
  EXPECT_EQ(names_in(root / "staging"), std::vector<std::string>{"uploads"});
  EXPECT_EQ(names_in(root / "objects"), std::vector<std::string>{"sha256"});
  auto info = parse_strict_json(slurp(root / "library.json"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dump(), Json({{"schemaVersion", 1},
                                {"libraryId", lib->info().library_id},
                                {"createdAt", clock.now()}})
                              .dump());
  EXPECT_TRUE(is_canonical_uuid(lib->info().library_id));
  EXPECT_EQ(compact_form(lib->open_report()),
            R"({"libraryId":")" + lib->info().library_id +
                R"(","recovered":[],"recoveryRequired":[],"corrupt":[],"pruned":0})");
}

TEST(Open, TheLockKeepsOutASecondOpenHereAndInAnotherProcess) {
  TempDir t;
  FakeClock clock;
  std::string id;
  {
    auto lib = must_open(t.path, test_options(clock));
    id = lib->info().library_id;
    // The lock also holds within one process, and the error is the same as from outside.
    auto again = Library::open(t.path, test_options(clock));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), ErrorKind::kLocked);
    EXPECT_EQ(again.error().message(), "the library is open in another process");

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child reports through its exit status, 0 if open failed with kLocked. It leaves with
      // _exit so that its copy of the parent's library is not destroyed and gtest does not go on
      // running in the child.
      auto other = Library::open(t.path, test_options(clock));
      ::_exit(!other && other.error().kind() == ErrorKind::kLocked ? 0 : 1);
    }
    int status = 0;
    // The wait has to come inside this block: lib holds the lock until the block ends, and without
    // the wait the child could find it released.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto reopened = must_open(t.path, test_options(clock));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->info().library_id, id);
}

TEST(Open, LibraryJsonVersionsAndDamage) {
  FakeClock clock;
  {
    TempDir t;
    // A newer schema is refused, and the file must stay byte for byte as it was.
    const std::string newer = R"({"schemaVersion":2,"libraryId":"x","createdAt":1})";
    spit(t.path / "library.json", newer);
    auto lib = Library::open(t.path, test_options(clock));
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().message(),
              "invalid request: this library was written by a newer version (schema 2)");
    EXPECT_EQ(slurp(t.path / "library.json"), newer);
  }
  {
    TempDir t;
    // An older schema number is accepted, and libraryId is taken as it stands, without the UUID
    // form that new libraries get.
    spit(t.path / "library.json", R"({"schemaVersion":0,"libraryId":"old","createdAt":1})");
    auto lib = must_open(t.path, test_options(clock));
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->info().library_id, "old");
  }
  // The column tells where reading stopped: 33 is the closing brace, where libraryId is known to
  // be missing, and 47 is the colon after its second appearance.
  const std::pair<const char*, const char*> damaged[] = {
      {"", "record is damaged: library.json: EOF while parsing a value at line 1 column 0"},
      {R"({"schemaVersion":1,"createdAt":1})",
       "record is damaged: library.json: missing field `libraryId` at line 1 column 33"},
      {R"({"schemaVersion":1,"libraryId":"a","libraryId":"b","createdAt":1})",
       "record is damaged: library.json: duplicate field `libraryId` at line 1 column 47"},
  };
  for (const auto& [text, message] : damaged) {
    TempDir t;
    spit(t.path / "library.json", text);
    auto lib = Library::open(t.path, test_options(clock));
    ASSERT_FALSE(lib) << text;
    EXPECT_EQ(lib.error().kind(), ErrorKind::kCorrupt);
    EXPECT_EQ(lib.error().message(), message);
  }
}

// Types from the listing (the real file system) and types asked for one by one (a listing
// that carries none) must sort the same entries the same way.
TEST(Open, TheLoaderSetsAsideWhatItCannotUseAndIgnoresTheRest) {
  for (bool listing_types : {true, false}) {
    SCOPED_TRACE(listing_types ? "typed listing" : "untyped listing");
    std::shared_ptr<fs::Fs> files = fs::posix_fs();
    if (!listing_types) files = std::make_shared<kestrin::testing::ForwardingFs>();
    TempDir t;
    FakeClock clock;
    const std::string good = "11111111-1111-4111-8111-111111111111";
    const std::string other = "22222222-2222-4222-8222-222222222222";
    const std::string newer = "33333333-3333-4333-8333-333333333333";
    const std::string upper = "44444444-4444-4444-8444-44444444444A";
    { must_open(t.path, test_options(clock, files)); }
    spit(t.path / "assets" / (good + ".json"), asset_text(good));
    // This copy adds no second asset and is not reported as unreadable either.
    spit(t.path / "assets" / (good + ".json.json"), asset_text(good));  // same id, sorts later
    spit(t.path / "assets" / "abc.json", asset_text(other));            // id differs from name
    spit(t.path / "assets" / (newer + ".json"), asset_text(newer, 2));
    spit(t.path / "assets" / (upper + ".json"), asset_text(upper));  // not a canonical id
    spit(t.path / "assets" / ".tmp-leftover", "x");
    // This file and those that follow in assets are passed over without a report: other
    // extensions, a hidden name, an upper-case .JSON, and a folder and a symbolic link even though
    // both end in .json.
    spit(t.path / "assets" / "abc.txt", "x");
    spit(t.path / "assets" / ".hidden.json", "x");
    spit(t.path / "assets" / "a.js", "x");
    spit(t.path / "assets" / "ABC.JSON", "x");
    std::filesystem::create_directories(t.path / "assets" / "x.json");
    std::filesystem::create_symlink(t.path / "assets" / (good + ".json"),
                                    t.path / "assets" / "link.json");
    spit(t.path / "journal" / "junk.json", "{");
    spit(t.path / "recycle" / "bad.json", "[]");
    spit(t.path / ".tmp-root", "x");

    auto lib = must_open(t.path, test_options(clock, files));
    ASSERT_TRUE(lib);
    // Damaged files are listed folder by folder, assets before recycle before journal, and by name
    // within a folder, so the ids that start with digits come before abc.json.
    EXPECT_EQ(lib->unreadable(), (std::vector<std::string>{
                                     "assets/" + newer + ".json", "assets/" + upper + ".json",
                                     "assets/abc.json", "recycle/bad.json", "journal/junk.json"}));
    EXPECT_EQ(lib->status().corrupt, lib->unreadable());
    // Damage in the journal raises a flag of its own; the next test shows that damage in devices
    // does not.
    EXPECT_TRUE(lib->journal_unreadable());
    EXPECT_EQ(lib->asset_count(), 1u);
    EXPECT_TRUE(lib->get_asset(good));
    EXPECT_FALSE(lib->get_asset(other));
    // Leftover temporary files are cleared from the record folder, but the one in the library root
    // stays.
    EXPECT_FALSE(std::filesystem::exists(t.path / "assets" / ".tmp-leftover"));
    EXPECT_TRUE(std::filesystem::exists(t.path / ".tmp-root"));
    EXPECT_TRUE(std::filesystem::exists(t.path / "assets" / "abc.json"));  // left in place
  }
}

TEST(Open, UnreadableRecordsOutsideTheJournalDoNotBlockTheBin) {
  TempDir t;
  FakeClock clock;
  { must_open(t.path, test_options(clock)); }
  spit(t.path / "devices" / "x.json", "nope");
  auto lib = must_open(t.path, test_options(clock));
  EXPECT_FALSE(lib->journal_unreadable());
  EXPECT_EQ(lib->unreadable(), std::vector<std::string>{"devices/x.json"});
}

TEST(Open, ALostIdentityIsMadeAnewAndTheRecordsStay) {
  TempDir t;
  FakeClock clock;
  const std::string id = "11111111-1111-4111-8111-111111111111";
  std::string first;
  {
    auto lib = must_open(t.path, test_options(clock));
    first = lib->info().library_id;
  }
  spit(t.path / "assets" / (id + ".json"), asset_text(id));
  std::filesystem::remove(t.path / "library.json");
  auto lib = must_open(t.path, test_options(clock));
  // A missing library.json is replaced under a new id, unlike a damaged one, which stops the open.
  EXPECT_NE(lib->info().library_id, first);
  EXPECT_TRUE(lib->get_asset(id));
}

TEST(Records, WritersGoToDiskFirstAndKeepMemoryInStep) {
  TempDir t;
  FakeClock clock;
  auto fault = std::make_shared<fs::FaultFs>();
  auto lib = must_open(t.path, test_options(clock, fault));
  RecycleEntry e = lib->new_entry("sample", "Kick", AppItem{{"store", "r"}, {}, nullptr, {}});
  EXPECT_EQ(e.use_generation, 0u);
  EXPECT_FALSE(e.pinned);
  EXPECT_EQ(e.expires_at, e.deleted_at + kBinRetentionMs);
  ASSERT_TRUE(lib->put_entry(e));
  const auto file = t.path / "recycle" / (e.id + ".json");
  const std::string first = slurp(file);

  RecycleEntry changed = e;
  changed.pinned = true;
  // When the rename fails, the old record must still be on disk, memory must keep the old value,
  // and no temporary file may remain in the folder.
  fault->fail_call(fs::FaultFs::Call::kRename, EIO);
  auto failed = lib->put_entry(changed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "io: Input/output error (os error 5)");
  EXPECT_EQ(slurp(file), first);
  EXPECT_FALSE(lib->entry(e.id)->pinned);
  EXPECT_EQ(names_in(t.path / "recycle"), std::vector<std::string>{e.id + ".json"});

  // The rename landed and only the folder flush failed: memory follows the disk.
  fault->fail_call(fs::FaultFs::Call::kSync, EIO, 1);
  // An error here does not mean that nothing changed: the new record is already in place, and a
  // memory copy left at the old value would disagree with what the next open reads.
  ASSERT_FALSE(lib->put_entry(changed));
  EXPECT_TRUE(lib->entry(e.id)->pinned);
  EXPECT_NE(slurp(file), first);

  std::filesystem::remove(file);
  EXPECT_TRUE(lib->drop_entry(e.id));  // already gone is fine
  EXPECT_FALSE(lib->entry(e.id));
  // The bad id comes back as an error result, with the same detail that record_file throws.
  auto upper = lib->drop_asset("11111111-1111-4111-8111-11111111111A");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().message(),
            "record is damaged: record id \"11111111-1111-4111-8111-11111111111A\" is not a UUID");
}

TEST(Records, ReadRecordGivesNothingForAnyProblem) {
  TempDir t;
  FakeClock clock;
  auto lib = must_open(t.path, test_options(clock));
  const std::string id = "11111111-1111-4111-8111-111111111111";
  EXPECT_FALSE(lib->read_asset_record(id));
  spit(t.path / "assets" / (id + ".json"), asset_text(id));
  EXPECT_TRUE(lib->read_asset_record(id));
  EXPECT_FALSE(lib->get_asset(id));  // memory untouched
  spit(t.path / "assets" / (id + ".json"), asset_text(id, 2));
  EXPECT_FALSE(lib->read_asset_record(id));
  // The id inside the record must match the one asked for, even when the record is otherwise
  // readable.
  spit(t.path / "assets" / (id + ".json"), asset_text("22222222-2222-4222-8222-222222222222"));
  EXPECT_FALSE(lib->read_asset_record(id));
  // A malformed id gives nothing too, and no exception.
  EXPECT_FALSE(lib->read_asset_record("not-a-uuid"));
}

// Records read on pool threads are kept, replaced and set aside exactly as one thread reading
// them in name order would, across many chunks.
TEST(Open, ALibraryReadWithHelpersLoadsTheSameAsOneThread) {
  TempDir t;
  FakeClock clock;
  { must_open(t.path, test_options(clock)); }
  std::vector<std::string> ids;
  // Remainders 5, 6 and 7 come up 8 times each below 700 (5, 102 and so on up to 684), which makes
  // 24 bad assets. The ids are random, so the bad files land at scattered places in name order.
  // Index 0 is a good record, so the third sort of damage repeats an id that is really in use.
  for (int i = 0; i < 700; ++i) {
    ids.push_back(new_uuid_v4());
    const std::string& id = ids.back();
    const sfs::path file = t.path / "assets" / (id + ".json");
    if (i % 97 == 5)
      spit(file, "{");  // unparsable
    else if (i % 97 == 6)
      spit(file, asset_text(id, 2));  // newer schema
    else if (i % 97 == 7)
      spit(file, asset_text(ids.front()));  // another record's id
    else
      spit(file, asset_text(id));
  }
  // Of these, 200 parse but have the wrong shape and 100 do not parse; all 300 must be set aside.
  for (int i = 0; i < 300; ++i)
    spit(t.path / "recycle" / (new_uuid_v4() + ".json"), i % 3 ? "[]" : "{");

  std::vector<std::string> expected;
  std::vector<std::string> loaded;
  {
    auto lib = must_open(t.path, test_options(clock));
    ASSERT_TRUE(lib);
    expected = lib->unreadable();
    for (const auto& id : ids)
      if (lib->get_asset(id)) loaded.push_back(id);
  }
  // The reference load is checked by count first, 24 + 300 = 324 unreadable and 700 - 24 = 676
  // loaded. Otherwise two loads that are wrong in the same way would agree.
  ASSERT_EQ(expected.size(), 3u * 8 + 300);
  ASSERT_EQ(loaded.size(), 700u - 3 * 8);

  TestPools pools;
  for (const auto& [name, pool] : pools.all()) {
    SCOPED_TRACE(name);
    Options o = test_options(clock);
    o.blocking = pool;
    auto lib = must_open(t.path, o);
    pools.run_late();
    ASSERT_TRUE(lib);
    // The lists must match item by item, so reads that finish out of turn on a pool may not change
    // the order.
    EXPECT_EQ(lib->unreadable(), expected);
    std::vector<std::string> got;
    // Walking ids in creation order, as for the reference, lets the two lists be compared
    // directly.
    for (const auto& id : ids)
      if (lib->get_asset(id)) got.push_back(id);
    EXPECT_EQ(got, loaded);
    EXPECT_EQ(lib->asset_count(), loaded.size());
  }
}

}  // namespace
}  // namespace kestrin::library
