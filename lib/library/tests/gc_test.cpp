/*
 * Tests garbage collection, object reads, the free space query and legacy markers against a
 * library in a temporary folder. Most of the state is written straight into the library's folders,
 * which lets a test set up damaged, stray or aged files. Journal and asset records are planted
 * while the library is closed and picked up by the reopen; objects and staging files may be
 * planted while it is open. The checks then look at the report and at what is left on disk.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace kestrin::library {
namespace {

using namespace testing;

// Sets both access and modification time. The milliseconds are split into whole seconds and
// nanoseconds: 1500 becomes 1 s and 500000000 ns. A failed assertion here leaves only this helper,
// and the calling test runs on.
void set_mtime(const sfs::path& p, std::uint64_t ms) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(ms / 1000);
  ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// Builds a journal record by hand, so that a test can have an operation in a chosen state without
// running one. The `objects` list is what ties stored content to the operation. The id must match
// the file name the caller writes it under.
std::string device_op_json(const std::string& id, const std::string& state,
                           const std::vector<std::string>& objects) {
  Json j = Json::object();
  j["schemaVersion"] = 1;
  j["id"] = id;
  j["kind"] = "device-pull";
  j["state"] = state;
  j["destructive"] = false;
  j["objects"] = objects;
  j["detail"] = nullptr;
  j["history"] = Json::array();
  j["createdAt"] = 1;
  j["updatedAt"] = 1;
  return j.dump();
}

TEST(Gc, RemovesExactlyWhatNothingReferences) {
  LibraryFixture f;
  const std::string held_op = "11111111-1111-4111-8111-111111111111";
  const std::string done_op = "22222222-2222-4222-8222-222222222222";
  // The library is closed while the two records are planted. The first is unsettled and keeps its
  // object and staging folder; the second is committed and keeps neither.
  f.close();
  spit(f.root() / "journal" / (held_op + ".json"),
       device_op_json(held_op, "recovery-required", {sha256_text("held")}));
  spit(f.root() / "journal" / (done_op + ".json"),
       device_op_json(done_op, "committed", {sha256_text("gone")}));
  f.reopen();
  f.import_bytes("Kept", "kept");
  RecycleEntry e = f.lib->new_entry("sample", "Binned", AppItem{{"s", "r"}, {}, nullptr, {}});
  // The 6 is the length of "binned". The entry is stored before its object exists on disk; the
  // object is written in the loop below.
  e.members() = {{"b", sha256_text("binned"), 6, ""}};
  ASSERT_TRUE(f.lib->put_entry(e));
  // Objects: referenced by an asset, a bin entry and an unsettled op; two that nothing names.
  for (std::string_view bytes : {"binned", "held", "gone", "orphan"}) {
    spit(f.object_file(bytes), bytes);
  }
  const std::string gone = hash_bytes("gone");
  const auto objects = f.root() / "objects" / "sha256";
  // Neither name fits the layout, where a folder is named by the first two digits of the
  // lower-case hash in it. Nothing references these files, yet gc leaves them, since it removes
  // only what it recognises as an object.
  spit(objects / "ab" / ("cd" + std::string(62, '0')), "wrong prefix");
  spit(objects / gone.substr(0, 2) / std::string(64, 'A'), "upper case");
  spit(f.root() / "objects" / "quarantine" / (gone + ".1"), "damaged");
  // Staging: the unsettled op's folder stays, the others go, a plain file stays.
  spit(f.root() / "staging" / held_op / "0", "s");
  spit(f.root() / "staging" / done_op / "0", "s");
  spit(f.root() / "staging" / "33333333-3333-4333-8333-333333333333" / "0", "s");
  spit(f.root() / "staging" / "note.txt", "n");
  // Uploads: 23 hours old stays, 25 hours old goes, finished or not.
  const std::uint64_t hour = 3'600'000;
  for (auto [name, age] : {std::pair{"young", 23 * hour}, std::pair{"old", 25 * hour},
                           std::pair{"old.part", 25 * hour}}) {
    spit(f.root() / "staging/uploads" / name, "u");
    // The age is counted back from the fixture's clock, not from the real time at which the file
    // was just written.
    set_mtime(f.root() / "staging/uploads" / name, f.clock.now() - age);
  }

  GcReport r = must(f.lib->gc());
  // The two objects are "gone" with 4 bytes and "orphan" with 6, which makes 10. The four staging
  // items are the committed operation's folder, the folder no operation owns, and the two uploads
  // of 25 hours.
  EXPECT_EQ(compact_form(to_json(r)), R"({"objectsRemoved":2,"bytesFreed":10,"stagingRemoved":4})");
  for (std::string_view kept : {"kept", "binned", "held"})
    EXPECT_TRUE(sfs::exists(f.object_file(kept))) << kept;
  EXPECT_FALSE(sfs::exists(f.object_file("gone")));
  EXPECT_FALSE(sfs::exists(f.object_file("orphan")));
  EXPECT_FALSE(sfs::exists(f.object_file("orphan").parent_path()));  // emptied prefix folder
  EXPECT_TRUE(sfs::exists(objects / "ab" / ("cd" + std::string(62, '0'))));
  EXPECT_TRUE(sfs::exists(objects / gone.substr(0, 2) / std::string(64, 'A')));
  EXPECT_TRUE(sfs::exists(f.root() / "objects" / "quarantine" / (gone + ".1")));
  EXPECT_EQ(names_in(f.root() / "staging"),
            (std::vector<std::string>{held_op, "note.txt", "uploads"}));
  EXPECT_EQ(names_in(f.root() / "staging/uploads"), std::vector<std::string>{"young"});
}

// An asset record that cannot be parsed might name any object, so gc removes nothing at all. It
// still returns success, with zero counts and the reason in `skipped`, and the library itself
// still opens.
TEST(Gc, NothingGoesWhileARecordIsUnreadable) {
  LibraryFixture f;
  f.close();
  spit(f.root() / "assets" / "broken.json", "{");
  spit(f.object_file("orphan"), "orphan");
  f.reopen();
  GcReport r = must(f.lib->gc());
  EXPECT_EQ(
      compact_form(to_json(r)),
      R"({"objectsRemoved":0,"bytesFreed":0,"stagingRemoved":0,"skipped":"1 record(s) )"
      R"(could not be read, and one of them might reference any object: assets/broken.json"})");
  EXPECT_TRUE(sfs::exists(f.object_file("orphan")));
}

TEST(ObjectReads, CheckContentAgainstItsHash) {
  LibraryFixture f;
  auto a = f.import_bytes("Kick", "0123456789");
  const std::string h = a.members[0].hash;
  EXPECT_EQ(must(f.lib->read_object(h)).size(), 10u);
  // An offset equal to the size is valid and gives an empty chunk, so a reader can go on until
  // nothing comes back. One byte further, at 11, is an error.
  auto end = must(f.lib->read_object_chunk(h, 10, 4));
  EXPECT_TRUE(end.data.empty());
  EXPECT_EQ(end.total, 10u);
  EXPECT_EQ(f.lib->read_object_chunk(h, 11, 4).error().message(),
            "invalid request: offset 11 is past the end of object " + h + " (10 bytes)");
  // The new content has the same length, so the size cannot give the change away and only the hash
  // does.
  spit(f.object_file("0123456789"), "01234X6789");
  EXPECT_EQ(f.lib->read_object(h).error().message(),
            "content does not match its hash: object " + h);
  EXPECT_EQ(f.lib->read_object_chunk(h, 0, 4).error().kind(), ErrorKind::kHashMismatch);
  // A chunk from offset 0 is checked against the hash, while one from further in returns the bytes
  // as they are stored, here the changed "X67".
  auto later = must(f.lib->read_object_chunk(h, 5, 3));
  EXPECT_EQ(std::string(later.data.begin(), later.data.end()), "X67");
  EXPECT_TRUE(sfs::exists(f.object_file("0123456789")));  // reads do not quarantine
  // A malformed hash is an invalid request; a well-formed one that no object has is not found.
  EXPECT_EQ(f.lib->read_object("sha256:xyz").error().kind(), ErrorKind::kInvalid);
  EXPECT_EQ(f.lib->read_object(sha256_text("none")).error().message(),
            "not found: object " + sha256_text("none"));
}

TEST(FreeSpace, StaysInsideItsBase) {
  TempDir t;
  sfs::create_directories(t.path / "base" / "b");
  sfs::create_directories(t.path / "elsewhere");
  // One link leads to a folder that exists outside the base, the other to nothing. Both must be
  // refused, although the second has no target to compare with the base.
  sfs::create_directory_symlink(t.path / "elsewhere", t.path / "base" / "link");
  sfs::create_symlink(t.path / "nowhere", t.path / "base" / "dangling");
  const sfs::path base = t.path / "base";
  struct Case {
    // With no path the base itself is measured. Paths that do not exist yet, such as `b/not/yet`,
    // succeed too.
    std::optional<std::string> path;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"a/../b", ""},
      {"b/not/yet", ""},
      // A colon is an ordinary character in a Linux file name, not a drive.
      {"c:", ""},
      {"b/d:/e", ""},
      {"../x", "path is outside the allowed folders: ../x"},
      {"/etc", "invalid path: /etc"},
      {"link", "path is outside the allowed folders: link"},
      {"dangling/x", "path is outside the allowed folders: dangling/x"},
      // A zero byte cannot name a file: measuring the part before it instead would answer for a
      // folder the caller did not ask about.
      {std::string("b\0x", 3), "io: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto r = free_space(base, c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.path.value_or("-") << ": " << r.error().message();
      // Disk figures change from run to run, so only relations between them are checked.
      EXPECT_GT(r->total_bytes, 0u);
      EXPECT_LE(r->free_bytes, r->total_bytes);
    } else {
      ASSERT_FALSE(r) << c.path.value_or("-");
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(free_space("relative", std::nullopt).error().message(), "invalid path: relative");
  EXPECT_TRUE(free_space(t.path / "missing" / "base", std::nullopt));  // walks up past the base
}

// The marker id depends on the key alone and has the shape of a UUID: 36 characters, with hyphens
// at 8 and 23. The key is not trimmed, so a leading space gives another id.
TEST(Markers, IdsAndWrites) {
  LibraryFixture f;
  const std::string id = marker_id("kick-1");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id, marker_id("kick-1"));
  EXPECT_NE(marker_id(" kick-1"), id);
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[23], '-');
  ASSERT_TRUE(f.lib->ensure_marker("kick-1", "entry-a"));
  const std::string file = slurp(f.root() / "legacy" / (id + ".json"));
  ASSERT_TRUE(f.lib->ensure_marker("kick-1", "entry-b"));  // never rewritten
  EXPECT_EQ(slurp(f.root() / "legacy" / (id + ".json")), file);
  EXPECT_EQ(f.lib->markers().at(0).entry_id, "entry-a");
  // The reopened library has to find the marker on disk, which shows it was not held in memory
  // only.
  f.reopen();
  EXPECT_EQ(f.lib->markers().size(), 1u);
}

}  // namespace
}  // namespace kestrin::library
