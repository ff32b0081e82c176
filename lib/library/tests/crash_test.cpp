/*
 * Drives the library's disk-changing flows through run_crash_flow, each described by a setup, a
 * run and a check. The check sees the library after the reopen at every stop point, so it states
 * what must hold whether the flow happened or not, and adds stricter demands when `completed` is
 * true. Ids made by the setup reach the run and the check through shared pointers that the lambdas
 * copy; the harness builds a fresh fixture for each stop, so the setup must overwrite them every
 * time. The check_ helpers hold the rules shared by several flows, while object hashes and
 * leftover files are left to check_library_invariants.
 */
#include <gtest/gtest.h>

#include "tests/crash_harness.h"

namespace kestrin::library {
namespace {

using namespace testing;

// Returns all matches instead of the first, so that a caller can tell an asset recorded twice from
// one recorded once.
std::vector<AssetManifest> named(LibraryFixture& f, const std::string& name) {
  std::vector<AssetManifest> out;
  for (auto& a : f.lib->all_assets())
    if (a.name == name) out.push_back(a);
  return out;
}

// The import of `name` either happened whole (asset, committed op) or left no asset.
void check_import(LibraryFixture& f, const std::string& name, bool completed,
                  std::string_view content) {
  // Called after the reopen, when recovery has already finished or undone the import.
  auto found = named(f, name);
  // Two assets of one name would mean that recovery repeated an import that had already taken
  // effect.
  ASSERT_LE(found.size(), 1u);
  // There is no opposite demand for an incomplete run: the stop may come after the asset was
  // written, and then recovery may keep it.
  if (completed) {
    EXPECT_EQ(found.size(), 1u);
  }
  // Passing false lists settled operations too, which is needed here because the committed ones
  // are compared.
  for (const auto& op : f.lib->journal_list(false)) {
    if (op.kind != OpKind::kImport) continue;
    const bool has_asset = op.asset_id && f.lib->get_asset(*op.asset_id);
    // The equality catches both halves of a broken import: a committed operation whose asset is
    // missing, and an asset that exists although its operation was not committed.
    EXPECT_EQ(has_asset, op.state == OpState::kCommitted);
  }
  if (!found.empty()) {
    // This compares only the recorded hash of the first member. That the stored object really has
    // those bytes is checked by check_library_invariants, so the two together prove the content.
    EXPECT_EQ(found[0].members.at(0).hash, sha256_text(content));
  }
}

// Exactly one of the asset and the bin entry that holds it exists (a delete or restore never
// loses the item nor doubles it).
void check_one_of(LibraryFixture& f, const std::string& asset_id) {
  // Entries are counted, not just looked for, so that an asset put into the bin twice fails as
  // well.
  std::size_t entries = 0;
  // An entry need not hold an asset, so asset() is tested before its id is read.
  for (const auto& e : f.lib->recycle_list())
    if (e.asset() && e.asset()->id == asset_id) ++entries;
  // The lookup result becomes 0 or 1 to be added to the entry count. In the bin gives 0 + 1,
  // restored gives 1 + 0; a sum of 0 means the item was lost and 2 means it was doubled.
  const bool asset = static_cast<bool>(f.lib->get_asset(asset_id));
  EXPECT_EQ(static_cast<std::size_t>(asset) + entries, 1u) << "asset " << asset_id;
}

// Moved-in content is never lost: it is at its source, beside it as a "(restored)" copy, or in a
// bin entry whose object is in the store.
void check_moved(LibraryFixture& f, const sfs::path& source, std::string_view content) {
  // The places are tried in turn and the first hit ends the check. Content found in two places at
  // once passes, because only loss is ruled out here. A source file with other bytes does not
  // count.
  if (sfs::exists(source) && slurp(source) == content) return;
  // The prefix leaves out the closing bracket, so for song.json both "song (restored).json" and a
  // numbered "song (restored 2).json" are accepted, provided the bytes match.
  const auto [stem, ext] = split_extension(source.filename().string());
  for (const auto& name : names_in(source.parent_path()))
    if (name.starts_with(stem + " (restored") && name.ends_with(ext) &&
        slurp(source.parent_path() / name) == content)
      return;
  const std::string hash = sha256_text(content);
  // A record alone is not enough: the entry must name the hash and the object file must exist,
  // otherwise the bin would promise content that it cannot give back.
  for (const auto& e : f.lib->recycle_list())
    for (const auto& m : e.members())
      if (m.hash == hash && sfs::exists(f.object_file(content))) return;
  ADD_FAILURE() << "the content of " << source << " is gone";
}

// No unsettled operation holds the entry after the reopen (device operations stopped before
// writing settle as interrupted).
void check_not_held(LibraryFixture& f, const std::string& entry_id) {
  // Passing true limits the list to unsettled operations. An operation can hold an entry in two
  // ways, as the one it works on (entry_id) or as its attached recovery copy (recovery_entry_id),
  // so both are compared; an unset id never equals a given one.
  for (const auto& op : f.lib->journal_list(true))
    EXPECT_FALSE(op.entry_id == entry_id || op.recovery_entry_id == entry_id)
        << written(op.kind) << " in " << written(op.state) << " holds the entry";
}

TEST(Crash, ImportOfAStagedUpload) {
  auto upload = std::make_shared<std::string>();
  run_crash_flow(
      {"import staged", [=](LibraryFixture& f) { *upload = f.upload("kick drum bytes"); },
       [=](LibraryFixture& f) {
         (void)f.lib->import(f.request("Kick", {{MemberSource::staged(*upload), "kick.wav", "a"}}));
       },
       [](LibraryFixture& f, bool completed) {
         check_import(f, "Kick", completed, "kick drum bytes");
       }});
}

// "First" puts the object into the store before counting starts, and "Second" then names one
// upload for two members. The import must therefore cope with content that is already there and
// with a source used twice.
TEST(Crash, ImportOfContentAlreadyStored) {
  auto upload = std::make_shared<std::string>();
  run_crash_flow({"import dedupe",
                  [=](LibraryFixture& f) {
                    f.import_bytes("First", "shared bytes");
                    *upload = f.upload("shared bytes");
                  },
                  [=](LibraryFixture& f) {
                    (void)f.lib->import(
                        f.request("Second", {{MemberSource::staged(*upload), "s.wav", ""},
                                             {MemberSource::staged(*upload), "t.wav", ""}}));
                  },
                  [](LibraryFixture& f, bool completed) {
                    // Undoing "Second" must not harm the asset that shares its object. The record
                    // is looked for here; its bytes are hashed by the harness, also after garbage
                    // collection.
                    EXPECT_EQ(named(f, "First").size(), 1u);
                    check_import(f, "Second", completed, "shared bytes");
                  }});
}

TEST(Crash, ImportCopyingAnOutsideFile) {
  run_crash_flow(
      {"import file", [](LibraryFixture& f) { f.file("take.wav", "take one"); },
       [](LibraryFixture& f) {
         (void)f.lib->import(f.request(
             "Take", {{MemberSource::file((f.outside() / "take.wav").string()), "take.wav", ""}}));
       },
       [](LibraryFixture& f, bool completed) {
         check_import(f, "Take", completed, "take one");
         EXPECT_EQ(slurp(f.outside() / "take.wav"), "take one");  // a copy never moves
       }});
}

// The closing false sets `journaled`: this flow is not expected to leave an operation behind, so
// the harness must not demand that some reopen settled one.
TEST(Crash, FinishingAnUpload) {
  auto id = std::make_shared<std::string>();
  run_crash_flow({"stage finish",
                  [=](LibraryFixture& f) {
                    *id = *f.lib->stage_begin();
                    // Beginning and filling the upload belong to the setup, so the stop points
                    // fall only within stage_finish. The 10 passed below is the length of this
                    // piece, written at offset 0.
                    const std::string piece = "0123456789";
                    (void)f.lib->stage_append(
                        *id, 0, {reinterpret_cast<const std::uint8_t*>(piece.data()), 10});
                  },
                  [=](LibraryFixture& f) { (void)f.lib->stage_finish(*id); },
                  [=](LibraryFixture& f, bool completed) {
                    // A missing file is accepted after a stop, but a completed run must have
                    // produced it, so in that case the content is compared without asking whether
                    // the file exists.
                    const auto up = f.root() / "staging/uploads" / *id;
                    // Under its final name an upload is whole, whenever the stop came.
                    if (completed || sfs::exists(up)) {
                      EXPECT_EQ(slurp(up), "0123456789");
                    }
                  },
                  false});
}

TEST(Crash, DeleteToTheBin) {
  auto id = std::make_shared<std::string>();
  run_crash_flow({"delete to bin",
                  [=](LibraryFixture& f) { *id = f.import_bytes("Kick", "kick").id; },
                  [=](LibraryFixture& f) { (void)f.lib->delete_asset(*id); },
                  [=](LibraryFixture& f, bool completed) {
                    // This holds at every stop. Together with the check below it also proves that
                    // a completed delete made the bin entry: with no asset left, the sum of 1 must
                    // come from the bin.
                    check_one_of(f, *id);
                    if (completed) {
                      EXPECT_FALSE(f.lib->get_asset(*id));
                    }
                  }});
}

TEST(Crash, RestoreFromTheBin) {
  auto asset = std::make_shared<std::string>();
  auto entry = std::make_shared<std::string>();
  run_crash_flow({"restore from bin",
                  [=](LibraryFixture& f) {
                    *asset = f.import_bytes("Kick", "kick").id;
                    *entry = must(f.lib->delete_asset(*asset)).id;
                  },
                  [=](LibraryFixture& f) { (void)f.lib->recycle_restore(*entry, false); },
                  [=](LibraryFixture& f, bool completed) {
                    // The mirror of the delete flow: once the asset is back after a completed run,
                    // a sum of 1 leaves no room for the bin entry.
                    check_one_of(f, *asset);
                    if (completed) {
                      EXPECT_TRUE(f.lib->get_asset(*asset));
                    }
                  }});
}

TEST(Crash, DeletingBinEntriesForGood) {
  auto entries = std::make_shared<std::vector<std::string>>();
  run_crash_flow({"bin delete",
                  [=](LibraryFixture& f) {
                    // The vector outlives the fixture of a single stop. Without clearing it, ids
                    // from earlier libraries would be passed to recycle_empty along with the new
                    // ones.
                    entries->clear();
                    // "Keep" stays an asset and has the same bytes as "A", while the bytes of "B"
                    // belong to no other item. Deleting both entries thus covers an object still
                    // in use and one that is not.
                    f.import_bytes("Keep", "shared");
                    for (auto [name, bytes] : {std::pair{"A", "shared"}, std::pair{"B", "mine"}})
                      entries->push_back(
                          must(f.lib->delete_asset(f.import_bytes(name, bytes).id)).id);
                  },
                  [=](LibraryFixture& f) { (void)f.lib->recycle_empty(*entries); },
                  [=](LibraryFixture& f, bool completed) {
                    // After a stop some of the entries may remain, so an empty bin is demanded
                    // only of a completed run.
                    if (completed) {
                      EXPECT_TRUE(f.lib->recycle_list().empty());
                    }
                    // Needed at every stop, since the asset "Keep" refers to this object whatever
                    // happened to the entry of "A".
                    EXPECT_TRUE(sfs::exists(f.object_file("shared")));
                  }});
}

TEST(Crash, KeepingADeviceCapture) {
  auto upload = std::make_shared<std::string>();
  run_crash_flow({"capture", [=](LibraryFixture& f) { *upload = f.upload("device sound"); },
                  [=](LibraryFixture& f) {
                    (void)f.lib->recycle_capture(
                        CaptureRequest{"sample",
                                       "Kick",
                                       "unassigned",
                                       RestoreTarget{"kick.pcm", "3"},
                                       {{MemberSource::staged(*upload), "kick.pcm", ""}},
                                       nullptr,
                                       {}});
                  },
                  [](LibraryFixture& f, bool completed) {
                    // One capture was requested, so a second entry would mean that recovery filed
                    // it again.
                    const auto bin = f.lib->recycle_list();
                    EXPECT_LE(bin.size(), 1u);
                    if (completed) {
                      EXPECT_EQ(bin.size(), 1u);
                    }
                    // Collects over the whole journal whether a capture was committed; |= keeps an
                    // earlier hit when later operations do not match.
                    bool committed = false;
                    for (const auto& op : f.lib->journal_list(false))
                      committed |= op.kind == OpKind::kCapture && op.state == OpState::kCommitted;
                    // The journal and the bin must agree: either a committed capture with its
                    // entry, or neither. An entry without a commit fails just as a commit without
                    // an entry does.
                    EXPECT_EQ(committed, bin.size() == 1);
                  }});
}

// One item takes two files by move and one by copy, so a stop can fall between the two moves. With
// `other_volume` a plain rename cannot bring the files in, and the move has to copy the bytes
// before it removes the source.
void put_app_item_with_moves(bool other_volume) {
  run_crash_flow(
      {other_volume ? "app item with moves from another volume" : "app item with moves",
       [=](LibraryFixture& f) {
         // Set in the setup because each stop has its own fixture, and before the run so that it
         // applies to each of its moves.
         if (other_volume) f.fault->set_other_volume(f.outside());
         f.file("song.json", "song");
         f.file("cover.png", "cover");
         f.file("notes.txt", "notes");
       },
       [](LibraryFixture& f) {
         (void)f.lib->recycle_put_app_item(AppItemRequest{
             "sample",
             "Song",
             {"project-library", "p1"},
             {{MemberSource::move((f.outside() / "song.json").string()), "song.json", ""},
              {MemberSource::move((f.outside() / "cover.png").string()), "cover.png", ""},
              {MemberSource::file((f.outside() / "notes.txt").string()), "notes.txt", ""}},
             nullptr,
             {}});
       },
       [](LibraryFixture& f, bool completed) {
         // Each moved file is checked on its own, as one may already be in the bin while the other
         // is still at its source.
         check_moved(f, f.outside() / "song.json", "song");
         check_moved(f, f.outside() / "cover.png", "cover");
         EXPECT_EQ(slurp(f.outside() / "notes.txt"), "notes");
         if (completed) {
           // All three members belong to a single entry. The source being gone shows that the move
           // really removed it; check_moved above has then found the content elsewhere.
           EXPECT_EQ(f.lib->recycle_list().size(), 1u);
           EXPECT_FALSE(sfs::exists(f.outside() / "song.json"));
         }
       }});
}

TEST(Crash, PuttingAnAppItemWithMovedFiles) {
  put_app_item_with_moves(false);
}
TEST(Crash, PuttingAnAppItemWithFilesMovedFromAnotherVolume) {
  put_app_item_with_moves(true);
}

TEST(Crash, GivingAnAppItemBack) {
  auto entry = std::make_shared<std::string>();
  run_crash_flow({"app restore",
                  [=](LibraryFixture& f) {
                    *entry = must(f.lib->recycle_put_app_item(AppItemRequest{
                                      "sample",
                                      "Song",
                                      {"project-library", "p1"},
                                      {{MemberSource::staged(f.upload("song")), "s.json", ""}},
                                      nullptr,
                                      {}}))
                                 .id;
                  },
                  [=](LibraryFixture& f) {
                    // Giving back takes two steps, and the second needs the operation id from the
                    // first. If the stop hits the begin, there is no id and the finish is skipped.
                    auto op = f.lib->recycle_begin_app_restore(*entry);
                    if (op) (void)f.lib->recycle_finish_app_restore(*entry, op->id);
                  },
                  [=](LibraryFixture& f, bool completed) {
                    bool given_back = false;
                    for (const auto& op : f.lib->journal_list(false))
                      given_back |=
                          op.kind == OpKind::kAppRestore && op.state == OpState::kCommitted;
                    // Exactly one of the two must be true: the entry leaves the bin only with a
                    // committed restore. A stop between begin and finish gives false and an entry
                    // that is still there.
                    EXPECT_NE(given_back, static_cast<bool>(f.lib->entry(*entry)));
                    if (completed) {
                      EXPECT_TRUE(given_back);
                    }
                    // A restore that was begun but not finished must let go of the entry, or it
                    // could not be given back later.
                    check_not_held(f, *entry);
                  }});
}

TEST(Crash, ImportingOlderBinEntriesWithMovedFiles) {
  run_crash_flow(
      {"legacy import with moves",
       [](LibraryFixture& f) {
         f.file("take.wav", "take");
         f.file("loop.wav", "loop");
       },
       [](LibraryFixture& f) {
         // The two entries differ in key, file and body: the first came from an app item, the
         // second from a device capture. Both go into one call, so a stop can leave one imported
         // and the other not.
         LegacyEntry a{"old-1",
                       "sample",
                       "Take",
                       f.clock.now(),
                       std::nullopt,
                       false,
                       {{MemberSource::move((f.outside() / "take.wav").string()), "take.wav", ""}},
                       nullptr,
                       {},
                       AppOrigin{"project-library", "t"}};
         LegacyEntry b = a;
         b.legacy_key = "old-2";
         b.members = {{MemberSource::move((f.outside() / "loop.wav").string()), "loop.wav", ""}};
         b.body = LegacyEntry::Capture{"unassigned", RestoreTarget{"loop.pcm", {}}};
         (void)f.lib->recycle_import_legacy({a, b});
       },
       [](LibraryFixture& f, bool completed) {
         // The sources were handed over for moving, so each must still be found somewhere even if
         // its entry was never made.
         check_moved(f, f.outside() / "take.wav", "take");
         check_moved(f, f.outside() / "loop.wav", "loop");
         // Inserting into the set fails for a key seen before, which shows an entry that was
         // imported twice. Fewer than two keys are fine after a stop.
         std::set<std::string> keys;
         for (const auto& e : f.lib->recycle_list()) {
           ASSERT_TRUE(e.legacy_key);
           EXPECT_TRUE(keys.insert(*e.legacy_key).second) << "two entries for one key";
         }
         if (completed) {
           EXPECT_EQ(keys.size(), 2u);
         }
       }});
}

TEST(Crash, BeginningADeviceOperationWithItsRecoveryCopy) {
  auto device = std::make_shared<std::string>();
  auto entry = std::make_shared<std::string>();
  run_crash_flow({"device op begin and attach",
                  [=](LibraryFixture& f) {
                    *device = must(f.lib->device_bind("ep", "ep-133", "K.O. II")).id;
                    *entry = must(f.lib->recycle_capture(CaptureRequest{
                                      "sample",
                                      "Kick",
                                      *device,
                                      RestoreTarget{"k.pcm", "1"},
                                      {{MemberSource::staged(f.upload("pcm")), "k.pcm", ""}},
                                      nullptr,
                                      {}}))
                                 .id;
                  },
                  [=](LibraryFixture& f) {
                    auto op = f.lib->journal_begin(OpBegin{OpKind::kDeviceSend,
                                                           true,
                                                           {},
                                                           {},
                                                           *device,
                                                           RestoreTarget{"k.pcm", "1"},
                                                           Json{{"slot", 1}}});
                    // Attaching makes the operation hold the entry through recovery_entry_id, the
                    // second of the two links that check_not_held looks at.
                    if (op) (void)f.lib->journal_attach_recovery(op->id, *entry);
                  },
                  [=](LibraryFixture& f, bool) {
                    // `completed` is ignored because even a full run leaves the operation open.
                    // The reopen has to settle it in every case and keep the recovery copy in the
                    // bin.
                    EXPECT_TRUE(f.lib->entry(*entry));
                    check_not_held(f, *entry);
                  }});
}

TEST(Crash, BeginningADeviceRestore) {
  auto device = std::make_shared<std::string>();
  auto entry = std::make_shared<std::string>();
  run_crash_flow({"device restore begin",
                  [=](LibraryFixture& f) {
                    *device = must(f.lib->device_bind("ep", "ep-133", "K.O. II")).id;
                    *entry = must(f.lib->recycle_capture(CaptureRequest{
                                      "sample",
                                      "Kick",
                                      *device,
                                      RestoreTarget{"k.pcm", "1"},
                                      {{MemberSource::staged(f.upload("pcm")), "k.pcm", ""}},
                                      nullptr,
                                      {}}))
                                 .id;
                  },
                  [=](LibraryFixture& f) {
                    (void)f.lib->journal_begin(OpBegin{OpKind::kDeviceRestore,
                                                       false,
                                                       {},
                                                       *entry,
                                                       *device,
                                                       RestoreTarget{"k.pcm", "1"},
                                                       nullptr});
                  },
                  [=](LibraryFixture& f, bool) {
                    // The capture stays in the bin and can be restored again.
                    EXPECT_TRUE(f.lib->entry(*entry));
                    // Here the entry is held through entry_id, as the thing to restore, and again
                    // the run never closes the operation itself.
                    check_not_held(f, *entry);
                    // Beginning a second restore shows in practice that the entry is free, beyond
                    // what the journal says.
                    auto again = f.lib->journal_begin(
                        OpBegin{OpKind::kDeviceRestore, false, {}, *entry, *device, {}, nullptr});
                    ASSERT_TRUE(again);
                    // The new operation must be closed here: run_crash_flow opens the library
                    // again after this check and expects nothing left to settle.
                    ASSERT_TRUE(f.lib->journal_fail(again->id, "checked", true));
                  }});
}

}  // namespace
}  // namespace kestrin::library
