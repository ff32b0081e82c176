/*
 * Follows entries through the bin: deleting an asset into it, undoing or restoring, pinning,
 * deleting for good and purging by age. Entries come from deleting imported assets or, where exact
 * ids and times matter, from `put_entry_at`, which stores them directly. The fixture's clock moves
 * only when a test moves it, so expiry can be checked to the millisecond. Tests about damaged or
 * unfinished journal records close the library, write the record by hand and reopen it. Unsettled
 * operations matter throughout, since they hold entries and assets against deletion.
 */
#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace kestrin::library {
namespace {

using namespace testing;

std::vector<std::string> ids(const std::vector<RecycleEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.id);
  return out;
}

// Stores an entry without deleting an asset, so the test picks its id and time. With `deleted_at`
// 5 it expires at 2,592,000,005, and the saturating sum stops a very late time from wrapping to an
// early expiry. With no members the entry refers to no objects. The copy returned can be changed
// and put again under the same id.
RecycleEntry put_entry_at(LibraryFixture& f, const std::string& id, std::uint64_t deleted_at,
                          std::vector<Member> members = {}) {
  RecycleEntry e;
  e.id = id;
  e.kind = "sample";
  e.name = "E";
  e.deleted_at = deleted_at;
  e.expires_at = saturating_add(deleted_at, kBinRetentionMs);
  e.body = AppItem{{"store", "r"}, std::move(members), nullptr, {}};
  EXPECT_TRUE(f.lib->put_entry(e));
  return e;
}

TEST(Bin, DeleteThenUndo) {
  LibraryFixture f;
  AssetManifest a = f.import_bytes("Kick", "boom");
  // Moves the clock off the import time, so the deletion time checked below cannot be the asset's
  // creation time by accident.
  f.clock.advance(1000);
  RecycleEntry e = must(f.lib->delete_asset(a.id));
  EXPECT_EQ(e.type(), "library");
  EXPECT_EQ(e.kind, "sample");
  EXPECT_EQ(e.name, "Kick");
  EXPECT_EQ(e.deleted_at, f.clock.now());
  // Written out instead of using `kBinRetentionMs`, so changing the limit makes this test fail.
  EXPECT_EQ(e.expires_at, f.clock.now() + 2'592'000'000ull);
  EXPECT_FALSE(e.pinned);
  EXPECT_EQ(e.use_generation, 0u);
  EXPECT_EQ(*e.asset(), a);
  EXPECT_FALSE(sfs::exists(f.root() / "assets" / (a.id + ".json")));
  EXPECT_TRUE(sfs::exists(f.root() / "recycle" / (e.id + ".json")));
  Op del = f.op_of(OpKind::kDeleteToBin);
  EXPECT_EQ(del.kind, OpKind::kDeleteToBin);
  EXPECT_EQ(del.state, OpState::kCommitted);
  EXPECT_EQ(del.asset_id, a.id);
  EXPECT_EQ(del.entry_id, e.id);
  EXPECT_TRUE(sfs::exists(f.object_file("boom")));  // content stays in the store
  EXPECT_EQ(f.lib->delete_asset(a.id).error().message(), "not found: asset " + a.id);

  // Moved again to tell the times apart: a restore keeps `created_at` but sets `updated_at` to
  // now.
  f.clock.advance(1000);
  AssetResult back = must(f.lib->recycle_restore(e.id, true));
  EXPECT_EQ(back.asset.id, a.id);
  EXPECT_EQ(back.asset.created_at, a.created_at);
  EXPECT_EQ(back.asset.updated_at, f.clock.now());
  EXPECT_FALSE(back.renamed_from);
  EXPECT_FALSE(f.lib->entry(e.id));
  EXPECT_TRUE(f.lib->get_asset(a.id));
  EXPECT_EQ(f.op_of(OpKind::kRestoreFromBin).state, OpState::kCommitted);
}

TEST(Bin, UndoRefusesATakenNameAndARestoreNumbersIt) {
  LibraryFixture f;
  AssetManifest a = f.import_bytes("Kick", "boom");
  RecycleEntry e = must(f.lib->delete_asset(a.id));
  // Names are compared without regard to case, so `kick` takes the name the binned `Kick` would
  // return to.
  f.import_bytes("kick", "other");
  // With `true` the call is an undo and has to give back the same name or nothing. The refusal
  // leaves the entry in the bin, so the numbered restore below can still use it.
  EXPECT_EQ(f.lib->recycle_restore(e.id, true).error().message(), "name taken: Kick");
  EXPECT_TRUE(f.lib->entry(e.id));
  AssetResult r = must(f.lib->recycle_restore(e.id, false));
  EXPECT_EQ(r.asset.name, "Kick 2");
  EXPECT_EQ(r.renamed_from, "Kick");
}

TEST(Bin, ListingIsNewestFirst) {
  LibraryFixture f;
  // The two entries with time 5 are put in as b, then a. They must be listed as a, then b, so a
  // tie is settled by id and not by the order of arrival.
  put_entry_at(f, "bbbbbbbb-0000-4000-8000-000000000000", 5);
  put_entry_at(f, "aaaaaaaa-0000-4000-8000-000000000000", 5);
  put_entry_at(f, "cccccccc-0000-4000-8000-000000000000", 9);
  EXPECT_EQ(ids(f.lib->recycle_list()),
            (std::vector<std::string>{"cccccccc-0000-4000-8000-000000000000",
                                      "aaaaaaaa-0000-4000-8000-000000000000",
                                      "bbbbbbbb-0000-4000-8000-000000000000"}));
}

TEST(Bin, EmptyingReportsWhatItLeaves) {
  LibraryFixture f;
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000000";
  const std::string b = "bbbbbbbb-0000-4000-8000-000000000000";
  const std::string x = "ffffffff-0000-4000-8000-000000000000";
  put_entry_at(f, a, 1);
  put_entry_at(f, b, 1);
  ASSERT_TRUE(f.lib->recycle_pin(a, true));
  // An operation that has begun and not settled holds the entry it names, here b.
  ASSERT_TRUE(f.lib->journal_begin(OpBegin{OpKind::kDevicePull, false, {}, b, {}, {}, nullptr}));
  const std::size_t ops_before = f.lib->journal_list(false).size();
  // Covers each reason for leaving something: b is held, a is pinned and x has no entry. Naming a
  // twice must still report it once.
  BinDeleteReport r = must(f.lib->recycle_empty({b, a, a, x}));
  EXPECT_EQ(compact_form(to_json(r)), R"({"deleted":[],"held":[")" + b + R"("],"pinned":[")" + a +
                                          R"("],"notFound":[")" + x +
                                          R"("],"objectsRemoved":0,"bytesFreed":0})");
  // Emptying that deletes nothing writes no operation to the journal.
  EXPECT_EQ(f.lib->journal_list(false).size(), ops_before);
  EXPECT_EQ(f.lib->recycle_delete(b).error().message(),
            "entry is held by an unsettled operation: recycle entry " + b +
                " is in use by an unfinished op");
  // An explicit delete takes a pinned entry.
  EXPECT_EQ(must(f.lib->recycle_delete(a)).deleted, std::vector<std::string>{a});
  // An empty list means no entries, not the whole bin: b is still there and held, yet it is not
  // reported.
  EXPECT_EQ(
      compact_form(to_json(must(f.lib->recycle_empty({})))),
      R"({"deleted":[],"held":[],"pinned":[],"notFound":[],"objectsRemoved":0,"bytesFreed":0})");
}

TEST(Bin, DeletingForGoodRemovesOnlyObjectsNothingElseUses) {
  LibraryFixture f;
  // Two contents over four assets: `shared` belongs to Kept and Three, `only binned` to One and
  // Two. Kept is never deleted, so its content has to survive the emptying.
  AssetManifest kept = f.import_bytes("Kept", "shared");
  AssetManifest one = f.import_bytes("One", "only binned");
  AssetManifest two = f.import_bytes("Two", "only binned");
  AssetManifest three = f.import_bytes("Three", "shared");
  RecycleEntry e1 = must(f.lib->delete_asset(one.id));
  RecycleEntry e2 = must(f.lib->delete_asset(two.id));
  RecycleEntry e3 = must(f.lib->delete_asset(three.id));
  BinDeleteReport r = must(f.lib->recycle_empty({e1.id, e2.id, e3.id}));
  EXPECT_EQ(r.deleted.size(), 3u);
  EXPECT_EQ(r.objects_removed, 1u);  // shared by two entries: removed once
  // `only binned` is 11 bytes long, and it counts once although two entries used it.
  EXPECT_EQ(r.bytes_freed, 11u);
  EXPECT_FALSE(sfs::exists(f.object_file("only binned")));
  EXPECT_TRUE(sfs::exists(f.object_file("shared")));  // an asset still uses it
  Op op = f.op_of(OpKind::kBinDelete);
  EXPECT_EQ(op.state, OpState::kCommitted);
  EXPECT_EQ(detail_list(op, "entryIds").size(), 3u);
  // The operation lists the objects of all its entries, including the one that stayed because an
  // asset uses it. The list is sorted by hash, and `min` and `max` give that order without the
  // test knowing which hash is smaller.
  EXPECT_EQ(
      detail_list(op, "objects"),
      (std::vector<std::string>{std::min(sha256_text("shared"), sha256_text("only binned")),
                                std::max(sha256_text("shared"), sha256_text("only binned"))}));
  (void)kept;
}

TEST(Bin, PurgingAtTheThirtyDayMillisecond) {
  LibraryFixture f;
  const std::string old = "aaaaaaaa-0000-4000-8000-000000000000";
  const std::string pinned = "bbbbbbbb-0000-4000-8000-000000000000";
  const std::string imported = "cccccccc-0000-4000-8000-000000000000";
  put_entry_at(f, old, 0);
  put_entry_at(f, pinned, 0);
  ASSERT_TRUE(f.lib->recycle_pin(pinned, true));
  RecycleEntry imp = put_entry_at(f, imported, 0);
  // Later than the entry's ordinary expiry of 2,592,000,000, so the entry must outlive the purge
  // that takes `old`, though both were deleted at 0.
  imp.import_expires_at = 5'000'000'000ull;
  ASSERT_TRUE(f.lib->put_entry(imp));
  // One millisecond before the expiry nothing may go. At 2,592,000,000 itself the entry is already
  // due.
  f.clock.set(2'591'999'999);
  PurgeReport none = must(f.lib->purge_expired());
  EXPECT_TRUE(none.purged.empty());
  EXPECT_TRUE(none.held.empty());
  f.clock.set(2'592'000'000);
  EXPECT_EQ(must(f.lib->purge_expired()).purged, std::vector<std::string>{old});
  EXPECT_TRUE(f.lib->entry(pinned));
  EXPECT_TRUE(f.lib->entry(imported));
  // Unpinning keeps the recorded expiry and lets the next purge take it.
  RecycleEntry unpinned = must(f.lib->recycle_pin(pinned, false));
  EXPECT_EQ(unpinned.expires_at, 2'592'000'000u);
  EXPECT_EQ(must(f.lib->purge_expired()).purged, std::vector<std::string>{pinned});
  // The import's own expiry is inclusive too: the entry goes at exactly that millisecond.
  f.clock.set(5'000'000'000ull);
  EXPECT_EQ(must(f.lib->purge_expired()).purged, std::vector<std::string>{imported});
}

TEST(Bin, AnUnreadableJournalRecordHoldsEveryEntry) {
  LibraryFixture f;
  const std::string id = "aaaaaaaa-0000-4000-8000-000000000000";
  put_entry_at(f, id, 0);
  f.close();
  // Text that cannot be parsed does not say which entry its operation uses, so every entry has to
  // count as in use.
  spit(f.root() / "journal" / "broken.json", "{");
  f.reopen();
  // The entry is due at this very moment, so only the hold can keep the purge from taking it.
  f.clock.set(kBinRetentionMs);
  // Deleting a single entry fails with an error, while emptying and purging succeed and list the
  // entry as held.
  EXPECT_EQ(f.lib->recycle_delete(id).error().kind(), ErrorKind::kHeld);
  EXPECT_EQ(must(f.lib->recycle_empty({id})).held, std::vector<std::string>{id});
  EXPECT_EQ(must(f.lib->purge_expired()).held, std::vector<std::string>{id});
  EXPECT_TRUE(f.lib->entry(id));
}

TEST(Bin, AnAssetWaitingOnRecoveryCannotBeDeleted) {
  LibraryFixture f;
  AssetManifest a = f.import_bytes("Kick", "k");
  f.close();
  // An import of this asset stopped halfway, made by hand: it is in writing, with planned as its
  // only earlier state. The reopen below has to deal with it.
  Op op;
  op.id = "aaaaaaaa-1111-4111-8111-111111111111";
  op.kind = OpKind::kImport;
  op.state = OpState::kWriting;
  op.asset_id = a.id;
  op.detail = nullptr;
  op.history = {{OpState::kPlanned, 1}};
  spit(f.root() / "journal" / (op.id + ".json"), file_form(op));
  sfs::remove(f.object_file("k"));  // recovery leaves it in recovery-required
  f.reopen();
  ASSERT_EQ(must(f.lib->op(op.id)).state, OpState::kRecoveryRequired);
  // The hold covers assets as well as entries: deleting one now would take away what the unsettled
  // import still refers to.
  EXPECT_EQ(f.lib->delete_asset(a.id).error().message(),
            "entry is held by an unsettled operation: asset " + a.id + " is waiting on recovery");
}

TEST(Restore, CapturesAndAppItemsBecomeNewAssets) {
  LibraryFixture f;
  // The device has to be bound first, since a capture from an unknown one is refused, as the end
  // of this test shows.
  DeviceInstance dev = must(f.lib->device_bind("ep", "ep-133", "K.O. II"));
  CaptureRequest c;
  c.kind = "sample";
  c.name = "Kick";
  c.device_instance_id = dev.id;
  c.restore_target = RestoreTarget{"sounds/kick.pcm", "12"};
  c.members = {{MemberSource::staged(f.upload("pcm")), "kick.pcm", "pcm"}};
  c.metadata = {{"channels", 1}};
  RecycleEntry e = must(f.lib->recycle_capture(c));
  EXPECT_EQ(e.type(), "device-capture");
  EXPECT_EQ(e.capture()->members.at(0).hash, sha256_text("pcm"));
  EXPECT_EQ(f.op_of(OpKind::kCapture).state, OpState::kCommitted);
  AssetResult r = must(f.lib->recycle_restore(e.id, false));
  // Unlike an undone delete, which brings back the old asset id, this restore makes a new asset.
  // Its provenance is filled from the capture: the device, and the target's path as the source
  // locator.
  EXPECT_NE(r.asset.id, e.id);
  EXPECT_EQ(r.asset.provenance.method, ProvenanceMethod::kRestored);
  EXPECT_EQ(r.asset.provenance.app_id, "app.kestrin.test");
  EXPECT_EQ(r.asset.provenance.device_instance_id, dev.id);
  EXPECT_EQ(r.asset.provenance.source_locator, "sounds/kick.pcm");
  EXPECT_EQ(r.asset.metadata["channels"], 1);
  EXPECT_TRUE(r.asset.tags.empty());

  AppItemRequest item{"sample",
                      "Pack",
                      {"sample-packs", "p1"},
                      {{MemberSource::staged(f.upload("pack")), "pack.json", ""}},
                      nullptr,
                      {}};
  RecycleEntry binned = must(f.lib->recycle_put_app_item(item));
  EXPECT_EQ(f.lib->recycle_restore(binned.id, false).error().message(),
            "invalid request: entry " + binned.id + " goes back to its app: use the app restore");
  item.kind = "project";  // its kind lets app items into the library
  // A record of its own, so this put cannot be answered with the entry made for `p1`.
  item.origin.record_id = "p2";
  // The earlier upload went into the first put, so the same bytes are uploaded again.
  item.members[0].source = MemberSource::staged(f.upload("pack"));
  RecycleEntry project = must(f.lib->recycle_put_app_item(item));
  AssetResult pr = must(f.lib->recycle_restore(project.id, false));
  // An app item names no device and no place on one, so both stay empty in the new asset.
  EXPECT_FALSE(pr.asset.provenance.device_instance_id);
  EXPECT_FALSE(pr.asset.provenance.source_locator);
  // The rest is the request that worked above, so the unknown device is what gets refused.
  c.device_instance_id = "nope";
  EXPECT_EQ(f.lib->recycle_capture(c).error().message(), "not found: device nope");
}

}  // namespace
}  // namespace kestrin::library
