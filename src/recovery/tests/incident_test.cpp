/*
 * Exercises how one launch's incident state is kept as a small JSON file and read back with three
 * outcomes: missing, unreadable or loaded. Records go out through store_incident on a scripted
 * file system that can be told to fail a given operation on a given path, while damaged or odd
 * files are put in place directly, so a scripted fault hits the code under test and not the setup.
 * The strict-reading cases start from one sample record whose text is altered a member at a time.
 * A fault stays armed until its count is used up, so the order of fail calls and loads matters.
 */
#include "src/recovery/incident.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/recovery/testing/recovery_fakes.h"
#include "src/recovery/tests/test_support.h"

namespace kestrin::recovery {
namespace {

using testing::ScriptedFs;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using Op = ScriptedFs::Op;

// Each member set here differs from what fresh() gives (starting, zero counts, null texts, the
// launch time), so a member dropped while writing or reading makes the comparison fail instead of
// matching a default.
IncidentState sample() {
  IncidentState s = fresh("1.9.0", "1700000000-4242", 1700000000);
  s.state = IncidentPhase::kRecoveryPending;
  s.terminations = 3;
  s.unhealthy_streak = 2;
  s.heal_rung = 1;
  s.pending_action = "quarantine";
  s.last_phase = "pageload.finished";
  s.updated_at_secs = 1700000123;
  return s;
}

TEST(IncidentRecord, FreshRecordIsWrittenByteExactWithNoTempFileLeft) {
  TempDir dir;
  ScriptedFs fs;
  auto path = dir.path / "data" / "launch-incident.json";  // the folder does not exist yet
  ASSERT_FALSE(store_incident(fs, path, fresh("1.9.0", "1700000000-77", 1700000000)));
  // The format is pinned to the byte: member order, two-space indent, absent texts written as null
  // rather than left out, and no newline after the closing brace.
  EXPECT_EQ(slurp(path),
            "{\n"
            "  \"version\": 1,\n"
            "  \"phase_schema_version\": 1,\n"
            "  \"app_version\": \"1.9.0\",\n"
            "  \"launch_id\": \"1700000000-77\",\n"
            "  \"state\": \"starting\",\n"
            "  \"terminations\": 0,\n"
            "  \"unhealthy_streak\": 0,\n"
            "  \"heal_rung\": 0,\n"
            "  \"pending_action\": null,\n"
            "  \"last_phase\": null,\n"
            "  \"updated_at_secs\": 1700000000\n"
            "}");
  // Listing the whole folder, rather than looking for one known temp name, also catches a leftover
  // under any other name.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path / "data"))
    names.push_back(e.path().filename().string());
  EXPECT_THAT(names, ::testing::ElementsAre("launch-incident.json"));
}

TEST(IncidentRecord, EveryStateAndOptionalTextSurvivesAWriteAndARead) {
  TempDir dir;
  ScriptedFs fs;
  auto path = dir.path / "launch-incident.json";
  // The path is the same in each round, so from the second round on the store replaces an existing
  // record.
  for (auto phase : {IncidentPhase::kStarting, IncidentPhase::kRecoveryPending,
                     IncidentPhase::kRecovering, IncidentPhase::kSupport}) {
    auto s = sample();
    s.state = phase;
    ASSERT_FALSE(store_incident(fs, path, s));
    auto loaded = load_incident(fs, path);
    ASSERT_TRUE(std::holds_alternative<IncidentState>(loaded)) << phase_name(phase);
    EXPECT_EQ(std::get<IncidentState>(loaded), s);
  }
}

TEST(IncidentRecord, AFailedWriteLeavesThePreviousRecord) {
  TempDir dir;
  ScriptedFs fs;
  auto path = dir.path / "launch-incident.json";
  ASSERT_FALSE(store_incident(fs, path, sample()));
  auto before = slurp(path);
  // The count of 1 lets the fault hit one write and then expire; the rename failure below can be
  // reached only if the next write succeeds.
  fs.fail(Op::kWrite, dir.path / ".launch-incident.json.tmp", std::errc::no_space_on_device, 1);
  EXPECT_EQ(store_incident(fs, path, fresh("2.0.0", "1-1", 1)),
            std::make_error_code(std::errc::no_space_on_device));
  fs.fail(Op::kRename, dir.path / ".launch-incident.json.tmp", std::errc::io_error, 1);
  EXPECT_TRUE(store_incident(fs, path, fresh("2.0.0", "1-1", 1)));
  // The folder already exists here, yet the fault still makes the store fail: the folder is
  // requested on each store, not just on the first.
  fs.fail(Op::kCreateDirectories, dir.path, std::errc::permission_denied, 1);
  EXPECT_TRUE(store_incident(fs, path, fresh("2.0.0", "1-1", 1)));
  EXPECT_EQ(slurp(path), before);
  EXPECT_TRUE(store_incident(fs, "launch-incident.json", sample()));  // no folder in the path
}

// The text of the sample record with one member replaced (or removed when `value` is empty),
// and anything appended before the closing brace.
std::string record_text(const std::string& member = "", const std::string& value = "",
                        const std::string& extra = "") {
  Json j = Json::parse(serialize_incident(sample()));
  if (!member.empty()) {
    if (value.empty()) {
      j.erase(member);
    } else {
      // The value is JSON text, not a plain string: "\"3\"" becomes the text 3, while "-1" and
      // "1.0" become numbers.
      j[member] = Json::parse(value);
    }
  }
  auto text = j.dump(2);
  // The indented dump ends in a newline and a brace, so size minus 2 is the spot just after the
  // last member. The addition is made in the text because a parsed object cannot hold the same key
  // twice, which the duplicate-member case needs.
  if (!extra.empty()) text.insert(text.size() - 2, ",\n  " + extra);
  return text;
}

// The order must match the alternatives of the variant load_incident returns, because the test
// casts the variant's index straight to this type.
enum class Outcome { kMissing, kUnreadable, kLoaded };

struct LoadCase {
  std::string name;
  std::optional<std::string> text;  // nullopt: no file
  Outcome outcome;
};
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class IncidentLoading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(IncidentLoading, ReadsStrictly) {
  const auto& c = GetParam();
  TempDir dir;
  ScriptedFs fs;
  auto path = dir.path / "launch-incident.json";
  // No text means no file at all, while an empty text makes a file of zero bytes; the first loads
  // as missing, the second as unreadable.
  if (c.text) spit(path, *c.text);
  auto loaded = load_incident(fs, path);
  EXPECT_EQ(static_cast<Outcome>(loaded.index()), c.outcome);
}

// Trailing spaces are legal JSON whitespace, so only the length changes. The size must not be
// below the record's own length, or the unsigned subtraction wraps.
std::string padded(std::size_t size) {
  auto text = record_text();
  text.append(size - text.size(), ' ');
  return text;
}

// Limits are tried from both sides. A count of 4294967295, the largest 32-bit value, loads and
// 4294967296 does not; 1.0 is refused although it equals a whole number. A newer phase schema or
// an unknown member is accepted, a different version is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, IncidentLoading,
    ::testing::Values(
        LoadCase{"NoFile", std::nullopt, Outcome::kMissing},
        LoadCase{"Complete", record_text(), Outcome::kLoaded},
        LoadCase{"Exactly65536Bytes", padded(65536), Outcome::kLoaded},
        LoadCase{"Version2", record_text("version", "2"), Outcome::kUnreadable},
        LoadCase{"PhaseSchema2", record_text("phase_schema_version", "2"), Outcome::kLoaded},
        LoadCase{"NoOptionalTexts",
                 [] {
                   // record_text changes one member at a time, and this case needs both optional
                   // texts gone together.
                   Json j = Json::parse(record_text());
                   j.erase("pending_action");
                   j.erase("last_phase");
                   return j.dump(2);
                 }(),
                 Outcome::kLoaded},
        LoadCase{"NoHealRung", record_text("heal_rung"), Outcome::kUnreadable},
        LoadCase{"NoUpdatedAt", record_text("updated_at_secs"), Outcome::kUnreadable},
        LoadCase{"HyphenatedState", record_text("state", "\"recovery-pending\""),
                 Outcome::kUnreadable},
        LoadCase{"DuplicateMember", record_text("", "", "\"heal_rung\": 0"), Outcome::kUnreadable},
        LoadCase{"UnknownMember", record_text("", "", "\"extra\": {\"a\": [1]}"), Outcome::kLoaded},
        LoadCase{"TextCount", record_text("terminations", "\"3\""), Outcome::kUnreadable},
        LoadCase{"NegativeCount", record_text("terminations", "-1"), Outcome::kUnreadable},
        LoadCase{"FractionalCount", record_text("heal_rung", "1.0"), Outcome::kUnreadable},
        LoadCase{"CountPast32Bits", record_text("unhealthy_streak", "4294967296"),
                 Outcome::kUnreadable},
        LoadCase{"LargestCount", record_text("unhealthy_streak", "4294967295"), Outcome::kLoaded},
        LoadCase{"NumberAsPendingAction", record_text("pending_action", "1"), Outcome::kUnreadable},
        LoadCase{"NullVersion", record_text("version", "null"), Outcome::kUnreadable},
        LoadCase{"MembersReordered",
                 R"({"updated_at_secs": 5, "last_phase": null, "state": "support",
                     "heal_rung": 2, "unhealthy_streak": 0, "terminations": 0,
                     "launch_id": "x", "app_version": "1.9.0", "phase_schema_version": 1,
                     "version": 1})",
                 Outcome::kLoaded},
        LoadCase{"Array", "[]", Outcome::kUnreadable},
        LoadCase{"TrailingText", record_text() + "x", Outcome::kUnreadable},
        LoadCase{"CutShort", record_text().substr(0, 100), Outcome::kUnreadable},
        LoadCase{"Empty", "", Outcome::kUnreadable}),
    [](const auto& info) { return info.param.name; });

TEST(IncidentRecord, AFileOver65536BytesIsUnreadableWithoutBeingRead) {
  TempDir dir;
  ScriptedFs fs;
  auto path = dir.path / "launch-incident.json";
  spit(path, padded(65537));
  EXPECT_TRUE(std::holds_alternative<IncidentUnreadable>(load_incident(fs, path)));
  // Zero reads shows that the size is judged before the content is touched. One byte fewer is the
  // largest size that loads, as in the case table above.
  EXPECT_EQ(fs.calls(Op::kRead, path), 0);
}

TEST(IncidentRecord, AReadErrorIsUnreadableAndAMetadataErrorIsMissing) {
  TempDir dir;
  ScriptedFs fs;
  auto path = dir.path / "launch-incident.json";
  spit(path, record_text());
  // The file is valid throughout, so the outcomes come from the faults alone. The read fault is
  // spent by the first load, which lets the second one meet the metadata fault.
  fs.fail(Op::kRead, path, std::errc::io_error, 1);
  EXPECT_TRUE(std::holds_alternative<IncidentUnreadable>(load_incident(fs, path)));
  fs.fail(Op::kMetadata, path, std::errc::permission_denied, 1);
  EXPECT_TRUE(std::holds_alternative<IncidentMissing>(load_incident(fs, path)));
  // A folder standing at the record's path does exist, so it counts as unreadable, not missing.
  std::filesystem::create_directory(dir.path / "folder");
  EXPECT_TRUE(std::holds_alternative<IncidentUnreadable>(load_incident(fs, dir.path / "folder")));
}

TEST(IncidentRecord, LaunchIdIsSecondsThenProcessId) {
  EXPECT_EQ(make_launch_id(1700000000, 4242), "1700000000-4242");
}

TEST(IncidentRecord, RemovingAMissingFileIsNotAnError) {
  TempDir dir;
  ScriptedFs fs;
  auto path = dir.path / "launch-incident.json";
  // Nothing exists at this point, so the call has to return quietly. The second removal deletes a
  // file that is no valid record, so removal does not depend on the content.
  remove_incident(fs, path);
  spit(path, "x");
  remove_incident(fs, path);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace kestrin::recovery
