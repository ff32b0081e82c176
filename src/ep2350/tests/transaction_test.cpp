/*
 * Drives the commit, restore, list and dismiss calls for changes to a mic's files against a
 * temporary folder that stands in for the mic, then compares whole folder trees byte for byte. A
 * commit first saves what it will touch under the transactions folder and keeps a journal beside
 * it while it runs; success removes the journal, while a failed step leaves it, and it then blocks
 * further commits to that device. A restore puts the saved copies back and a dismissal drops just
 * the journal. The later tests cover pruning of old snapshots, clearing of leftover staging files
 * and the JSON command bridge.
 */
#include "src/ep2350/transaction.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "platform/core/testing/test_app.h"
#include "src/ep2350/commands.h"
#include "src/ep2350/interrupted.h"
#include "src/ep2350/tests/support.h"
#include "src/ep2350/tests/transaction_sweep.h"
#include "src/ep2350/tests/wav_bytes.h"
#include "src/ep2350/transaction_records.h"

namespace kestrin::ep2350 {
namespace {

namespace sfs = std::filesystem;
using testing::config_naming;
using testing::Mics;
using testing::slurp;
using testing::spit;
using testing::wav;

// Every file under a folder, by relative path.
std::map<std::string, std::string> files_of(const sfs::path& root) {
  // The iterator does not follow folder links, and folders themselves are left out, so two equal
  // maps mean the same files with the same bytes but say nothing about empty folders.
  std::map<std::string, std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[sfs::relative(e.path(), root).string()] = slurp(e.path());
  return out;
}

// Members are built in the order they are declared: the mic folder and the transactions path both
// come out of m, so m has to stay first. The two samples hold text that is no WAV, which lets the
// tests show that files already on the mic are saved and put back without a format check.
struct TransactionTest : ::testing::Test {
  Mics m;
  sfs::path mic = m.mic("TINGDISK", "sdb", "EP2350-0042",
                        {{"config.json", config_naming({"1_.wav", "old.wav"})},
                         {"1_.wav", "RIFF-one"},
                         {"old.wav", "not a wav at all"}});
  // This is just a path; nothing creates the folder here, so a test can tell from its absence that
  // a refused request saved nothing.
  sfs::path tx = m.data / "ep2350-transactions";

  // The smallest request that is accepted. Tests add to it the one part they are about.
  Ep2350TransactionRequest request() {
    Ep2350TransactionRequest r;
    r.volume = mic.string();
    return r;
  }
  std::expected<TransactionReply, std::string> commit(const Ep2350TransactionRequest& r) {
    return commit_ep2350_transaction(m.env, m.data, r);
  }
  // The swap of a slot: the old sample leaves before the new one arrives.
  Ep2350TransactionRequest swap() {
    auto r = request();
    // The parts fit together so that no rule refuses them: the interim config no longer names
    // old.wav before it is removed, the final one names new.wav, and neither names gone.wav.
    // gone.wav is not on the mic unless a test puts it there.
    r.interim_config_text = config_naming({"1_.wav"});
    r.pre_deletions = {"old.wav"};
    r.audio = Ep2350AudioWrite{"new.wav", wav()};
    r.config_text = config_naming({"1_.wav", "new.wav"});
    r.deletions = {"gone.wav"};
    return r;
  }
};

TEST_F(TransactionTest, ASwapWritesInOrderKeepsASnapshotAndRemovesItsJournal) {
  spit(mic / "gone.wav", "bye");
  const auto before = files_of(mic);
  auto r = commit(swap());
  ASSERT_TRUE(r) << r.error();
  // The reply lists the files that existed and were copied, so new.wav is missing here although
  // the manifest has an entry for it.
  EXPECT_EQ(r->snapshotted, (std::vector<std::string>{"config.json", "old.wav", "gone.wav"}));
  EXPECT_EQ(files_of(mic), (std::map<std::string, std::string>{
                               {"config.json", config_naming({"1_.wav", "new.wav"})},
                               {"1_.wav", "RIFF-one"},
                               {"new.wav", wav()}}));
  EXPECT_FALSE(sfs::exists(tx / (r->transaction_id + ".json")));
  // A copy is named after its entry's place in the manifest: 0 is config.json, 1 new.wav, 2
  // old.wav and 3 gone.wav. A file that was absent keeps its number but gets no copy, which leaves
  // a gap at 1.bin.
  auto snap = files_of(tx / r->transaction_id);
  EXPECT_EQ(snap["0.bin"], before.at("config.json"));
  EXPECT_FALSE(snap.contains("1.bin"));  // new.wav did not exist
  EXPECT_EQ(snap["2.bin"], before.at("old.wav"));
  EXPECT_EQ(snap["3.bin"], "bye");
  auto manifest = read_manifest(*m.fs, tx, r->transaction_id);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->volume_name, "TINGDISK");
  EXPECT_EQ(manifest->volume_total_bytes, 1048576u);
  EXPECT_EQ(manifest->pairing_id, "usb-EP2350_0042");
  ASSERT_EQ(manifest->entries.size(), 4u);
  // An entry without a copy is what later tells a restore to remove the file instead of writing it
  // back. Its size and hash are 0, while gone.wav below has 3 bytes and the hash of "bye".
  EXPECT_EQ(manifest->entries[1], (Ep2350SnapshotEntry{"new.wav", std::nullopt, true, true, 0, 0}));
  EXPECT_EQ(manifest->entries[3],
            (Ep2350SnapshotEntry{"gone.wav", "3.bin", false, false, 3, fnv1a64("bye")}));
  EXPECT_TRUE(r->transaction_id.starts_with("17979cfe362a0000-4d2-")) << r->transaction_id;
  // The write keys went with the command.
  EXPECT_FALSE(m.env.keys->held(mic.string()));
  EXPECT_FALSE(m.env.keys->held("pairing:usb-EP2350_0042"));
}

// An empty change still goes through the whole transaction, so it leaves a snapshot folder with a
// manifest that has no entries.
TEST_F(TransactionTest, ARequestWithOnlyTheVolumeSnapshotsNothing) {
  auto r = commit(request());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->snapshotted.empty());
  auto manifest = read_manifest(*m.fs, tx, r->transaction_id);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->entries.empty());
  // Comparing the whole transactions folder also shows that neither a journal nor a temporary file
  // stayed behind.
  EXPECT_EQ(
      files_of(tx),
      (std::map<std::string, std::string>{{r->transaction_id + "/manifest.json",
                                           slurp(tx / r->transaction_id / "manifest.json")}}));
}

TEST_F(TransactionTest, RulesAndProtectedNamesRefuseBeforeAnythingIsWritten) {
  const auto before = files_of(mic);
  // Builds a fresh request for each row, so a change made for one case cannot leak into the next.
  // The change runs at once, which is why the rows may capture wav_bytes by reference.
  auto with = [&](auto change) {
    auto r = request();
    change(r);
    return r;
  };
  using R = Ep2350TransactionRequest;
  const std::string wav_bytes = wav();
  struct Case {
    std::string name;
    R request;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"boot file", with([&](R& r) {
         // The name is compared without its folder and without regard to case, so a CONFIG.JSON in
         // a subfolder is refused like the one at the top.
         r.audio = Ep2350AudioWrite{"folder/CONFIG.JSON", wav_bytes};
       }),
       "'folder/CONFIG.JSON' is the file the device boots from and cannot be written as a sample"},
      {"factory sample", with([&](R& r) { r.deletions = {"3_.wav"}; }),
       "'3_.wav' is a factory sample and is left alone"},
      {"staging name", with([&](R& r) { r.pre_deletions = {"kss02d45.tmp"}; }),
       "'kss02d45.tmp' is a staging name and cannot be a sample"},
      {"11-byte staging-like name", with([&](R& r) { r.deletions = {"ksstage.tmp"}; }),
       "'ksstage.tmp' is not a WAV and will not be touched"},
      {"not a WAV", with([&](R& r) { r.deletions = {"notes.txt"}; }),
       "'notes.txt' is not a WAV and will not be touched"},
      {"interim not JSON", with([&](R& r) { r.interim_config_text = "{"; }),
       "the interim config is not valid JSON: "},
      {"final not an object", with([&](R& r) { r.config_text = "[]"; }),
       "the final config must be a JSON object, not an array or a bare value"},
      {"rule 1", with([&](R& r) {
         // old.wav would be gone while the config on the device still names it; a stop at that
         // point would leave a config pointing at a missing file, and the final config comes too
         // late to prevent it.
         r.pre_deletions = {"old.wav"};
         r.config_text = "{}";
       }),
       "a file cannot be removed before the audio is written without an interim config to keep "
       "the device bootable"},
      {"rule 2", with([&](R& r) {
         // Case is ignored when names are matched, so Old.WAV hits old.wav. a.wav comes first but
         // is not referenced, and the message names the file that is.
         r.pre_deletions = {"a.wav", "Old.WAV"};
         r.interim_config_text = config_naming({"old.wav"});
       }),
       "the interim config still references 'Old.WAV', which this write is about to delete"},
      {"rule 3", with([&](R& r) {
         // Backslash and slash count as the same separator and case is ignored, so sub\A.wav and
         // sub/a.wav are one file. The message keeps the spelling of the request.
         r.deletions = {"sub\\A.wav"};
         r.config_text = config_naming({"sub/a.wav"});
       }),
       "the config being written still references 'sub\\A.wav', which this write deletes"},
      {"rule 4", with([&](R& r) { r.interim_config_text = "{}"; }),
       "an interim config was supplied with no final config, which would leave the slot "
       "unassigned"},
      {"rule 5", with([&](R& r) {
         // The reverse of the rules on deletions: a sample that is written along with a final
         // config must be named by that config.
         r.audio = Ep2350AudioWrite{"new.wav", wav_bytes};
         r.config_text = "{}";
       }),
       "the config being written does not reference 'new.wav', so the uploaded audio would be "
       "orphaned"},
      {"rule 7", with([&](R& r) { r.deletions = {"OLD.wav"}; }),
       "the config on the device still references 'OLD.wav', so deleting it would leave the slot "
       "pointing at nothing"},
  };
  // Just the start of each message is compared, because the invalid JSON case ends with the
  // parser's own text, which may differ between library releases.
  for (const auto& c : cases) {
    auto r = commit(c.request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.message)) << c.name << ": " << r.error();
  }
  // All cases ran against the same mic, so one comparison at the end covers them. The missing
  // transactions folder shows that the checks come before the snapshot as well as before the first
  // write to the mic.
  EXPECT_EQ(files_of(mic), before);
  EXPECT_FALSE(sfs::exists(tx));

  // Rule 6: an unreadable config proves nothing unused.
  spit(mic / "config.json", "{");
  auto r = request();
  // With a readable config this would be an ordinary rule 7 question. Here the config is a lone
  // brace, so it cannot be asked and the answer is a refusal.
  r.deletions = {"old.wav"};
  auto refused = commit(r);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().starts_with("the config on the device cannot be read (it is not "
                                  "valid JSON: "))
      << refused.error();
  // The parser's wording sits in the middle of this message, so its start and its end are checked
  // separately.
  EXPECT_TRUE(refused.error().ends_with(
      "), so these files cannot be proven unused and will not be deleted"));
  // Valid JSON that is not an object references nothing.
  spit(mic / "config.json", "[1,2]");
  // The same request now passes. A config that is not an object is refused when a request wants to
  // write it, but one already on the device does not block a deletion.
  ASSERT_TRUE(commit(r));
  EXPECT_FALSE(sfs::exists(mic / "old.wav"));
}

// Folding of case and separators is for comparing names only. The config's sub/a.wav counts as the
// reference that rule 5 wants, while the file is written under the capitals of the request.
TEST_F(TransactionTest, AudioNamedWithBackslashAndCapitalsMatchesTheConfig) {
  sfs::create_directories(mic / "Sub");
  auto r = request();
  r.audio = Ep2350AudioWrite{"Sub\\A.WAV", wav()};
  r.config_text = config_naming({"sub/a.wav"});
  auto done = commit(r);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(slurp(mic / "Sub" / "A.WAV"), wav());  // the plain folder is case-sensitive
}

// The paths look harmless as text, since sub/y.wav has no parent steps in it; the link has to be
// resolved to see where it leads. Both a write and a deletion through it are refused, with no
// journal left to block the mic and the outside folder unchanged.
TEST_F(TransactionTest, AFolderLinkOnTheMicLeadsNothingOffIt) {
  const auto outside = m.t.path / "outside";
  sfs::create_directories(outside);
  spit(outside / "x.wav", "keep me");
  sfs::create_directory_symlink(outside, mic / "sub");
  auto r = request();
  r.audio = Ep2350AudioWrite{"sub/y.wav", wav()};
  auto written = commit(r);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "'sub/y.wav' resolves outside the volume");
  r = request();
  r.deletions = {"sub/x.wav"};
  auto deleted = commit(r);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "'sub/x.wav' resolves outside the volume");
  EXPECT_TRUE(list_ep2350_interrupted(m.env, m.data)->empty());
  EXPECT_FALSE(sfs::exists(outside / "y.wav"));
  EXPECT_EQ(slurp(outside / "x.wav"), "keep me");
}

// The five characters are the id's hex digits read from the end, skipping dashes: ...15-4d2-0
// gives 0, 2, d, 4, 5. The end of the id is the part that differs between ids made close together.
// A short id is padded with zeros on the left, so a-1 becomes 1a and then 0001a, and the name
// stays eight characters plus .tmp.
TEST_F(TransactionTest, StagingNamesComeFromTheIdsTail) {
  EXPECT_EQ(temp_name("kss", "18493fba6c4acd15-4d2-0"), "kss02d45.tmp");
  EXPECT_EQ(temp_name("ksc", "18493fba6c4acd15-4d2-0"), "ksc02d45.tmp");
  EXPECT_EQ(temp_name("kss", "a-1"), "kss0001a.tmp");
  EXPECT_EQ(temp_name("kss", ""), "kss00000.tmp");
}

TEST_F(TransactionTest, AFailedStepLeavesAJournalThatBlocksTheDeviceUntilRestored) {
  const auto before = files_of(mic);
  auto r = swap();
  // The audio is checked after the interim config and the pre-deletion have been carried out, so
  // four channels stop the change halfway, with the mic already altered.
  r.audio->data = wav({.channels = 4});
  auto failed = commit(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error(),
      "'new.wav' failed its check: the device plays mono or stereo; this declares 4 channels");
  // The interim config and the pre-deletion stay; the audio's staging file went.
  EXPECT_EQ(slurp(mic / "config.json"), config_naming({"1_.wav"}));
  EXPECT_FALSE(sfs::exists(mic / "old.wav"));
  for (const auto& [name, bytes] : files_of(mic)) EXPECT_FALSE(name.ends_with(".tmp")) << name;

  auto listed = list_ep2350_interrupted(m.env, m.data);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const auto journal = listed->front();
  // The journal records the last step that finished, not the one that failed.
  EXPECT_EQ(journal.last_step, "pre-deletions");
  // gone.wav was never put on this mic and new.wav does not exist yet, so neither had anything to
  // copy.
  EXPECT_EQ(journal.snapshotted, (std::vector<std::string>{"config.json", "old.wav"}));

  // Even a request that changes nothing is refused: the journal blocks the device as such,
  // whatever the new change would touch.
  auto blocked = commit(request());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "An earlier change to this device did not finish (it stopped after the "
            "'pre-deletions' step).  Restore it or accept the device as it is before writing "
            "anything else.");

  // The expected order matters: old.wav comes back before config.json, so the config that names
  // the sample is not in place until the sample is.
  auto restored = restore_ep2350_snapshot(m.env, m.data, journal.transaction_id, mic.string());
  ASSERT_TRUE(restored) << restored.error();
  // old.wav is no WAV at all, yet it is what the mic held: it goes back as it was.
  EXPECT_EQ(*restored, (std::vector<std::string>{"old.wav", "config.json"}));
  EXPECT_EQ(files_of(mic), before);
  EXPECT_FALSE(m.env.keys->held(mic.string()));
  // This succeeds because the restore removed the journal.
  ASSERT_TRUE(commit(request()));
  // The snapshot stays, so the same restore can run again after its journal is gone.
  ASSERT_TRUE(restore_ep2350_snapshot(m.env, m.data, journal.transaction_id, mic.string()));
  // Restoring twice gives the same tree, so a caller may repeat a restore without knowing whether
  // the first one finished.
  EXPECT_EQ(files_of(mic), before);
}

TEST_F(TransactionTest, RestoreRemovesWhatTheTransactionCreated) {
  auto r = swap();
  // Without an interim config rule 1 would refuse a pre-deletion, so both are dropped together.
  // The final config then names old.wav too, as it stays on the mic.
  r.pre_deletions.clear();
  r.interim_config_text.reset();
  r.config_text = config_naming({"1_.wav", "old.wav", "new.wav"});
  const auto before = files_of(mic);
  // gone.wav is still in the deletions but is not on the mic, and the commit succeeds: deleting a
  // missing file is no error.
  auto done = commit(r);
  ASSERT_TRUE(done);
  // The order is the reverse of the case with a lost sample: the old config goes back first, and
  // new.wav is removed once no config names it.
  auto restored = restore_ep2350_snapshot(m.env, m.data, done->transaction_id, mic.string());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, (std::vector<std::string>{"config.json", "removed new.wav"}));
  EXPECT_EQ(files_of(mic), before);
}

TEST_F(TransactionTest, DismissalUnblocksAndRefusesNothing) {
  auto r = swap();
  // Five bytes cannot be a WAV, so the change stops at the audio step and leaves the journal this
  // test needs.
  r.audio->data = "short";
  ASSERT_FALSE(commit(r));
  auto listed = list_ep2350_interrupted(m.env, m.data);
  ASSERT_TRUE(listed && listed->size() == 1);
  // None of these can be the plain name of one entry in the transactions folder. Dismissing them
  // succeeds without doing anything, as for an unknown id, and restoring them reports that there
  // is no saved copy.
  for (const char* odd : {"", ".", "..", "../x", "a\\b"}) {
    EXPECT_TRUE(dismiss_ep2350_interrupted(m.env, m.data, odd)) << odd;
    auto restore = restore_ep2350_snapshot(m.env, m.data, odd, mic.string());
    ASSERT_FALSE(restore);
    EXPECT_EQ(restore.error(), "There is no saved copy for that change.");
  }
  EXPECT_TRUE(dismiss_ep2350_interrupted(m.env, m.data, "no-such-id"));
  EXPECT_TRUE(dismiss_ep2350_interrupted(m.env, m.data, listed->front().transaction_id));
  EXPECT_TRUE(list_ep2350_interrupted(m.env, m.data)->empty());
  // Dismissal gives up the journal but keeps the snapshot, so the old state can still be restored
  // afterwards.
  EXPECT_TRUE(sfs::exists(tx / listed->front().transaction_id / "manifest.json"));
  ASSERT_TRUE(commit(request()));
}

TEST_F(TransactionTest, RestoreRefusesASnapshotOfAnotherMicOrADamagedCopy) {
  auto done = commit(swap());
  ASSERT_TRUE(done);
  const std::string id = done->transaction_id;
  // A second mic with its own serial gets another pairing id, and that is what the snapshot is
  // compared against.
  auto other = m.mic("OTHER", "sdc", "EP2350-0099");
  auto elsewhere = restore_ep2350_snapshot(m.env, m.data, id, other.string());
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "That saved copy came from a different mic");

  // 2.bin is the copy of old.wav. Its bytes no longer agree with the size and hash in the
  // manifest, so it must not reach the mic.
  spit(tx / id / "2.bin", "tampered");
  auto damaged = restore_ep2350_snapshot(m.env, m.data, id, mic.string());
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(),
            "The saved copy of 'old.wav' is damaged, so it will not be written back");

  // Without a pairing id the manifest is matched by path, then by volume name, then by size. Each
  // step below mends one mismatch so that the next one shows.
  Ep2350Manifest unpaired{"x", "/elsewhere", "", std::nullopt, std::nullopt, std::nullopt, {}};
  const VolumeInfo live{"TINGDISK", 1048576};
  const DeviceKey key{"usb-EP2350_0042", "g"};
  EXPECT_EQ(check_snapshot_matches(unpaired, mic.string(), key, live).error(),
            "That saved copy came from '/elsewhere', not from this device");
  unpaired.volume_path = mic.string();
  unpaired.volume_name = "MIC";
  EXPECT_EQ(check_snapshot_matches(unpaired, mic.string(), key, live).error(),
            "That saved copy came from a volume named 'MIC', but this one is 'TINGDISK'");
  // An empty name counts as unknown and is skipped, which lets the check go on to the size: 2
  // bytes against 1048576.
  unpaired.volume_name = "";
  unpaired.volume_total_bytes = 2;
  EXPECT_EQ(check_snapshot_matches(unpaired, mic.string(), key, live).error(),
            "That saved copy came from a differently sized volume");
  // With a matching pairing id the different path no longer matters, since a mic may be mounted
  // elsewhere. The generation does: old-gen against g means the disk was formatted in between.
  Ep2350Manifest paired{"x", "/elsewhere", "", std::nullopt, "usb-EP2350_0042", "old-gen", {}};
  EXPECT_EQ(check_snapshot_matches(paired, mic.string(), key, live).error(),
            "That saved copy is from before the disk was reformatted, so there is nothing to put "
            "back. Dismiss it.");
  // A manifest that recorded no generation has nothing to compare, so the pairing id alone is
  // enough.
  paired.generation_id.reset();
  EXPECT_TRUE(check_snapshot_matches(paired, mic.string(), key, live));
}

TEST_F(TransactionTest, WriteKeysAreRefusedWhileHeldAndReleasedWhenTheWorkThrows) {
  {
    // The lock lives until the end of this block; the commits further down need it released.
    auto held = VolumeLock::acquire(m.env.keys, "pairing:usb-EP2350_0042");
    ASSERT_TRUE(held);
    auto r = commit(request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Another change is already being written to this device");
    // The refusal must not leave the path's own key held, or the mic would stay locked after the
    // other change ends.
    EXPECT_FALSE(m.env.keys->held(mic.string()));
  }
  m.env.ensure_no_unfinished_run = [](std::string_view) -> std::expected<void, std::string> {
    throw std::runtime_error("the run store broke");
  };
  // The exception reaches the caller unchanged, and both keys are free afterwards, so one broken
  // check does not lock the mic until a restart.
  EXPECT_THROW(commit(request()), std::runtime_error);
  EXPECT_FALSE(m.env.keys->held(mic.string()));
  EXPECT_FALSE(m.env.keys->held("pairing:usb-EP2350_0042"));
  m.env.ensure_no_unfinished_run =
      [](std::string_view pairing) -> std::expected<void, std::string> {
    // The check is asked by pairing id, not by path, and its error text becomes the answer of the
    // commit as it stands.
    EXPECT_EQ(pairing, "usb-EP2350_0042");
    return std::unexpected(
        std::string("An earlier change to this mic did not finish. Resume or dismiss it first."));
  };
  auto r = commit(request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "An earlier change to this mic did not finish. Resume or dismiss it first.");
  // An unset check is allowed and means that there is nothing to ask.
  m.env.ensure_no_unfinished_run = nullptr;
  EXPECT_TRUE(commit(request()));
}

TEST_F(TransactionTest, APowerCutAfterAFailedStepKeepsTheJournalAndARestorableSnapshot) {
  const auto before = files_of(mic);
  auto r = swap();
  r.audio->data = wav({.rate = 0});
  // Recording has to start before the commit, so that the simulated cut knows which writes were
  // not yet flushed.
  m.fs->record_for_power_loss();
  ASSERT_FALSE(commit(r));
  m.fs->lose_power();
  // Without a flush of the folders after the journal's rename and the snapshot's files, the cut
  // takes them away while the mic stays half-changed.
  auto listed = list_ep2350_interrupted(m.env, m.data);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  // This guards the test itself: had the cut also undone the changes on the mic, the restore below
  // would prove nothing.
  EXPECT_NE(files_of(mic), before);
  auto restored =
      restore_ep2350_snapshot(m.env, m.data, listed->front().transaction_id, mic.string());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(files_of(mic), before);
}

TEST_F(TransactionTest, ListingIsNewestFirstAndStable) {
  const auto root = tx;
  auto journal = [&](const std::string& id, std::uint64_t secs) {
    // A fatal assertion returns from the function it stands in, so a failure here ends this lambda
    // and not the test.
    ASSERT_TRUE(write_journal(*m.fs, root,
                              {id, "/v/" + id, std::nullopt, std::nullopt, secs, {}, "snapshot"}));
  };
  journal("a", 5);
  journal("b", 9);
  journal("c", 5);
  // The order in which a folder lists its entries depends on the file system, so the order
  // expected for the tie between a and c is read from it and not fixed.
  auto names = *m.fs->list_dir(root);
  std::vector<std::string> five;  // listing order of the two journals of second 5
  for (const auto& n : names)
    if (n == "a.json" || n == "c.json") five.push_back(n.substr(0, 1));
  auto listed = list_ep2350_interrupted(m.env, m.data);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].transaction_id, "b");
  EXPECT_EQ((*listed)[1].transaction_id, five[0]);
  EXPECT_EQ((*listed)[2].transaction_id, five[1]);
}

TEST_F(TransactionTest, StagingNamesOfTransactionsAreToldFromEveryOtherName) {
  // A match is kss or ksc, five hex digits and .tmp, in either case. Among the names that must
  // fail, kss0g123 has a g, kss012345 has six digits, ksstage is too short, and the last two have
  // the wrong ending or prefix.
  for (const char* name : {"kss02d45.tmp", "ksc00000.tmp", "KSCABCDE.TMP", "kssfffff.tmp"})
    EXPECT_TRUE(is_transaction_staging_name(name)) << name;
  // Kept configs, a run's staging names and samples that merely look alike are never strays.
  for (const char* name : {"kssold12.tmp", "kssold.tmp", "kscstage.tmp", "ksstage.tmp",
                           "kss0g123.tmp", "kss012345.tmp", "kss01234.wav", "ksx01234.tmp"})
    EXPECT_FALSE(is_transaction_staging_name(name)) << name;
}

// What a stopped write left staged on the mic goes when the next change starts, and only then:
// a refused request changes nothing.
TEST_F(TransactionTest, StaleStagingFilesGoWhenTheNextTransactionStarts) {
  // The first two names fit the staging pattern and have to go; the other three look similar but
  // must survive.
  for (const char* name :
       {"kss0a1b2.tmp", "KSC12345.TMP", "kssold12.tmp", "kscstage.tmp", "ksstage.tmp"})
    spit(mic / name, "left");
  // Cleaning covers the top folder of the mic and does not go into subfolders, so this one stays
  // although its name fits.
  spit(mic / "sub" / "kss0a1b2.tmp", "not at the top");
  const auto before = files_of(mic);
  auto refused = request();
  // A factory sample cannot be deleted, so this request is refused before any cleaning starts.
  refused.deletions = {"1_.wav"};
  ASSERT_FALSE(commit(refused));
  EXPECT_EQ(files_of(mic), before);

  ASSERT_TRUE(commit(request()));
  auto after = before;
  after.erase("kss0a1b2.tmp");
  after.erase("KSC12345.TMP");
  EXPECT_EQ(files_of(mic), after);
}

TEST_F(TransactionTest, ARestoreAndADismissalClearWhatTheStoppedWriteLeftStaged) {
  // Both rounds use the same mic. The second can start because the restore at the end of the first
  // put the files back and removed the journal.
  for (bool dismiss : {false, true}) {
    SCOPED_TRACE(dismiss ? "dismissal" : "restore");
    const auto before = files_of(mic);
    auto r = swap();
    r.audio->data = wav({.channels = 4});
    ASSERT_FALSE(commit(r));
    auto listed = list_ep2350_interrupted(m.env, m.data);
    ASSERT_TRUE(listed && listed->size() == 1);
    const std::string id = listed->front().transaction_id;
    // What writes cut off by a full or unplugged mic leave behind.
    spit(mic / "kss0a1b2.tmp", "half a sample");
    spit(mic / "kscfe01d.tmp", "{\"sam");
    // After a dismissal the mic is still half-changed, so just the staging names are checked here.
    // The restore that follows works from the snapshot, which dismissal keeps.
    if (dismiss) {
      ASSERT_TRUE(dismiss_ep2350_interrupted(m.env, m.data, id));
      for (const auto& [name, bytes] : files_of(mic))
        EXPECT_FALSE(is_transaction_staging_name(name)) << name;
    }
    ASSERT_TRUE(restore_ep2350_snapshot(m.env, m.data, id, mic.string()));
    // The two staging files were written after this tree was recorded, so equality also shows that
    // they are gone.
    EXPECT_EQ(files_of(mic), before);
  }
}

// Editors elsewhere put a byte-order mark before the JSON; the mic boots from it all the same.
TEST_F(TransactionTest, AConfigWithAByteOrderMarkIsReadAndPutBack) {
  const std::string bom_config = "\xEF\xBB\xBF" + config_naming({"1_.wav", "old.wav"});
  spit(mic / "config.json", bom_config);
  spit(mic / "spare.wav", "spare");
  // The live config is read: a deletion it does not reference is allowed, one it does is not.
  auto unused = request();
  unused.deletions = {"spare.wav"};
  ASSERT_TRUE(commit(unused));
  auto used = request();
  // Had the mark made the config unreadable, the first deletion would have failed and this message
  // would be the one about a config that cannot be read.
  used.deletions = {"old.wav"};
  EXPECT_EQ(commit(used).error(),
            "the config on the device still references 'old.wav', so deleting it would leave the "
            "slot pointing at nothing");
  // A change over it is put back byte for byte.
  const auto before = files_of(mic);
  auto replaced = request();
  replaced.config_text = config_naming({"1_.wav"});
  auto done = commit(replaced);
  ASSERT_TRUE(done) << done.error();
  auto restored = restore_ep2350_snapshot(m.env, m.data, done->transaction_id, mic.string());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(files_of(mic), before);
  // The tree comparison covers this already; the line states the point, that the mark comes back
  // too and the config is not written out anew.
  EXPECT_EQ(slurp(mic / "config.json"), bom_config);
}

// Snapshots go by age and count once their change settled; one a journal names stays.
TEST_F(TransactionTest, OldSnapshotsArePrunedButNeverOneAJournalNames) {
  const auto now = m.clock->wall();
  auto id_at = [&](std::chrono::hours ago, int n) {
    // The time goes into the id, and pruning can judge age by it. The number keeps ids apart when
    // the time is the same, as for the three old ones.
    return new_transaction_id(now - ago, 0x100 + n);
  };
  std::vector<std::string> young, old;
  // Ages run from 1 to 22 hours, youngest first, two more than the limit of 20 even before this
  // commit adds its own. The old ones are all 40 days back.
  for (int i = 0; i < 22; ++i) young.push_back(id_at(std::chrono::hours(i + 1), i));
  for (int i = 0; i < 3; ++i) old.push_back(id_at(std::chrono::hours(24 * 40), 50 + i));
  for (const auto& id : young) spit(tx / id / "manifest.json", "{}");
  for (const auto& id : old) spit(tx / id / "manifest.json", "{}");
  // A journal of another mic names the oldest, and a half-written one the next.
  spit(tx / (old[0] + ".json"),
       record_text(to_json(
           Ep2350Journal{old[0], "/elsewhere", "usb-other", std::nullopt, 1, {}, "snapshot"})));
  // A temporary journal does not protect its snapshot. Neither old[1] nor this file is in the
  // expected set, so both have to go, while the finished journal keeps old[0] beyond the limits.
  spit(tx / ("." + old[1] + ".tmp"), "{");
  spit(tx / "notes", "not a snapshot");

  // The journal of the other mic does not block this commit, because it names a different path and
  // pairing id.
  auto done = commit(request());
  ASSERT_TRUE(done) << done.error();
  std::set<std::string> left;
  for (const auto& e : sfs::directory_iterator(tx)) left.insert(e.path().filename().string());
  std::set<std::string> expected{done->transaction_id, old[0], old[0] + ".json", "notes"};
  // The newest 20 stay: this change's own and the 19 youngest before it.
  for (int i = 0; i < 19; ++i) expected.insert(young[i]);
  EXPECT_EQ(left, expected);
}

TEST(TransactionCommands, TheBridgeReadsTheRequestAndAnswersCompactJson) {
  Mics m;
  auto mic = m.mic();
  AppFolders folders = kestrin::testing::temp_folders();
  // Points the app at the same data folder the fixture uses, so that commands and direct calls
  // would see the same journals.
  folders.data = m.data;
  Builder b(AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"}, folders);
  CommandTable table;
  for (auto& c : commands(std::make_shared<Service>(m.env))) table.add(std::move(c));
  b.commands(std::move(table));
  kestrin::testing::TestApp app(std::move(b));

  auto missing = app.call("commit_ep2350_transaction", {{"request", Json::object()}});
  ASSERT_TRUE(missing.is_error());
  EXPECT_EQ(missing.value(),
            "invalid args `request` for command `commit_ep2350_transaction`: missing field "
            "`volume`");
  // A list may be left out but may not be null, whereas the optional config text and audio in the
  // next request may be null and then count as absent.
  auto null_list = app.call("commit_ep2350_transaction",
                            {{"request", {{"volume", mic.string()}, {"deletions", nullptr}}}});
  EXPECT_TRUE(null_list.is_error());

  Json request = {{"volume", mic.string()}, {"configText", nullptr}, {"audio", nullptr}};
  auto r = app.call("commit_ep2350_transaction", {{"request", request}});
  ASSERT_FALSE(r.is_error()) << r.value().dump();
  // The 17 characters fix both the order of the fields and the compact form, with no space after
  // the brace or the colon.
  EXPECT_EQ(r.value().dump().substr(0, 17), "{\"transactionId\":");
  EXPECT_EQ(r.value()["snapshotted"], Json::array());

  auto listed = app.call("list_ep2350_interrupted");
  ASSERT_FALSE(listed.is_error());
  EXPECT_EQ(listed.value(), Json::array());
  auto dismissed = app.call("dismiss_ep2350_interrupted", {{"transactionId", "x"}});
  // Dismissing an unknown id is no error here either; a call without a result answers null.
  EXPECT_EQ(dismissed.value(), nullptr);
  // The snapshot of an empty change is still a valid one to restore. It has no entries, so the
  // list of restored files is empty.
  auto restore = app.call("restore_ep2350_snapshot", {{"transactionId", r.value()["transactionId"]},
                                                      {"volume", mic.string()}});
  ASSERT_FALSE(restore.is_error()) << restore.value().dump();
  EXPECT_EQ(restore.value(), Json::array());
}

}  // namespace
}  // namespace kestrin::ep2350
