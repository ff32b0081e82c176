/*
 * Builds finished split folders on disk, damages or re-times them, and checks what the record
 * reader and the recent-splits listing make of them. make_split lays down a valid folder, a test
 * then changes one thing, and read_record or list_recent reads the result back through a file
 * system object. Most of these run on the real file system; one wraps it to make a single open
 * fail. The same folder-level rules lean on two helpers tested at the end: the check for plain
 * file names and the atomic writer.
 */
#include "lib/stem-engine/recent.h"

#include <gtest/gtest.h>

#include "lib/stem-engine/tests/job_folders.h"
#include "platform/core/testing/forwarding_fs.h"
#include "platform/core/testing/temp_dir.h"

namespace vantorel_stem_engine {
namespace {

using kestrin::Json;
using kestrin::testing::spit;
using kestrin::testing::TempDir;
using testing::make_split;
using testing::record_json;

// Milliseconds since the epoch, the unit of the record's completedAt. Folder times are set in
// seconds, so they need a division by 1000.
constexpr std::uint64_t kNow = 1'700'000'000'000;

RecordKind kind_of(const std::filesystem::path& dir) {
  return read_record(*kestrin::fs::posix_fs(), dir).kind;
}

// Every case starts from its own valid folder and makes one change, so a wrong kind points to one
// cause. The untouched first case proves the starting point is readable.
TEST(RecentRecord, ReadsOnlyWholeRecordsWithTheirFiles) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
    RecordKind kind;
  };
  // Builds the record for the folder's own name, so the job id matches and the edited key is the
  // one thing wrong. The edit is captured by value because the returned function outlives this
  // call's parameter.
  const auto with = [](std::function<void(Json&)> edit) {
    return [edit](const std::filesystem::path& d) {
      Json j = record_json(d.filename().string(), kNow);
      edit(j);
      spit(d / kRecordFileName, j.dump(2));
    };
  };
  // Writes the text as given. The repeated key and the broken JSON need this, since a Json object
  // cannot hold either.
  const auto raw = [](std::string text) {
    return [text](const std::filesystem::path& d) { spit(d / kRecordFileName, text); };
  };
  // A version above 1 is told apart as kNewer, while 0, -1 and the non-integer 1.0 are plain
  // kInvalid. A missing record is kMissing, but a record that names a missing stem is kInvalid.
  const Case cases[] = {
      {"as written", [](const std::filesystem::path&) {}, RecordKind::kSplit},
      {"no record",
       [](const std::filesystem::path& d) { std::filesystem::remove(d / kRecordFileName); },
       RecordKind::kMissing},
      {"version 2", with([](Json& j) { j["version"] = 2; }), RecordKind::kNewer},
      {"version 0", with([](Json& j) { j["version"] = 0; }), RecordKind::kInvalid},
      {"version 1.0", with([](Json& j) { j["version"] = 1.0; }), RecordKind::kInvalid},
      {"version -1", with([](Json& j) { j["version"] = -1; }), RecordKind::kInvalid},
      {"other job id", with([](Json& j) { j["jobId"] = "elsewhere"; }), RecordKind::kInvalid},
      {"no stems", with([](Json& j) { j["stems"] = Json::array(); }), RecordKind::kInvalid},
      {"stem ..", with([](Json& j) { j["stems"][0]["file"] = ".."; }), RecordKind::kInvalid},
      {"stem with slash", with([](Json& j) { j["stems"][0]["file"] = "a/target_0_drums.wav"; }),
       RecordKind::kInvalid},
      {"stem with colon", with([](Json& j) { j["stems"][0]["file"] = "c:drums.wav"; }),
       RecordKind::kInvalid},
      {"stem absent", with([](Json& j) { j["stems"][0]["file"] = "gone.wav"; }),
       RecordKind::kInvalid},
      {"key missing", with([](Json& j) { j.erase("model"); }), RecordKind::kInvalid},
      {"bit depth too big", with([](Json& j) { j["bitDepth"] = 70000; }), RecordKind::kInvalid},
      {"key twice", raw(R"({"version":1,"version":1})"), RecordKind::kInvalid},
      {"not JSON", raw("{"), RecordKind::kInvalid},
      {"stem is a link",
       [](const std::filesystem::path& d) {
         // The link's target is the real stem in the same folder, so nothing but the link itself
         // can cause the refusal.
         std::filesystem::rename(d / "target_0_drums.wav", d / "real.wav");
         std::filesystem::create_symlink(d / "real.wav", d / "target_0_drums.wav");
       },
       RecordKind::kInvalid},
      {"record is a folder",
       [](const std::filesystem::path& d) {
         // The file has to go first, because create_directory fails on a name a file already
         // holds. Something that is there but is not a file counts as kInvalid, not kMissing.
         std::filesystem::remove(d / kRecordFileName);
         std::filesystem::create_directory(d / kRecordFileName);
       },
       RecordKind::kInvalid},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto d = make_split(dir.path, "job-" + std::to_string(n++), kNow);
    c.change(d);
    EXPECT_EQ(kind_of(d), c.kind) << c.what;
  }
}

TEST(RecentRecord, SizeCapIsSixtyFourKiB) {
  TempDir dir;
  const auto d = make_split(dir.path, "job", kNow);
  const std::string body = record_json("job", kNow).dump();
  // Trailing spaces are legal JSON whitespace, so padding changes the length and nothing else. A
  // record of exactly kMaxRecordBytes is read; one byte more is refused.
  spit(d / kRecordFileName, body + std::string(kMaxRecordBytes - body.size(), ' '));
  EXPECT_EQ(kind_of(d), RecordKind::kSplit);
  spit(d / kRecordFileName, body + std::string(kMaxRecordBytes + 1 - body.size(), ' '));
  EXPECT_EQ(kind_of(d), RecordKind::kInvalid);
}

TEST(RecentRecord, AnUnreadableRecordIsAnErrorForTheSizedRead) {
  // Fails the open of the record alone and forwards the rest. Unlike file permissions, this gives
  // EACCES even when the tests run as root.
  struct Refusing : kestrin::testing::ForwardingFs {
    kestrin::fs::IoResult<int> open(const kestrin::fs::Path& p, int f, mode_t m) override {
      if (p.filename() == kRecordFileName) return kestrin::fs::io_fail(EACCES);
      return in.open(p, f, m);
    }
  } fs;
  TempDir dir;
  const auto d = make_split(dir.path, "job", kNow);
  // The sized read hands the error code to its caller, while read_record turns the same failure
  // into the kind kUnreadable.
  auto sized = read_record_sized(fs, d, [&](const auto& p) { return dir_size(fs, p); });
  ASSERT_FALSE(sized);
  EXPECT_EQ(sized.error().code, EACCES);
  EXPECT_EQ(read_record(fs, d).kind, RecordKind::kUnreadable);
}

TEST(RecentListing, NewestFirstWithUntrustedTimesLast) {
  TempDir dir;
  const auto jobs = dir / "stems";
  make_split(jobs, "old", kNow - 50'000);
  make_split(jobs, "tie-older-folder", kNow - 10'000);
  // Both tie folders completed at the same moment, so the folder's own time has to decide. This
  // one is moved to 5 seconds before kNow, which puts it first.
  const auto newer_folder = make_split(jobs, "tie-newer-folder", kNow - 10'000);
  testing::set_mtime(newer_folder, (kNow - 5'000) / 1000);
  // One hour ahead of kNow. Sorted by its stated time it would come first; a time later than now
  // is not believed and goes to the end.
  make_split(jobs, "future", kNow + 3'600'000);  // its folder time is in the future too
  std::filesystem::create_directories(jobs / "unrecorded");
  spit(jobs / "stray.txt", "x");
  std::vector<std::string> order;
  for (const auto& s : list_recent(*kestrin::fs::posix_fs(), jobs, kNow)) order.push_back(s.job_id);
  // The folder without a record and the stray file do not appear at all.
  EXPECT_EQ(order,
            (std::vector<std::string>{"tie-newer-folder", "tie-older-folder", "old", "future"}));

  // Entry 1 is "tie-older-folder" by the order just checked. Its sizeBytes counts the record's own
  // text on top of the 1000 bytes of the rest of the folder.
  const auto one = list_recent(*kestrin::fs::posix_fs(), jobs, kNow)[1];
  EXPECT_EQ(
      to_json(one).dump(),
      Json({{"jobId", "tie-older-folder"},
            {"sourceName", "song.wav"},
            {"model", "htdemucs"},
            {"durationSeconds", 12.5},
            {"bitDepth", 16},
            {"completedAt", kNow - 10'000},
            {"sizeBytes", 1000 + record_json("tie-older-folder", kNow - 10'000).dump(2).size()},
            {"stems",
             {{{"key", "drums"},
               {"path", (jobs / "tie-older-folder/target_0_drums.wav").string()}}}}})
          .dump());
  // A folder that does not exist yields an empty list, not an error.
  EXPECT_TRUE(list_recent(*kestrin::fs::posix_fs(), dir / "absent", kNow).empty());
}

TEST(RecentListing, LinksAreNeverJobFolders) {
  TempDir dir;
  const auto jobs = dir / "stems";
  make_split(dir / "outside", "linked", kNow);
  std::filesystem::create_directories(jobs);
  // The link leads to a complete split, so it would be listed if links were followed.
  std::filesystem::create_directory_symlink(dir / "outside/linked", jobs / "linked");
  EXPECT_TRUE(job_dirs(*kestrin::fs::posix_fs(), jobs).empty());
}

TEST(PlainFileName, RefusesWhatCouldLeaveTheFolder) {
  // Covers the empty name, the two dot names, both kinds of slash, characters Windows reserves,
  // and control characters. The last one is U+0085, a control character that takes two bytes in
  // UTF-8, so a check of single ASCII bytes would miss it.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a:b", "a*", "a?", "a\"b", "<a>", "a|b",
                          "tab\there", "del\x7f", "c1\xc2\x85"}) {
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  }
  // Three dots are an ordinary name; "." and ".." alone are special. Letters outside ASCII and
  // spaces are allowed too.
  for (const char* good : {"target_0_drums.wav", "...", "été.wav", "a b"}) {
    EXPECT_TRUE(is_plain_file_name(good)) << good;
  }
}

TEST(WriteAtomic, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto& fs = *kestrin::fs::posix_fs();
  ASSERT_TRUE(write_atomic(fs, dir / "budget", "1"));
  // The second write goes over an existing file, and the listing below shows that "budget" is the
  // sole name left.
  ASSERT_TRUE(write_atomic(fs, dir / "budget", "268435456"));
  EXPECT_EQ(kestrin::testing::slurp(dir / "budget"), "268435456");
  EXPECT_EQ(kestrin::testing::names_in(dir.path), std::vector<std::string>{"budget"});
  // The path ends in "..", which names a folder and not a file, so the write is refused with a
  // text.
  EXPECT_EQ(write_atomic(fs, dir / "x/..", "1"),
            std::unexpected(std::string("Path has no file name")));
}

}  // namespace
}  // namespace vantorel_stem_engine
