/*
 * Pins down how transaction records are stored on disk and how strictly they are read back.
 * Journals and manifests are written through the fault-capable file system into a temporary
 * folder, compared with literal text, then read again and compared as values. The parsers are also
 * fed hand-written JSON, which separates what may be left out from what is refused. A journal lies
 * in the transactions folder as <id>.json, while its manifest lies one level down in the folder
 * <id>, so the two share an id but not a directory.
 */
#include "src/ep2350/transaction_records.h"

#include <gtest/gtest.h>

#include "src/ep2350/tests/support.h"

namespace kestrin::ep2350 {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;

TEST(TransactionRecords, TheJournalIsWrittenByteExactAndRenamedIntoPlace) {
  TempDir t;
  fs::FaultFs fs;
  const auto root = t.path / "ep2350-transactions";
  Ep2350Journal j{
      "18493fba6c4acd15-4d2-0", "/media/u/TINGDISK", "usb-EP2350_0042", std::nullopt, 1700000000,
      {"config.json", "7.wav"}, "snapshot"};
  // The transactions folder does not exist yet, so this call has to create it as well as the
  // record.
  ASSERT_TRUE(write_journal(fs, root, j));
  // A missing generation id is written as null rather than dropped, and the text ends at the
  // closing brace with no newline.
  EXPECT_EQ(slurp(root / "18493fba6c4acd15-4d2-0.json"),
            "{\n"
            "  \"transactionId\": \"18493fba6c4acd15-4d2-0\",\n"
            "  \"volume\": \"/media/u/TINGDISK\",\n"
            "  \"pairingId\": \"usb-EP2350_0042\",\n"
            "  \"generationId\": null,\n"
            "  \"startedAtSecs\": 1700000000,\n"
            "  \"snapshotted\": [\n"
            "    \"config.json\",\n"
            "    \"7.wav\"\n"
            "  ],\n"
            "  \"lastStep\": \"snapshot\"\n"
            "}");
  // The temporary name starts with a dot and ends in .tmp, so one left by a stopped write would
  // not be taken for a journal.
  EXPECT_FALSE(std::filesystem::exists(root / ".18493fba6c4acd15-4d2-0.tmp"));
  auto back = read_all_journals(fs, root);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->front(), j);
}

TEST(TransactionRecords, TheManifestIsWrittenByteExact) {
  TempDir t;
  fs::FaultFs fs;
  const auto root = t.path / "tx";
  // Unlike the journal's folder, the transaction's own folder is made before the manifest is
  // written.
  std::filesystem::create_directories(root / "1-2-3");
  // The two entries carry opposite flags, so swapping originallyAbsent and createdByTransaction
  // would show in the text. The first hash is 2^64 - 1, which a signed 64-bit integer or a double
  // cannot hold exactly. The second entry has no stored copy because its file was absent to begin
  // with.
  Ep2350Manifest m{"1-2-3",
                   "/media/u/MIC",
                   "",
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   {{"config.json", "0.bin", false, true, 7, 18446744073709551615ull},
                    {"gone.wav", std::nullopt, true, false, 0, 0}}};
  ASSERT_TRUE(write_manifest(fs, root, m));
  EXPECT_EQ(slurp(root / "1-2-3" / "manifest.json"),
            "{\n"
            "  \"transactionId\": \"1-2-3\",\n"
            "  \"volumePath\": \"/media/u/MIC\",\n"
            "  \"volumeName\": \"\",\n"
            "  \"volumeTotalBytes\": null,\n"
            "  \"pairingId\": null,\n"
            "  \"generationId\": null,\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"target\": \"config.json\",\n"
            "      \"storedAs\": \"0.bin\",\n"
            "      \"originallyAbsent\": false,\n"
            "      \"createdByTransaction\": true,\n"
            "      \"size\": 7,\n"
            "      \"hash\": 18446744073709551615\n"
            "    },\n"
            "    {\n"
            "      \"target\": \"gone.wav\",\n"
            "      \"storedAs\": null,\n"
            "      \"originallyAbsent\": true,\n"
            "      \"createdByTransaction\": false,\n"
            "      \"size\": 0,\n"
            "      \"hash\": 0\n"
            "    }\n"
            "  ]\n"
            "}");
  auto back = read_manifest(fs, root, "1-2-3");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  // An empty list is written "[]".
  m.entries.clear();
  // The manifest's path follows from its id, so a new id needs its own folder and leaves the first
  // manifest alone.
  m.transaction_id = "4";
  std::filesystem::create_directories(root / "4");
  ASSERT_TRUE(write_manifest(fs, root, m));
  EXPECT_NE(slurp(root / "4" / "manifest.json").find("\"entries\": []\n}"), std::string::npos);
}

// Empty input gives the starting value unchanged. For "a" the byte is XORed in before the
// multiplication: the low byte 0x25 ^ 0x61 is 0x44, and 0x44 * 0xb3 = 0x2f8c leaves the final 8c.
// Multiplying first would end in be instead.
TEST(TransactionRecords, FnvOfKnownBytes) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(TransactionRecords, ReadersAreStrictAndAcceptTheArrayForm) {
  struct Case {
    std::string name, text;
    // A fragment the message must contain, not the whole message.
    std::optional<std::string> error;  // nothing: accepted
  };
  // Both ids may be missing or null, unknown keys are ignored and lastStep takes any text. A
  // repeated key is refused rather than letting the last one win. The array form has no keys, so
  // position decides the field and an absent id still needs its null.
  const std::vector<Case> journals = {
      {"minimal",
       R"({"transactionId":"a","volume":"v","startedAtSecs":1,"snapshotted":[],"lastStep":"anything"})",
       std::nullopt},
      {"null ids and an unknown key",
       R"({"transactionId":"a","volume":"v","pairingId":null,"generationId":null,"startedAtSecs":1,"snapshotted":[],"lastStep":"x","extra":5})",
       std::nullopt},
      {"array form", R"(["a","v","p",null,1,["x"],"audio"])", std::nullopt},
      {"duplicate key",
       R"({"transactionId":"a","transactionId":"b","volume":"v","startedAtSecs":1,"snapshotted":[],"lastStep":"x"})",
       "duplicate field `transactionId`"},
      {"missing volume",
       R"({"transactionId":"a","startedAtSecs":1,"snapshotted":[],"lastStep":"x"})",
       "missing field `volume`"},
      {"negative seconds",
       R"({"transactionId":"a","volume":"v","startedAtSecs":-1,"snapshotted":[],"lastStep":"x"})",
       "startedAtSecs"},
      {"trailing text",
       R"({"transactionId":"a","volume":"v","startedAtSecs":1,"snapshotted":[],"lastStep":"x"} x)",
       "trailing"},
  };
  for (const auto& c : journals) {
    auto r = parse_journal(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      // Stops the test here on an unexpected success, since there is no error to read then.
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(*c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
  auto arr = parse_journal(R"(["a","v","p",null,1,["x"],"audio"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, (Ep2350Journal{"a", "v", "p", std::nullopt, 1, {"x"}, "audio"}));

  // An object entry and an array entry may stand in one list. The first leaves out
  // createdByTransaction, which reads as false, and puts storedAs last, so key order does not
  // matter. The second gives target, storedAs, the two flags, size and hash by position.
  auto m = parse_snapshot_manifest(
      R"({"transactionId":"t","volumePath":"p","volumeName":"n","entries":[{"target":"a.wav","originallyAbsent":false,"size":1,"hash":2,"storedAs":"0.bin"},["b.wav",null,true,true,0,0]]})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->volume_total_bytes);
  EXPECT_FALSE(m->entries[0].created_by_transaction);
  EXPECT_TRUE(m->entries[1].created_by_transaction);
  EXPECT_FALSE(parse_snapshot_manifest(
      R"({"transactionId":"t","volumePath":"p","volumeName":"n","entries":[{"target":"a","target":"b","originallyAbsent":true,"size":0,"hash":0}]})"));
  // volumeName may be empty, as in the round trip above, but it may not be missing.
  EXPECT_FALSE(parse_snapshot_manifest(R"({"transactionId":"t","volumePath":"p","entries":[]})"));
}

TEST(TransactionRecords, ReadingTheJournalsSkipsOtherNamesAndStopsAtADamagedOne) {
  TempDir t;
  fs::FaultFs fs;
  const auto root = t.path / "tx";
  // A folder that does not exist yet counts as no journals, not as a failure.
  auto none = read_all_journals(fs, root);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  const std::string good =
      R"({"transactionId":"a","volume":"v","startedAtSecs":1,"snapshotted":[],"lastStep":"x"})";
  spit(root / "a.json", good);
  // None of these texts would parse, so a successful read shows the files were passed over by
  // name. The .json ending is matched by case, and the folder "a" beside a.json is not mistaken
  // for a record.
  spit(root / "b.txt", "not json");
  spit(root / "c.JSON", "not json");
  spit(root / ".d.tmp", "not json");
  std::filesystem::create_directories(root / "a");
  auto listed = read_all_journals(fs, root);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 1u);
  // One unreadable journal fails the whole read even though a.json is still good, so a caller
  // cannot mistake a partial list for a complete one.
  spit(root / "e.json", "{");
  auto damaged = read_all_journals(fs, root);
  ASSERT_FALSE(damaged);
  // The parser's own reason stands between these two fixed parts and is left unchecked.
  EXPECT_TRUE(damaged.error().starts_with("An unfinished-change record (" +
                                          (root / "e.json").string() +
                                          ") is damaged and cannot be read: "))
      << damaged.error();
  EXPECT_TRUE(damaged.error().ends_with(
      ". A damaged record usually means a write was interrupted, so nothing will be written until "
      "it is resolved."));
}

}  // namespace
}  // namespace kestrin::ep2350
