/*
 * Checks how an app's own records go into the bin and come back out. Requests built by the
 * fixture's `item` go through `recycle_put_app_item`, which takes over moved sources, copies plain
 * ones and answers a repeat with the entry it already has. The way back has two steps: a begin
 * claims the entry with a journal operation, then a finish removes the entry or a cancel leaves it
 * in the bin. The tests compare three things that have to agree: the entry, the operation and the
 * files on disk.
 */
#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace kestrin::library {
namespace {

using namespace testing;

struct AppFixture : LibraryFixture {
  // Everything but the members and the record id is fixed, so two calls with the default record
  // share the origin `project-library`/`p1`. The repeat tests rely on that to be recognised as the
  // same item.
  AppItemRequest item(std::vector<MemberInput> members, std::string record = "p1") {
    return AppItemRequest{"sample",
                          "Song",
                          {"project-library", std::move(record)},
                          std::move(members),
                          Json{{"bpm", 120}},
                          Completeness::kComplete};
  }
};

TEST(AppItems, MovedFilesComeInAndTheirSourcesGo) {
  AppFixture f;
  const std::string moved = f.file("song.json", "song");
  const std::string copied = f.file("cover.png", "cover");
  RecycleEntry e =
      must(f.lib->recycle_put_app_item(f.item({{MemberSource::move(moved), "song.json", "project"},
                                               {MemberSource::file(copied), "cover.png", ""}})));
  EXPECT_EQ(e.type(), "app-item");
  EXPECT_EQ(e.app_item()->origin, (AppOrigin{"project-library", "p1"}));
  EXPECT_EQ(e.members()[0].hash, sha256_text("song"));
  EXPECT_FALSE(sfs::exists(moved));
  EXPECT_TRUE(sfs::exists(copied));
  Op op = f.op_of(OpKind::kBinAppItem);
  EXPECT_EQ(op.state, OpState::kCommitted);
  // Only the moved member is recorded, under its place in the request: `song.json` is index 0,
  // while the copied `cover.png` at index 1 leaves no move behind.
  EXPECT_EQ(op.moves.size(), 1u);
  EXPECT_EQ(op.moves[0].index, 0u);
  EXPECT_FALSE(op.error);
}

// A moved file that has another name is copied in: writing through that name later must not
// change what the bin keeps.
TEST(AppItems, AMovedFileWithASecondNameIsCopiedNotLinked) {
  AppFixture f;
  const std::string moved = f.file("song.json", "song");
  const sfs::path other = f.outside() / "song-elsewhere.json";
  sfs::create_hard_link(moved, other);
  RecycleEntry e =
      must(f.lib->recycle_put_app_item(f.item({{MemberSource::move(moved), "song.json", ""}})));
  EXPECT_FALSE(sfs::exists(moved));  // the moved name is gone, the other stays the user's
  // A store that had linked the object to the moved file would show a count of 2 here, and the
  // write below would reach the object through the shared file.
  EXPECT_EQ(sfs::hard_link_count(other), 1u);
  EXPECT_EQ(sfs::hard_link_count(f.object_file("song")), 1u);
  {
    // Opening with `in | out` keeps the file and overwrites it in place. A plain `ofstream` would
    // truncate it first. The new text is as long as the old, so only the content can tell them
    // apart.
    std::ofstream out(other, std::ios::binary | std::ios::in | std::ios::out);
    out << "SONG";
  }
  EXPECT_EQ(slurp(f.object_file("song")), "song");
  EXPECT_TRUE(f.lib->verify_members(e.members()));
}

TEST(AppItems, AMoveIsNeverRedirectedThroughAFolderSwappedForALink) {
  AppFixture f;
  f.file("scope/song.json", "mine");
  f.file("elsewhere/song.json", "not mine");
  // Resolved first, so the swapped `scope` is the only link in the paths below and a link higher
  // up cannot be what causes the refusal.
  const auto real = sfs::canonical(f.outside());
  // The scope checked `scope/song.json`; then `scope` was swapped for a link to elsewhere.
  sfs::rename(real / "scope", real / "scope-old");
  sfs::create_directory_symlink(real / "elsewhere", real / "scope");
  auto r = f.lib->recycle_put_app_item(
      f.item({{MemberSource::move((real / "scope" / "song.json").string()), "song.json", ""}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "io");
  EXPECT_EQ(slurp(real / "elsewhere" / "song.json"), "not mine");
  EXPECT_TRUE(f.lib->recycle_list().empty());

  // A repeat put removes its unchanged sources the same way: not through a link.
  sfs::remove(real / "scope");
  sfs::rename(real / "scope-old", real / "scope");
  const auto song = (real / "scope" / "song.json").string();
  must(f.lib->recycle_put_app_item(f.item({{MemberSource::move(song), "song.json", ""}})));
  // The first put took this file away, so it is written again with the same bytes to make the next
  // put a repeat.
  f.file("scope/song.json", "mine");
  sfs::rename(real / "scope", real / "scope-old");
  // This time the file behind the link has the very content the bin holds. Comparing hashes would
  // let it be removed, so only noticing the link can save it.
  f.file("elsewhere/song.json", "mine");
  sfs::create_directory_symlink(real / "elsewhere", real / "scope");
  auto repeat = f.lib->recycle_put_app_item(f.item({{MemberSource::move(song), "song.json", ""}}));
  EXPECT_FALSE(repeat);
  EXPECT_TRUE(sfs::exists(real / "elsewhere" / "song.json"));
}

TEST(AppItems, TheSameItemTwiceGivesTheFirstEntry) {
  AppFixture f;
  RecycleEntry first = must(f.lib->recycle_put_app_item(
      f.item({{MemberSource::move(f.file("a.json", "A")), "a.json", ""}})));
  const std::string again = f.file("a.json", "A");
  // Taken after the first put, so an equal count later shows that the repeat wrote no operation of
  // its own.
  const std::size_t ops = f.lib->journal_list(false).size();
  // The member name differs in case and its last field is new, yet origin and content match, so
  // this still counts as the same item.
  RecycleEntry second =
      must(f.lib->recycle_put_app_item(f.item({{MemberSource::move(again), "A.JSON", "x"}})));
  EXPECT_EQ(second.id, first.id);
  EXPECT_FALSE(sfs::exists(again));  // unchanged, so removed
  EXPECT_EQ(f.lib->journal_list(false).size(), ops);
  EXPECT_EQ(f.lib->recycle_list().size(), 1u);
  // Changed content: a second entry beside the first.
  RecycleEntry third = must(f.lib->recycle_put_app_item(
      f.item({{MemberSource::move(f.file("a.json", "B")), "a.json", ""}})));
  EXPECT_NE(third.id, first.id);
  EXPECT_EQ(f.lib->recycle_list().size(), 2u);
  // The record id is two spaces: a blank one is refused just as a missing one would be.
  EXPECT_EQ(
      f.lib->recycle_put_app_item(f.item({{MemberSource::staged(f.upload("x")), "x", ""}}, "  "))
          .error()
          .message(),
      "invalid request: an app item names its app store and record");
}

TEST(AppItems, RestoreBeginFinishAndCancel) {
  AppFixture f;
  RecycleEntry e = must(f.lib->recycle_put_app_item(
      f.item({{MemberSource::staged(f.upload("song")), "s.json", ""}})));
  Op op = must(f.lib->recycle_begin_app_restore(e.id));
  EXPECT_EQ(op.kind, OpKind::kAppRestore);
  EXPECT_EQ(op.state, OpState::kWriting);
  // A new entry's claim count is 0. Each begin raises it and the operation remembers the value,
  // here 1, for the finish to compare.
  EXPECT_EQ(op.entry_generation, 1u);
  EXPECT_EQ(op.objects, std::vector<std::string>{sha256_text("song")});
  EXPECT_EQ(f.lib->recycle_begin_app_restore(e.id).error().message(),
            "entry is held by an unsettled operation: recycle entry " + e.id +
                " is held by an unfinished op");
  Op cancelled = must(f.lib->recycle_cancel_app_restore(op.id));
  EXPECT_EQ(cancelled.state, OpState::kInterrupted);
  EXPECT_EQ(cancelled.error, "cancelled by the app");
  EXPECT_TRUE(f.lib->entry(e.id));
  EXPECT_EQ(f.lib->recycle_cancel_app_restore(op.id).error().message(),
            "cannot move an operation from Interrupted to Committed");

  Op second = must(f.lib->recycle_begin_app_restore(e.id));
  // Cancelling does not lower the count, so the second claim gets 2 and cannot be confused with
  // the cancelled one.
  EXPECT_EQ(second.entry_generation, 2u);
  // The refusal leaves the operation as it was: the finish with the right entry id still succeeds
  // after it.
  EXPECT_EQ(f.lib->recycle_finish_app_restore("other", second.id).error().message(),
            "invalid request: op " + second.id + " is not a restore of entry other");
  ASSERT_TRUE(f.lib->recycle_finish_app_restore(e.id, second.id));
  EXPECT_FALSE(f.lib->entry(e.id));
  EXPECT_EQ(must(f.lib->op(second.id)).state, OpState::kCommitted);
  // The entry is already gone by now, yet the error is about the operation, so its state is
  // checked before the entry is looked up.
  EXPECT_EQ(f.lib->recycle_finish_app_restore(e.id, second.id).error().message(),
            "cannot move an operation from Committed to Committed");
  EXPECT_TRUE(sfs::exists(f.object_file("song")));  // left for garbage collection
  auto not_item = f.lib->delete_asset(f.import_bytes("Kick", "k").id);
  EXPECT_EQ(f.lib->recycle_begin_app_restore(not_item->id).error().message(),
            "invalid request: entry " + not_item->id + " is not an app item");
}

TEST(AppItems, AFinishAfterAnotherClaimLeavesTheEntry) {
  AppFixture f;
  RecycleEntry e = must(f.lib->recycle_put_app_item(
      f.item({{MemberSource::staged(f.upload("song")), "s.json", ""}})));
  Op op = must(f.lib->recycle_begin_app_restore(e.id));
  // Something else rewrote the entry's claim count meanwhile.
  RecycleEntry bumped = *f.lib->entry(e.id);
  // The begin left the count at 1 and this makes it 2, while the operation still remembers 1. The
  // mismatch is what the finish must notice before it removes anything.
  bumped.use_generation += 1;
  ASSERT_TRUE(f.lib->put_entry(bumped));
  EXPECT_EQ(f.lib->recycle_finish_app_restore(e.id, op.id).error().message(),
            "invalid request: entry " + e.id + " has been used since op " + op.id +
                " began, so it stays in the bin");
  // A refused finish does not settle the operation, which stays in writing.
  EXPECT_EQ(must(f.lib->op(op.id)).state, OpState::kWriting);
  EXPECT_TRUE(f.lib->entry(e.id));
}

}  // namespace
}  // namespace kestrin::library
