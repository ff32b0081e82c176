/*
 * Tests what opening a library does with operations that an earlier run left unfinished in its
 * journal. The tests close the library, write by hand the journal record and the files such a stop
 * would leave, then reopen and look at the operation's state, the reports and the disk. That order
 * matters, because recovery runs at open. A local operation is finished if its decisive record
 * shows that the change took hold, and is otherwise rolled back; a device operation stopped while
 * writing or verifying waits for the application.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace kestrin::library {
namespace {

using namespace testing;

// Fixed ids let the tests spell out journal, record and staging paths before the library is open.
// They have the form of a UUID because a record id of another form is refused.
constexpr const char* kOp = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* kAsset = "bbbbbbbb-2222-4222-8222-222222222222";
constexpr const char* kEntry = "cccccccc-3333-4333-8333-333333333333";

// The history begins with planned and gets a second step only for another state, so a planned
// operation has one step, not the same one twice. The states between are left out.
Op op_in(OpKind kind, OpState state, std::uint64_t at = 1000) {
  Op op;
  op.id = kOp;
  op.kind = kind;
  op.state = state;
  op.detail = nullptr;
  op.history = {{OpState::kPlanned, at}};
  if (state != OpState::kPlanned) op.history.push_back({state, at});
  op.created_at = op.updated_at = at;
  return op;
}

// Writes past the library, straight into its journal folder. Call it while the library is closed,
// so that the next open finds the record.
void write_op(const LibraryFixture& f, const Op& op) {
  spit(f.root() / "journal" / (op.id + ".json"), file_form(op));
}

// Takes hash and size from content but stores neither the record nor the bytes. The asset verifies
// only if the test also puts an object with that content in the store.
AssetManifest asset_with(const std::string& id, std::string_view content, const std::string& name) {
  AssetManifest a;
  a.id = id;
  a.kind = "sample";
  a.name = name;
  a.members = {{"a.wav", sha256_text(content), content.size(), ""}};
  a.provenance.app_id = "t";
  return a;
}

// The body passed in (an asset, a device capture or an app item) settles which type of entry is
// written.
RecycleEntry entry_with(const std::string& id, RecycleBody body) {
  RecycleEntry e;
  e.id = id;
  e.kind = "sample";
  e.name = "E";
  e.body = std::move(body);
  return e;
}

TEST(Recovery, DeviceOperationsByTheStateTheyStoppedIn) {
  struct Case {
    OpState found;
    OpState to;
  };
  // The split is at the start of writing: an operation that stopped before it is just interrupted,
  // while from then on the device may already be changed, so the operation is held for the
  // application.
  const Case cases[] = {{OpState::kPlanned, OpState::kInterrupted},
                        {OpState::kRecoveryVerified, OpState::kInterrupted},
                        {OpState::kWriting, OpState::kRecoveryRequired},
                        {OpState::kVerifying, OpState::kRecoveryRequired}};
  for (const auto& c : cases) {
    LibraryFixture f;
    f.close();
    write_op(f, op_in(OpKind::kDeviceSend, c.found));
    f.reopen();
    const auto& rep = f.lib->open_report();
    ASSERT_EQ(rep.recovered.size(), 1u);
    EXPECT_EQ(rep.recovered[0], (RecoveredOp{kOp, OpKind::kDeviceSend, c.found, c.to}));
    Op op = must(f.lib->op(kOp));
    EXPECT_EQ(op.state, c.to);
    EXPECT_EQ(op.error,
              "stopped in " + std::string(message_name(c.found)) + " and recovered at open");
    // Each case is reported as recovered, but only those that still wait are also listed under
    // recovery_required.
    EXPECT_EQ(rep.recovery_required, c.to == OpState::kRecoveryRequired
                                         ? std::vector<std::string>{kOp}
                                         : std::vector<std::string>{});
  }
  // One already waiting for the application is left exactly as it is.
  LibraryFixture f;
  f.close();
  Op waiting = op_in(OpKind::kDeviceDelete, OpState::kRecoveryRequired);
  waiting.error = "the device went away";
  write_op(f, waiting);
  const std::string before = slurp(f.root() / "journal" / (std::string(kOp) + ".json"));
  f.reopen();
  EXPECT_TRUE(f.lib->open_report().recovered.empty());
  EXPECT_EQ(f.lib->open_report().recovery_required, std::vector<std::string>{kOp});
  // Comparing the bytes also rules out a rewrite that changes nothing but the update time or the
  // history.
  EXPECT_EQ(slurp(f.root() / "journal" / (std::string(kOp) + ".json")), before);
}

TEST(Recovery, ImportGoesForwardOnlyWithItsRecordAndItsObjects) {
  LibraryFixture f;
  f.import_bytes("Seed", "content");  // puts the object in the store
  f.close();
  Op op = op_in(OpKind::kImport, OpState::kVerifying);
  op.asset_id = kAsset;
  op.error = "an old text";
  write_op(f, op);
  spit(f.root() / "assets" / (std::string(kAsset) + ".json"),
       file_form(asset_with(kAsset, "content", "Stopped")));
  spit(f.root() / "staging" / kOp / "0", "leftover");
  f.reopen();
  EXPECT_EQ(must(f.lib->op(kOp)).state, OpState::kCommitted);
  EXPECT_FALSE(must(f.lib->op(kOp)).error);  // a committed recovery clears the old text
  // The journal record was written without objects, so recovery must have filled the list from the
  // asset's members.
  EXPECT_EQ(must(f.lib->op(kOp)).objects, std::vector<std::string>{sha256_text("content")});
  EXPECT_TRUE(f.lib->get_asset(kAsset));
  EXPECT_FALSE(sfs::exists(f.root() / "staging" / kOp));
}

TEST(Recovery, MissingContentWaitsInRecoveryRequiredUntilItIsBack) {
  LibraryFixture f;
  f.close();
  Op op = op_in(OpKind::kImport, OpState::kWriting);
  op.asset_id = kAsset;
  write_op(f, op);
  spit(f.root() / "assets" / (std::string(kAsset) + ".json"),
       file_form(asset_with(kAsset, "lost", "Stopped")));
  // The staged copy has the right bytes, but the asset's object is not in the store. The copy has
  // to survive the open while the operation waits.
  spit(f.root() / "staging" / kOp / "0", "lost");
  f.reopen();
  Op parked = must(f.lib->op(kOp));
  EXPECT_EQ(parked.state, OpState::kRecoveryRequired);
  EXPECT_EQ(parked.error,
            "members that don't verify: a.wav: not found: object " + sha256_text("lost"));
  EXPECT_TRUE(sfs::exists(f.root() / "staging" / kOp / "0"));
  EXPECT_EQ(f.lib->status().recovery_required, std::vector<std::string>{kOp});
  EXPECT_TRUE(f.lib->get_asset(kAsset));  // held, and kept from collection
  // A waiting operation still owns its staging folder, so collection must not take it for a
  // leftover.
  EXPECT_EQ(must(f.lib->gc()).staging_removed, 0u);
  // Decided afresh at every open: once the object is back it is committed.
  f.close();
  spit(f.object_file("lost"), "lost");
  f.reopen();
  EXPECT_EQ(must(f.lib->op(kOp)).state, OpState::kCommitted);
  EXPECT_FALSE(sfs::exists(f.root() / "staging" / kOp));
}

TEST(Recovery, EachLocalKindByItsDecisiveRecord) {
  // decisive_present tells whether the deciding record exists at the stop: the asset for import
  // and restore, the entry for the other kinds.
  struct Case {
    const char* what;
    OpKind kind;
    bool decisive_present;
    OpState to;
    bool asset_after;
    bool entry_after;
  };
  // For an app restore the sense is reversed: a missing entry proves that the restore was done, so
  // false leads to committed. In "delete with its entry" both files exist at the stop, and going
  // forward means removing the asset that is still there.
  const Case cases[] = {
      {"import without its asset", OpKind::kImport, false, OpState::kInterrupted, false, false},
      {"delete with its entry", OpKind::kDeleteToBin, true, OpState::kCommitted, false, true},
      {"delete without its entry", OpKind::kDeleteToBin, false, OpState::kInterrupted, true, false},
      {"restore with its asset", OpKind::kRestoreFromBin, true, OpState::kCommitted, true, false},
      {"restore without its asset", OpKind::kRestoreFromBin, false, OpState::kInterrupted, false,
       true},
      {"app restore, entry gone", OpKind::kAppRestore, false, OpState::kCommitted, false, false},
      {"app restore, entry there", OpKind::kAppRestore, true, OpState::kInterrupted, false, true},
      {"capture with its entry", OpKind::kCapture, true, OpState::kCommitted, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryFixture f;
    // Puts the content in the store, so the outcome depends on the records alone and not on a
    // missing object.
    f.import_bytes("Seed", "content");
    f.close();
    Op op = op_in(c.kind, OpState::kWriting);
    op.asset_id = kAsset;
    op.entry_id = kEntry;
    write_op(f, op);
    const auto asset_file = f.root() / "assets" / (std::string(kAsset) + ".json");
    const auto entry_file = f.root() / "recycle" / (std::string(kEntry) + ".json");
    const AssetManifest a = asset_with(kAsset, "content", "A");
    const RecycleEntry e =
        c.kind == OpKind::kCapture
            ? entry_with(kEntry, DeviceCapture{"unassigned", {}, a.members, nullptr, {}})
            : entry_with(kEntry, a);
    const bool asset_decides = c.kind == OpKind::kImport || c.kind == OpKind::kRestoreFromBin;
    // The side that is not decisive is in the state the flow started from.
    if (asset_decides ? c.decisive_present : c.kind == OpKind::kDeleteToBin)
      spit(asset_file, file_form(a));
    // A restore starts with its entry in the bin, so the entry is written whether or not the asset
    // is there; an import has none. With both files present, "restore with its asset" must end
    // with the entry removed. For the other kinds the flag itself decides.
    if (asset_decides ? c.kind == OpKind::kRestoreFromBin : c.decisive_present)
      spit(entry_file, file_form(e));
    f.reopen();
    EXPECT_EQ(must(f.lib->op(kOp)).state, c.to);
    EXPECT_EQ(static_cast<bool>(f.lib->get_asset(kAsset)), c.asset_after);
    // Looks at the disk as well as the open library, since a file left behind would bring the
    // asset back at the next open.
    EXPECT_EQ(sfs::exists(asset_file), c.asset_after);
    EXPECT_EQ(static_cast<bool>(f.lib->entry(kEntry)), c.entry_after);
  }
}

TEST(Recovery, BinDeleteAlwaysCompletes) {
  LibraryFixture f;
  f.close();
  spit(f.object_file("only here"), "only here");
  spit(f.root() / "recycle" / (std::string(kEntry) + ".json"),
       file_form(entry_with(
           kEntry, AppItem{{"s", "r"}, {{"x", sha256_text("only here"), 9, ""}}, nullptr, {}})));
  Op op = op_in(OpKind::kBinDelete, OpState::kWriting);
  // The second id has no entry file, as after a delete that stopped halfway. Recovery has to take
  // an entry that is already gone as done and carry on with the rest.
  op.detail = {{"entryIds", {kEntry, "dddddddd-4444-4444-8444-444444444444"}},
               {"objects", {sha256_text("only here")}}};
  write_op(f, op);
  f.reopen();
  EXPECT_EQ(must(f.lib->op(kOp)).state, OpState::kCommitted);
  EXPECT_FALSE(f.lib->entry(kEntry));
  // The removed entry was the only record naming this object, so the object goes too.
  EXPECT_FALSE(sfs::exists(f.object_file("only here")));
}

// A moving operation rolled back: every moved file goes back, never over a newer file.
struct MovedBack : LibraryFixture {
  sfs::path source;
  MoveRecord move;
  MovedBack() {
    source = file("take.wav", "original take");
    // Index 0 is also the name of the staged file. The hash and the 13 bytes describe the take as
    // it was recorded, which lets recovery tell whether the staged copy is still that content.
    move = MoveRecord{0, source.string(), sha256_text("original take"), 13};
  }
  // Sets up a stop just after the move: the journal names it, the source path is free and the file
  // is only in staging. No recycle entry is written, so recovery has to roll back. The library
  // stays closed on return, which lets a test change the files before it reopens.
  void stop_with_staged_copy() {
    close();
    Op op = op_in(OpKind::kBinAppItem, OpState::kWriting);
    op.entry_id = kEntry;
    op.moves = {move};
    op.objects = {move.hash};
    write_op(*this, op);
    sfs::create_directories(root() / "staging" / kOp);
    sfs::rename(source, root() / "staging" / kOp / "0");  // the flow had moved it in
  }
};

TEST(Recovery, AMovedFileReturnsToItsPlace) {
  MovedBack f;
  f.stop_with_staged_copy();
  f.reopen();
  EXPECT_EQ(slurp(f.source), "original take");
  Op op = must(f.lib->op(kOp));
  EXPECT_EQ(op.state, OpState::kInterrupted);
  // The staging folder may go only because the file is back in its place; until then it held the
  // sole copy.
  EXPECT_FALSE(sfs::exists(f.root() / "staging" / kOp));
}

TEST(Recovery, AMovedFileNeverReplacesANewerOne) {
  MovedBack f;
  f.stop_with_staged_copy();
  // Both the source path and the first name beside it are taken, so the returned file has to move
  // on to "take (restored 2).wav" and leave the other two as they are.
  spit(f.source, "a newer take");
  spit(f.outside() / "take (restored).wav", "something else");
  f.reopen();
  EXPECT_EQ(slurp(f.source), "a newer take");
  EXPECT_EQ(slurp(f.outside() / "take (restored).wav"), "something else");
  EXPECT_EQ(slurp(f.outside() / "take (restored 2).wav"), "original take");
  // Returned once only: a later recovery finds it there.
  EXPECT_EQ(names_in(f.outside()).size(), 3u);
}

TEST(Recovery, AFileReturnedFromTheStoreIsACopyNotALink) {
  MovedBack f;
  f.stop_with_staged_copy();
  // Published already: the staged copy is a hard link of the object.
  const auto staged = f.root() / "staging" / kOp / "0";
  sfs::create_directories(f.object_file("original take").parent_path());
  // Staged file and object are now one file under two names. Renaming the staged one back would
  // let a later edit of the user's file change the stored object, which would then no longer match
  // its hash.
  sfs::create_hard_link(staged, f.object_file("original take"));
  f.reopen();
  EXPECT_EQ(slurp(f.source), "original take");
  struct stat a, b;
  ASSERT_EQ(::stat(f.source.c_str(), &a), 0);
  ASSERT_EQ(::stat(f.object_file("original take").c_str(), &b), 0);
  // The same inode number would mean that the user's file and the object are still one file.
  EXPECT_NE(a.st_ino, b.st_ino);
}

TEST(Recovery, ACutShortStagedCopyIsNotPutBackWhenTheObjectIsThere) {
  MovedBack f;
  f.stop_with_staged_copy();
  // "origin" is only the first 6 of the 13 recorded bytes, so it fails the hash; the whole take
  // can come from the store alone.
  spit(f.root() / "staging" / kOp / "0", "origin");  // cut short
  spit(f.object_file("original take"), "original take");
  f.reopen();
  EXPECT_EQ(slurp(f.source), "original take");
  // Even a short copy is never deleted: it is kept beside.
  EXPECT_EQ(slurp(f.outside() / "take (restored).wav"), "origin");
  EXPECT_EQ(must(f.lib->op(kOp)).state, OpState::kInterrupted);
}

// The user changed the file between its hash and its move (one volume: the staged copy is the
// user's own file): it comes back beside the source, never replaced by the older stored copy.
TEST(Recovery, AStagedCopyThatFailsItsHashIsKeptNotDeleted) {
  // The edited take goes beside the source in both rounds, even when its old place is free.
  for (bool source_taken : {false, true}) {
    SCOPED_TRACE(source_taken ? "source taken" : "source free");
    MovedBack f;
    f.stop_with_staged_copy();
    // Longer than the recorded content, so this is not a copy cut short as in the test before. It
    // may be the only copy of the user's edit, and the older object must not take its place at the
    // source path.
    spit(f.root() / "staging" / kOp / "0", "original take, edited since");
    spit(f.object_file("original take"), "original take");
    if (source_taken) spit(f.source, "something new");
    f.reopen();
    EXPECT_EQ(slurp(f.outside() / "take (restored).wav"), "original take, edited since");
    if (source_taken) {
      EXPECT_EQ(slurp(f.source), "something new");
    } else {
      EXPECT_FALSE(sfs::exists(f.source));  // the recorded content is not what the user had
    }
    // With the source taken there are two files, the new one and the edited take; otherwise the
    // edited take is alone.
    EXPECT_EQ(names_in(f.outside()).size(), source_taken ? 2u : 1u);
    EXPECT_EQ(must(f.lib->op(kOp)).state, OpState::kInterrupted);
    // A second recovery (reopening) changes nothing.
    f.reopen();
    EXPECT_EQ(names_in(f.outside()).size(), source_taken ? 2u : 1u);
  }
}

TEST(Recovery, ALegacyImportWithItsEntryIsCommittedAndItsUnchangedSourcesRemoved) {
  LibraryFixture f;
  const auto kept = f.file("kept.wav", "kept");
  const auto edited = f.file("edited.wav", "edited");
  f.close();
  // With both objects stored and the entry written, the import has all it needs to go forward;
  // what remains is to clear away the old source files.
  spit(f.object_file("kept"), "kept");
  spit(f.object_file("edited"), "edited");
  RecycleEntry e = entry_with(
      kEntry, AppItem{{"s", "r"},
                      {{"k", sha256_text("kept"), 4, ""}, {"e", sha256_text("edited"), 6, ""}},
                      nullptr,
                      {}});
  // The key marks the entry as coming from an older bin, and recovery is expected to leave one
  // marker that points to this entry.
  e.legacy_key = "legacy-7";
  spit(f.root() / "recycle" / (std::string(kEntry) + ".json"), file_form(e));
  Op op = op_in(OpKind::kLegacyImport, OpState::kVerifying);
  op.entry_id = kEntry;
  // The moves hold each source's path with the hash and size it had when recorded, so recovery can
  // compare a file before removing it.
  op.moves = {{0, kept, sha256_text("kept"), 4}, {1, edited, sha256_text("edited"), 6}};
  write_op(f, op);
  // Changed after its hash went into the journal. The store holds only "edited", so removing this
  // file would lose the newer content.
  spit(edited, "edited since");
  f.reopen();
  Op done = must(f.lib->op(kOp));
  EXPECT_EQ(done.state, OpState::kCommitted);
  // Committed and yet with an error text: a source left in place is reported there and does not
  // make the import fail.
  EXPECT_EQ(done.error, "left in place: " + edited + ": changed since it was binned");
  EXPECT_FALSE(sfs::exists(kept));
  EXPECT_EQ(slurp(edited), "edited since");
  ASSERT_EQ(f.lib->markers().size(), 1u);
  EXPECT_EQ(f.lib->markers()[0].entry_id, kEntry);
}

TEST(Recovery, SettledOperationsArePrunedAfterThirtyDays) {
  LibraryFixture f;
  f.close();
  const std::uint64_t now = f.clock.now();
  // One operation is exactly as old as the limit and the other one millisecond younger, so
  // reaching the limit is already enough to be pruned.
  Op old = op_in(OpKind::kDevicePull, OpState::kCommitted, now - kSettledOpRetentionMs);
  Op young = op_in(OpKind::kDevicePull, OpState::kInterrupted, now - kSettledOpRetentionMs + 1);
  // Needs an id of its own, since the journal file is named after it and the second write would
  // otherwise replace the first.
  young.id = "eeeeeeee-5555-4555-8555-555555555555";
  write_op(f, old);
  write_op(f, young);
  f.reopen();
  EXPECT_EQ(f.lib->open_report().pruned, 1u);
  EXPECT_FALSE(f.lib->op(old.id));
  EXPECT_TRUE(f.lib->op(young.id));
  EXPECT_FALSE(sfs::exists(f.root() / "journal" / (old.id + ".json")));
}

TEST(Recovery, AnOperationThatCannotBeSettledDoesNotKeepTheLibraryClosed) {
  LibraryFixture f;
  f.close();
  spit(f.root() / "recycle" / (std::string(kEntry) + ".json"),
       file_form(entry_with(kEntry, AppItem{{"s", "r"}, {}, nullptr, {}})));
  // The entry exists, so the delete has to go forward, and its next step is to remove the asset.
  // That step fails on the malformed id, which leaves the operation neither finished nor rolled
  // back.
  Op op = op_in(OpKind::kDeleteToBin, OpState::kWriting);
  op.asset_id = "not-a-record-id";  // removing it can never succeed
  op.entry_id = kEntry;
  write_op(f, op);
  f.reopen();
  ASSERT_TRUE(f.lib);
  const auto& rep = f.lib->open_report();
  ASSERT_EQ(rep.unsettled.size(), 1u);
  EXPECT_EQ(rep.unsettled[0].id, kOp);
  EXPECT_EQ(rep.unsettled[0].error,
            "record is damaged: record id \"not-a-record-id\" is not a UUID");
  EXPECT_EQ(must(f.lib->op(kOp)).state, OpState::kWriting);  // still holds its entry
  // The status repeats what the open report said, so a caller can still learn of the unsettled
  // operation later, also from the JSON form.
  EXPECT_EQ(f.lib->status().unsettled.size(), 1u);
  EXPECT_NE(compact_form(f.lib->status()).find("\"unsettled\":[{\"id\""), std::string::npos);
}

}  // namespace
}  // namespace kestrin::library
