// Every flow that changes the library, with one disk change failing (EIO, later ones passing):
// what the call reports must match what memory holds and what the next open finds, and no
// file moved in from outside is ever lost.

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace kestrin::library {
namespace {

using namespace testing;

// What a caller can see of the library: assets, bin entries and operations with their states.
std::string snapshot(Library& lib) {
  Json j = Json::object();
  Json assets = Json::array();
  for (const auto& a : lib.all_assets()) assets.push_back(to_json(a));
  // Sorting by id keeps the comparison in run_io_flow independent of the order all_assets()
  // returns. Entries, operations and markers are left in the order they are listed, so a reopen
  // that reorders them counts as a difference.
  std::sort(assets.begin(), assets.end(),
            [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
  j["assets"] = std::move(assets);
  Json entries = Json::array();
  for (const auto& e : lib.recycle_list()) entries.push_back(to_json(e));
  j["entries"] = std::move(entries);
  Json ops = Json::array();
  // Passing false includes settled operations, so a reopen that changes the state of a finished
  // operation shows up as well. The flows below pass true when they look for open ones.
  for (const auto& op : lib.journal_list(false)) ops.push_back(to_json(op));
  j["ops"] = std::move(ops);
  Json markers = Json::array();
  for (const auto& m : lib.markers()) markers.push_back(m.entry_id);
  j["markers"] = std::move(markers);
  return j.dump();
}

// One change to the library, split into callbacks so that run_io_flow can replay it on a fresh
// fixture for every failing step. The callbacks get no state from each other except through the
// shared strings they capture, so setup has to write those strings anew each time.
struct IoFlow {
  std::string name;
  // Runs before the change counter is reset, so its disk changes are neither counted nor made to
  // fail.
  std::function<void(LibraryFixture&)> setup;
  // Runs the flow; returns whether it reported success.
  std::function<bool(LibraryFixture&)> run;
  // Checks after the call (and again after a reopen) given what the call reported.
  std::function<void(LibraryFixture&, bool ok)> check;
  // Checks that hold whatever happened: no content lost.
  std::function<void(LibraryFixture&)> safe = nullptr;
};

// Runs the flow once without a fault to count its disk changes, then once more for each change
// with that one failing. If the clean run makes 5 changes, five further fixtures follow, with k
// from 0 to 4. This relies on the flow making the same changes in the same order on every fresh
// fixture.
void run_io_flow(const IoFlow& flow) {
  std::uint64_t steps = 0;
  {
    LibraryFixture f;
    flow.setup(f);
    // Without the reset, the changes made by setup would be counted too, and k would no longer
    // start at the first change of the flow itself.
    f.fault->reset_count();
    ASSERT_TRUE(flow.run(f)) << flow.name;
    steps = f.fault->mutations();
  }
  // With a count of zero the loop below would not run at all and the flow would pass without a
  // single fault tried.
  ASSERT_GT(steps, 0u);
  for (std::uint64_t k = 0; k < steps; ++k) {
    SCOPED_TRACE(flow.name + ", change " + std::to_string(k) + " of " + std::to_string(steps));
    LibraryFixture f;
    flow.setup(f);
    f.fault->reset_count();
    f.fault->fail_at(k, EIO);
    // Neither result is demanded here: a call may still report success when one change fails, for
    // example if it can do without it. What counts is that check agrees with whatever was
    // reported.
    const bool ok = flow.run(f);
    // No operation may be left halfway. It is either settled or openly marked as needing recovery,
    // even though the call that started it met an error.
    for (const auto& op : f.lib->journal_list(false))
      EXPECT_TRUE(op.settled() || op.state == OpState::kRecoveryRequired)
          << written(op.kind) << " left " << written(op.state);
    flow.check(f, ok);
    // Taken before the reopen, so it shows what memory holds. The snapshot after the reopen is
    // built from what is on disk, and the two strings must be equal.
    const std::string before = snapshot(*f.lib);
    f.reopen();
    // The failed call has to clean up after itself while the library is still open. If the next
    // open had to finish or undo something, memory and disk would have disagreed in the meantime.
    EXPECT_TRUE(f.lib->open_report().recovered.empty());
    EXPECT_EQ(snapshot(*f.lib), before);
    // The same expectation with the same ok, now against the reopened library: a reported success
    // must have reached the disk, and a reported failure must not turn into a success later.
    flow.check(f, ok);
    if (flow.safe) flow.safe(f);
  }
}

TEST(IoFaults, DeleteRestoreAndDeleteForGood) {
  // Lambdas that capture by value hold const copies, so the ids live behind shared pointers: setup
  // writes through the pointer, and run and check read the value of the current fixture.
  auto asset_id = std::make_shared<std::string>();
  auto entry_id = std::make_shared<std::string>();
  run_io_flow({"delete to the bin",
               [=](LibraryFixture& f) { *asset_id = f.import_bytes("Kick", "kick").id; },
               [=](LibraryFixture& f) { return bool(f.lib->delete_asset(*asset_id)); },
               [=](LibraryFixture& f, bool ok) {
                 EXPECT_EQ(bool(f.lib->get_asset(*asset_id)), !ok);
                 EXPECT_EQ(f.lib->recycle_list().size(), ok ? 1u : 0u);
               },
               [=](LibraryFixture& f) {
                 // Comparing two bools with EXPECT_NE is an exclusive or: the item is in the
                 // library or in the bin, never in both and never in neither, whatever the call
                 // reported.
                 EXPECT_NE(bool(f.lib->get_asset(*asset_id)), f.lib->recycle_list().size() == 1);
               }});
  run_io_flow({"restore from the bin",
               [=](LibraryFixture& f) {
                 *asset_id = f.import_bytes("Kick", "kick").id;
                 *entry_id = must(f.lib->delete_asset(*asset_id)).id;
               },
               [=](LibraryFixture& f) { return bool(f.lib->recycle_restore(*entry_id, false)); },
               [=](LibraryFixture& f, bool ok) {
                 // After a success the asset is back and its entry gone; after a failure it is the
                 // other way round. A half-finished restore would break one of the two lines.
                 EXPECT_EQ(bool(f.lib->get_asset(*asset_id)), ok);
                 EXPECT_EQ(bool(f.lib->entry(*entry_id)), !ok);
               },
               [=](LibraryFixture& f) {
                 EXPECT_NE(bool(f.lib->get_asset(*asset_id)), bool(f.lib->entry(*entry_id)));
               }});
  // This flow has no safe callback, because losing the content is its purpose; the member then
  // stays nullptr and run_io_flow skips it.
  run_io_flow({"delete for good",
               [=](LibraryFixture& f) {
                 *asset_id = f.import_bytes("Kick", "kick").id;
                 *entry_id = must(f.lib->delete_asset(*asset_id)).id;
               },
               [=](LibraryFixture& f) { return bool(f.lib->recycle_delete(*entry_id)); },
               // Gone exactly when the call said so.
               [=](LibraryFixture& f, bool ok) { EXPECT_EQ(bool(f.lib->entry(*entry_id)), !ok); }});
}

// A moved-in file is either in the bin (its object intact) or back outside the library.
void expect_kept(LibraryFixture& f, std::string_view bytes) {
  const bool in_bin = !f.lib->recycle_list().empty();
  bool outside = false;
  // Files are matched by content and not by name, so a file put back under another name still
  // counts as kept.
  for (const auto& n : names_in(f.outside())) outside = outside || slurp(f.outside() / n) == bytes;
  EXPECT_TRUE(in_bin || outside) << "the moved file is gone";
  if (in_bin) {
    EXPECT_TRUE(sfs::exists(f.object_file(bytes)));
  }
}

TEST(IoFaults, MovedFilesAreNeverLost) {
  auto src = std::make_shared<std::string>();
  // The request is built when run calls this, after setup has written the path to src. Building it
  // earlier would capture an empty path.
  auto request = [=](LibraryFixture&) {
    AppItemRequest r;
    r.kind = "project";
    r.name = "Song";
    r.origin = {"projects", "p1"};
    r.members = {{MemberSource::move(*src), "song.json", "doc"}};
    return r;
  };
  run_io_flow({"app item with a moved file",
               [=](LibraryFixture& f) { *src = f.file("song.json", "song-bytes"); },
               [=](LibraryFixture& f) { return bool(f.lib->recycle_put_app_item(request(f))); },
               [=](LibraryFixture& f, bool ok) {
                 const auto list = f.lib->recycle_list();
                 // Nothing is asserted here for a failure, since the file may then be in either
                 // place; expect_kept covers both cases.
                 if (ok) {
                   ASSERT_EQ(list.size(), 1u);
                   EXPECT_FALSE(sfs::exists(*src));
                 }
               },
               [=](LibraryFixture& f) { expect_kept(f, "song-bytes"); }});
  run_io_flow({"legacy entry with a moved file",
               [=](LibraryFixture& f) { *src = f.file("old.json", "old-bytes"); },
               [=](LibraryFixture& f) {
                 LegacyEntry e;
                 e.legacy_key = "k1";
                 e.kind = "project";
                 e.name = "Old";
                 e.deleted_at = 1;
                 e.members = {{MemberSource::move(*src), "old.json", "doc"}};
                 e.body = AppOrigin{"projects", "p2"};
                 auto r = f.lib->recycle_import_legacy({e});
                 // The call can succeed as a whole while a single entry is not imported, so
                 // success needs both parts. Testing r first also keeps r->at(0) from being
                 // reached on an error.
                 return r && r->at(0).outcome == LegacyResult::Outcome::kImported;
               },
               [=](LibraryFixture& f, bool ok) {
                 const auto list = f.lib->recycle_list();
                 if (ok) {
                   ASSERT_EQ(list.size(), 1u);
                   EXPECT_EQ(f.lib->markers().size(), 1u);
                 }
               },
               [=](LibraryFixture& f) { expect_kept(f, "old-bytes"); }});
}

TEST(IoFaults, CapturesAndAppRestores) {
  auto entry_id = std::make_shared<std::string>();
  auto op_id = std::make_shared<std::string>();
  auto upload = std::make_shared<std::string>();
  run_io_flow(
      {"device capture", [=](LibraryFixture& f) { *upload = f.upload("pcm"); },
       [=](LibraryFixture& f) {
         CaptureRequest r;
         r.kind = "sound";
         r.name = "Kick";
         r.device_instance_id = "unassigned";
         r.restore_target.slot = "1";
         r.members = {{MemberSource::staged(*upload), "s.pcm", "pcm"}};
         return bool(f.lib->recycle_capture(r));
       },
       [](LibraryFixture& f, bool ok) { EXPECT_EQ(f.lib->recycle_list().size(), ok ? 1u : 0u); }});
  // Stages its content and puts the item in the bin. The two flows below use it in setup, so none
  // of its disk changes are counted.
  auto put_item = [](LibraryFixture& f) {
    AppItemRequest r;
    r.kind = "project";
    r.name = "Song";
    r.origin = {"projects", "p1"};
    r.members = {{MemberSource::staged(f.upload("doc")), "song.json", "doc"}};
    return must(f.lib->recycle_put_app_item(r)).id;
  };
  run_io_flow({"begin an app restore", [=](LibraryFixture& f) { *entry_id = put_item(f); },
               [=](LibraryFixture& f) { return bool(f.lib->recycle_begin_app_restore(*entry_id)); },
               [=](LibraryFixture& f, bool ok) {
                 // Beginning a restore leaves the entry in the bin whatever the outcome; it is
                 // finishing that takes it out.
                 EXPECT_TRUE(f.lib->entry(*entry_id));
                 bool open = false;
                 for (const auto& op : f.lib->journal_list(true))
                   open = open || op.kind == OpKind::kAppRestore;
                 // An operation is open exactly when the call said it began. One left over from a
                 // failed begin would be unknown to the caller, who got no id to finish it with.
                 EXPECT_EQ(open, ok);
               }});
  run_io_flow({"finish an app restore",
               [=](LibraryFixture& f) {
                 *entry_id = put_item(f);
                 *op_id = must(f.lib->recycle_begin_app_restore(*entry_id)).id;
               },
               [=](LibraryFixture& f) {
                 return bool(f.lib->recycle_finish_app_restore(*entry_id, *op_id));
               },
               [=](LibraryFixture& f, bool ok) {
                 if (ok) {
                   EXPECT_FALSE(f.lib->entry(*entry_id));
                 }
               }});
}

TEST(IoFaults, Exports) {
  auto asset_id = std::make_shared<std::string>();
  run_io_flow({"exporting two members",
               [=](LibraryFixture& f) {
                 auto r = f.lib->import(
                     f.request("Kit", {{MemberSource::staged(f.upload("one")), "a/one.wav", ""},
                                       {MemberSource::staged(f.upload("two")), "b/two.wav", ""}}));
                 *asset_id = must(std::move(r)).asset.id;
                 // The target folder is made in setup, so a failure to create it is not among the
                 // faults tried.
                 sfs::create_directories(f.dir.path / "out");
               },
               [=](LibraryFixture& f) {
                 return bool(f.lib->export_asset(*asset_id, f.dir.path / "out", std::nullopt));
               },
               [=](LibraryFixture& f, bool ok) {
                 const auto names = names_in(f.dir.path / "out");
                 // Both members go under one folder, "Kit", so a success leaves one name. A
                 // failure must leave none: no partial folder and no temporary file.
                 EXPECT_EQ(names.size(), ok ? 1u : 0u);
                 if (ok) {
                   // Reads the second member, so an export that stopped after the first and still
                   // reported success would be caught.
                   EXPECT_EQ(slurp(f.dir.path / "out" / "Kit" / "b" / "two.wav"), "two");
                 }
               }});
}

TEST(IoFaults, DeviceOperations) {
  auto entry_id = std::make_shared<std::string>();
  // Naming an entry makes begin claim that entry as well as write the operation, so the fault can
  // also fall between the two.
  run_io_flow({"begin a device pull naming an entry",
               [=](LibraryFixture& f) {
                 CaptureRequest r;
                 r.kind = "sound";
                 r.name = "Kick";
                 r.device_instance_id = "unassigned";
                 r.restore_target.slot = "1";
                 r.members = {{MemberSource::staged(f.upload("pcm")), "s.pcm", "pcm"}};
                 *entry_id = must(f.lib->recycle_capture(r)).id;
               },
               [=](LibraryFixture& f) {
                 OpBegin b;
                 b.kind = OpKind::kDevicePull;
                 b.entry_id = *entry_id;
                 return bool(f.lib->journal_begin(b));
               },
               [=](LibraryFixture& f, bool ok) {
                 bool open = false;
                 for (const auto& op : f.lib->journal_list(true))
                   open = open || op.kind == OpKind::kDevicePull;
                 EXPECT_EQ(open, ok);
               }});
}

}  // namespace
}  // namespace kestrin::library
