/*
 * Checks run records on disk and the commands that start, resume, put back and dismiss a run. The
 * record tests write JSON straight into the runs folder and read it back through unfinished_runs
 * or FileJournal, so they need no mic. The command tests work on a RunMic: a rename made to fail
 * part way leaves a real record, the fault is disarmed, and the next command is judged by the
 * mic's files, the records left and whether the key on the mic's path was let go. Both kinds share
 * the data folder layout, with one record per operation id in ep2350-runs.
 */
#include "src/ep2350/runs.h"

#include <gtest/gtest.h>

#include "src/ep2350/run_commands.h"
#include "src/ep2350/tests/run_sweep.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using namespace testing;

// Only the fields these tests vary are parameters. The start time sets the place in the listing,
// the pairing id decides which mic the record blocks, and the superseded ids name the records it
// hides.
RunRecord record(std::string id, std::uint64_t started, std::vector<std::string> supersedes = {},
                 std::string pairing = "usb-1") {
  RunRecord r;
  r.journal.operation_id = std::move(id);
  r.journal.kind = "write";
  r.journal.pairing_id = std::move(pairing);
  r.journal.started_at_secs = started;
  r.source = BackupRunSource{"rp-1-0"};
  r.supersedes = std::move(supersedes);
  return r;
}

// The runs path is built from the data folder, so m has to be declared before it. The folder
// itself does not exist until a test writes into it.
struct RunRecordsTest : ::testing::Test {
  Mics m;
  sfs::path runs = m.data / "ep2350-runs";

  void write(const RunRecord& r) {
    spit(runs / (r.journal.operation_id + ".json"), to_json(r).dump(2));
  }
  // A failed listing is reported as a test failure and then read as an empty list, so the loop
  // never touches a missing value.
  std::vector<std::string> listed() {
    auto all = unfinished_runs(*m.fs, m.data);
    EXPECT_TRUE(all) << all.error();
    std::vector<std::string> ids;
    for (const auto& r : all.value_or(std::vector<RunRecord>{}))
      ids.push_back(r.journal.operation_id);
    return ids;
  }
};

TEST_F(RunRecordsTest, TheListingReadsOnlyRecordsOldestFirstAndFillsDefaults) {
  EXPECT_TRUE(listed().empty());  // no folder yet
  // The later run is written first, so the expected order cannot come from the order of writing.
  write(record("op-b", 20));
  write(record("op-a", 10));
  // None of these four may be read as a record. Two of them hold a lone brace, which does not
  // parse, so opening either would fail the whole listing. The ending is matched by case: x.JSON
  // does not count.
  spit(runs / "notes.txt", "x");
  spit(runs / "op-1-0.tmp", "{");
  spit(runs / "x.JSON", "{");
  sfs::create_directories(runs / "kept");
  // A record without these two fields must still load, with defaults in their place, instead of
  // being refused as unreadable.
  Json bare = to_json(record("op-c", 30));
  bare.erase("thenBackupAsTestState");
  bare.erase("supersedes");
  spit(runs / "op-c.json", bare.dump());
  EXPECT_EQ(listed(), (std::vector<std::string>{"op-a", "op-b", "op-c"}));

  // The JSON is well formed but its source does not have the shape the reader accepts. One such
  // record fails the whole listing, and the error names its path, so a stopped run cannot drop out
  // of sight unnoticed.
  Json renamed = to_json(record("op-d", 40));
  renamed["source"] = Json{{"type", "backup"}, {"backupId", "rp"}};
  spit(runs / "op-d.json", renamed.dump());
  auto all = unfinished_runs(*m.fs, m.data);
  ASSERT_FALSE(all);
  EXPECT_TRUE(
      all.error().starts_with("A journal is unreadable (" + (runs / "op-d.json").string() + "): "))
      << all.error();
  // An unreadable record refuses every mic.
  EXPECT_EQ(ensure_no_unfinished_run(*m.fs, m.data, "usb-other").error(), all.error());
}

// The chain is op-a over op-b over op-c. Only op-a shows for usb-1, while op-other belongs to
// another mic and must outlast the clearing of the chain.
TEST_F(RunRecordsTest, ARecordHidesWhatItSupersedesAndItsEndRemovesThemTransitively) {
  write(record("op-c", 1));
  write(record("op-b", 2, {"op-c"}));
  write(record("op-a", 3, {"op-b"}));
  write(record("op-other", 4, {}, "usb-2"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"op-a", "op-other"}));
  EXPECT_EQ(ensure_no_unfinished_run(*m.fs, m.data, "usb-1").error(),
            "An earlier change to this mic did not finish. Resume or dismiss it first.");

  // The journal in memory also names an id that is a path out of the folder. Clearing must still
  // succeed and still follow op-b's own file to reach op-c.
  FileJournal a(*m.fs, record("op-a", 3, {"op-b", "../escape"}), runs / "op-a.json");
  ASSERT_TRUE(a.clear());
  // op-c, superseded only through op-b, must not show again once both are gone.
  EXPECT_EQ(listed(), (std::vector<std::string>{"op-other"}));
  EXPECT_FALSE(sfs::exists(runs / "op-c.json"));
  ASSERT_TRUE(a.clear()) << "records already gone are fine";
}

TEST_F(RunRecordsTest, SavingWritesThePrettyRecordAndKeptNotesBesideIt) {
  FileJournal j(*m.fs, record("op-1", 5), runs / "op-1.json");
  // Work on a copy of the journal: the step and the names set aside are changed there, and save
  // has to carry them to the file.
  ConvergeJournal saved = j.record().journal;
  saved.step = Step::kQuarantined;
  saved.moved_aside = {"kssold1.tmp", "kssold2.tmp"};
  ASSERT_TRUE(j.save(saved));
  ASSERT_TRUE(j.save_kept_note(saved));
  EXPECT_EQ(parse_run_record(slurp(runs / "op-1.json"))->journal, saved);
  EXPECT_NE(slurp(runs / "op-1.json").find("\n  \"journal\""), std::string::npos);
  // The kept note is compact and holds just the ids and the names set aside, unlike the indented
  // record.
  EXPECT_EQ(slurp(runs / "kept/op-1.json"),
            R"({"operationId":"op-1","pairingId":"usb-1","names":["kssold1.tmp","kssold2.tmp"]})");
  // A record path with no folder part has an empty parent, which is taken as the current folder.
  EXPECT_EQ(kept_path("op-2.json", "op-2"), sfs::path("./kept/op-2.json"));
  ASSERT_TRUE(j.cancel());
  EXPECT_FALSE(sfs::exists(runs / "op-1.json"));
}

// The snapshot is taken when the fixture is built, so r must come first and a test that edits the
// mic beforehand needs a snapshot of its own.
struct RunCommandsTest : ::testing::Test {
  RunMic r;
  Files before = mic_files(r.mic);
};

TEST_F(RunCommandsTest, AWriteStoppedPartWayIsListedAndPuttingItBackRestoresTheMic) {
  // The config's final rename fails: the mic is left without config.json.
  r.m.fs->fail_call(fs::FaultFs::Call::kRenameNoReplace, EIO, 1);
  auto failed = write_config(r.m.env, r.m.data, r.path, "{\"v\":2}", r.config_hash);
  ASSERT_FALSE(failed);
  // Lift the fault before going on, so that what follows is judged on a working file system.
  r.m.fs->disarm();
  EXPECT_FALSE(sfs::exists(r.mic / "config.json"));
  auto runs = r.unfinished();
  ASSERT_TRUE(runs) << runs.error();
  ASSERT_EQ(runs->size(), 1u);
  const RunRecord stopped = runs->front();
  EXPECT_EQ(stopped.journal.kind, "write");
  // The record already says kPlaced although config.json is missing, so this step alone does not
  // prove that the new config is on the mic.
  EXPECT_EQ(stopped.journal.step, Step::kPlaced);
  // The refusal speaks of the earlier run, not of the expected hash: an unfinished run blocks a
  // new write first.
  EXPECT_EQ(write_config(r.m.env, r.m.data, r.path, "{\"v\":3}", "absent").error(),
            "An earlier change to this mic did not finish. Resume or dismiss it first.");

  auto put_back = restore_unfinished_run(r.m.env, r.m.data, r.path, stopped.journal.operation_id);
  ASSERT_TRUE(put_back) << put_back.error();
  ASSERT_TRUE(put_back->outcome.has_value());
  EXPECT_EQ(mic_files(r.mic), before);
  EXPECT_TRUE(r.unfinished()->empty());
  // Look in the folder itself, because the listing hides superseded records and would not show one
  // left behind. Kept notes sit one level down and are not visited.
  for (const auto& e : sfs::directory_iterator(r.m.data / "ep2350-runs"))
    EXPECT_NE(e.path().extension(), ".json") << e.path();
  EXPECT_FALSE(r.m.env.keys->held(r.path));
}

TEST_F(RunCommandsTest, AStoppedWriteResumesToItsTarget) {
  r.m.fs->fail_call(fs::FaultFs::Call::kRenameNoReplace, EIO, 1);
  ASSERT_FALSE(write_config(r.m.env, r.m.data, r.path, "{\"v\":2}", r.config_hash));
  r.m.fs->disarm();
  const RunRecord stopped = r.unfinished()->front();
  // No mic is at this path, yet the answer is about the unknown id.
  EXPECT_EQ(restore_unfinished_run(r.m.env, r.m.data, "/elsewhere", "op-unknown").error(),
            "That change is not waiting to be put back");
  auto resumed = resume_run(r.m.env, r.m.data, r.path, stopped.journal.operation_id);
  ASSERT_TRUE(resumed) << resumed.error();
  ASSERT_TRUE(resumed->outcome.has_value());
  EXPECT_EQ(resumed->outcome->final_digest, stopped.journal.target_digest);
  EXPECT_EQ(slurp(r.mic / "config.json"), "{\"v\":2}");
  EXPECT_TRUE(r.unfinished()->empty());
}

// Each refusal must leave the stopped run in place, so that it can still be put back or dismissed
// afterwards.
TEST_F(RunCommandsTest, AStoppedWriteDoesNotResumeOnAMicThatChangedOrAnotherMic) {
  r.m.fs->fail_call(fs::FaultFs::Call::kRenameNoReplace, EIO, 1);
  ASSERT_FALSE(write_config(r.m.env, r.m.data, r.path, "{\"v\":2}", r.config_hash));
  r.m.fs->disarm();
  const std::string id = r.unfinished()->front().journal.operation_id;
  auto other = r.m.mic("OTHER", "sdc", "EP2350-0099");
  EXPECT_EQ(resume_run(r.m.env, r.m.data, other.string(), id).error(),
            "A different mic is connected. Connect the one this change was for.");
  EXPECT_EQ(resume_run(r.m.env, r.m.data, r.path, "op-none").error(),
            "That change is not waiting to be resumed");
  // The added sample has nothing to do with the config being written. It still stops the resume,
  // because the rest of the mic counts too.
  spit(r.mic / "added.wav", "new sample");
  EXPECT_EQ(resume_run(r.m.env, r.m.data, r.path, id).error(),
            "The mic changed since this write started, so I did not resume it. What is on the mic "
            "has been kept.");
  EXPECT_EQ(r.unfinished()->size(), 1u);
  EXPECT_FALSE(r.m.env.keys->held(r.path));
}

// The mic's config stays set aside until the new one is in place, so both must fit at once: a
// write with room for the new config alone is refused before anything changes, not left stopped
// with the mic holding no config.json.
TEST_F(RunCommandsTest, AWriteWithoutRoomForTheOldConfigBesideTheNewIsRefusedUpFront) {
  // This config is 5014 bytes, three clusters of 2048, while the new one takes one. The finished
  // mic would need less room than before, yet the write is refused, since both configs must fit
  // side by side.
  const std::string old_config = Json{{"presets", std::string(5000, 'p')}}.dump();
  spit(r.mic / "config.json", old_config);
  r.m.small_volume(r.mic, 524'288);
  // With 0 free not even the new config fits. With 2048 it fits, but the spare cluster is missing.
  for (std::uint64_t free : {0, 2048}) {
    SCOPED_TRACE(free);
    r.m.fill_to(r.mic, free);
    const Files full = mic_files(r.mic);
    auto refused = write_config(r.m.env, r.m.data, r.path, "{\"v\":2}", sha256_hex(old_config));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("The target needs ")) << refused.error();
    EXPECT_TRUE(refused.error().ends_with(", so it cannot fit. Nothing was changed."));
    EXPECT_EQ(mic_files(r.mic), full);
    EXPECT_TRUE(r.unfinished()->empty());
  }
  // One cluster for the new config beside the old, and the one spare every run keeps.
  r.m.fill_to(r.mic, 2 * 2048);
  auto written = write_config(r.m.env, r.m.data, r.path, "{\"v\":2}", sha256_hex(old_config));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(slurp(r.mic / "config.json"), "{\"v\":2}");
}

TEST_F(RunCommandsTest, AWriteFromAStaleConfigIsRefusedBeforeAnythingIsTaken) {
  EXPECT_EQ(write_config(r.m.env, r.m.data, r.path, "{}", "absent").error(),
            "The mic changed since you opened this, so nothing was written.");
  // No backup folder means the stale hash was caught before a recovery point was taken.
  EXPECT_FALSE(sfs::exists(r.m.data / "ep2350-backups"));
  EXPECT_FALSE(r.m.env.keys->held(r.path));
  auto ok = write_config(r.m.env, r.m.data, r.path, "{}", r.config_hash);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->recovery_point_id);
  EXPECT_FALSE(ok->test_state_id);
  // With no exceptions the field is an empty array, not null or left out.
  EXPECT_EQ(to_json(*ok)["outcome"]["finished"]["exceptions"], Json::array());
}

TEST_F(RunCommandsTest, TheTestStateDropsTheConfigAndTopSamplesAndIsTheOnlyTestState) {
  // The upper-case ending must be treated like .wav. Of the top-level samples, 2.wav and 3.WAV go
  // while 1_.wav stays, and the samples folder is untouched.
  spit(r.mic / "3.WAV", "three");
  auto first = set_test_state(r.m.env, r.m.data, r.path);
  ASSERT_TRUE(first) << first.error();
  // The second run starts from a mic already in the test state. It must still succeed, and its
  // backup must be the one test state left in the store.
  auto second = set_test_state(r.m.env, r.m.data, r.path);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(second->test_state_id);
  EXPECT_EQ(mic_files(r.mic), (Files{{"1_.wav", "factory one"},
                                     {"samples/deep/snare.wav", "snare"},
                                     {"samples/kick.wav", "kick"}}));
  auto folder = backup_store(r.m.data);
  BackupStore store(*r.m.fs, *folder, *r.m.clock);
  std::vector<std::string> test_states;
  auto listed = store.list(r.pairing());
  ASSERT_TRUE(listed) << listed.error();
  for (const auto& b : *listed)
    if (b.kind == BackupKind::kTestState) test_states.push_back(b.id);
  EXPECT_EQ(test_states, std::vector<std::string>{*second->test_state_id});
}

TEST_F(RunCommandsTest, DismissingPinsTheRecoveryPointsAndRemovesTheRecords) {
  r.m.fs->fail_call(fs::FaultFs::Call::kRenameNoReplace, EIO, 1);
  ASSERT_FALSE(write_config(r.m.env, r.m.data, r.path, "{\"v\":2}", r.config_hash));
  r.m.fs->disarm();
  // Copy the record before dismissing it: its recovery point id is needed below, when the file is
  // gone.
  const RunRecord stopped = r.unfinished()->front();
  EXPECT_EQ(dismiss_run(r.m.env, r.m.data, "../x").error(), "Not a valid operation id");
  // A well-formed id with no record is not an error, whereas an id shaped like a path is refused.
  ASSERT_TRUE(dismiss_run(r.m.env, r.m.data, "op-none"));
  ASSERT_TRUE(dismiss_run(r.m.env, r.m.data, stopped.journal.operation_id));
  EXPECT_TRUE(r.unfinished()->empty());
  auto folder = backup_store(r.m.data);
  BackupStore store(*r.m.fs, *folder, *r.m.clock);
  EXPECT_TRUE(store.load(r.pairing(), *stopped.journal.recovery_point_id)->pinned);

  // A dismissed record takes with it the runs it hides, also those hidden through another.
  const sfs::path runs = r.m.data / "ep2350-runs";
  for (const auto& rec :
       {record("op-c", 1), record("op-b", 2, {"op-c"}), record("op-a", 3, {"op-b", "../x"})})
    spit(runs / (rec.journal.operation_id + ".json"), to_json(rec).dump());
  // From the runs folder, "../x" plus .json leads exactly here. If superseded ids were followed as
  // paths, dismissing op-a would delete this file.
  spit(r.m.data / "x.json", "outside");
  ASSERT_TRUE(dismiss_run(r.m.env, r.m.data, "op-a"));
  EXPECT_TRUE(r.unfinished()->empty());
  EXPECT_FALSE(sfs::exists(runs / "op-c.json"));
  EXPECT_TRUE(sfs::exists(r.m.data / "x.json"));
}

}  // namespace
}  // namespace kestrin::ep2350
