// Save a Copy with a scripted folder picker and a fake share sheet.

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>

#include "plugins/library/save_copy.h"
#include "plugins/library/tests/harness.h"

namespace kestrin::library_plugin {
namespace {

using namespace testing;
using library::testing::slurp;
using library::testing::spit;

// The picked folder is made up front and starts empty, so a test can tell that nothing was written
// by listing it.
struct Saving : Harness {
  sfs::path out = dir.path / "picked";
  Saving() {
    register_sample_kind();
    sfs::create_directories(out);
  }
  // Queues the answer for one picker call, so a test calls this once for each save that will reach
  // the picker. No folder stands for the user closing the dialog. The lock guards the lists shared
  // with the scripted host.
  void will_pick(std::optional<sfs::path> folder) {
    std::lock_guard l(host.mu);
    if (folder)
      host.pick_answers.push_back(std::vector<sfs::path>{*folder});
    else
      host.pick_answers.push_back(std::nullopt);
  }
  std::size_t picks() {
    std::lock_guard l(host.mu);
    return host.picks.size();
  }
};

TEST(SaveCopy, OneAssetIntoThePickedFolder) {
  Saving s;
  const std::string id = s.import("Kick", "kick!").at("asset").at("id");
  EXPECT_EQ(s.ok("save_copy_available"), true);

  s.will_pick(std::nullopt);
  EXPECT_EQ(s.ok("save_copy", {{"id", id}}), Json({{"outcome", "cancelled"}}));
  // A relative path is not accepted as a destination: the command reports it just like a cancel
  // and writes nothing.
  s.will_pick(sfs::path("relative/folder"));
  EXPECT_EQ(s.ok("save_copy", {{"id", id}}), Json({{"outcome", "cancelled"}}));
  EXPECT_TRUE(library::testing::names_in(s.out).empty());

  s.will_pick(s.out);
  EXPECT_EQ(s.ok("save_copy", {{"id", id}}),
            Json({{"outcome", "saved"}, {"files", {(s.out / "Kick.wav").string()}}}));
  // The folder already holds Kick.wav from the save above, so the kind's rule has to find the next
  // name and leave the first file alone.
  s.will_pick(s.out);
  EXPECT_EQ(s.ok("save_copy", {{"id", id}, {"onNameClash", "kind-rule"}}).at("files"),
            Json::array({(s.out / "Kick 2.wav").string()}));
  EXPECT_EQ(slurp(s.out / "Kick 2.wav"), "kick!");
  // The refused save needs an answer queued too, because a name clash can only be found once the
  // folder is known.
  s.will_pick(s.out);
  EXPECT_EQ(code_of(s.err("save_copy", {{"id", id}, {"onNameClash", "refuse"}})), "name-taken");

  // Unknown content fails before any picker is shown.
  const std::size_t before = s.picks();
  EXPECT_EQ(message_of(s.err("save_copy", {{"id", "nope"}})), "not found: asset nope");
  EXPECT_EQ(message_of(s.err("save_copy_entry", {{"entryId", "nope"}})),
            "not found: recycle entry nope");
  EXPECT_EQ(s.picks(), before);
  // The picker opens on a folder, with no title or filters.
  std::lock_guard l(s.host.mu);
  EXPECT_EQ(s.host.picks.back().mode, FileDialog::Mode::kOpenFolder);
  EXPECT_TRUE(s.host.picks.back().filters.empty());
}

TEST(SaveCopy, BinEntriesTogetherWithPartialFailures) {
  Saving s;
  // Both entries carry the same name but different bytes, so the file names below come from the
  // clash rule and the contents show which entry landed where.
  const std::string a = s.capture("Snare", "one", "unassigned").at("id");
  const std::string b = s.capture("Snare", "two", "unassigned").at("id");
  EXPECT_EQ(message_of(s.err("save_copy_entries", {{"entryIds", Json::array()}})),
            "invalid request: Save Copies needs at least one entry");
  // When no entry in the list exists, the command fails as a whole and names the first one. One
  // known entry is enough to go on to the picker, as the cancelled call below shows.
  EXPECT_EQ(message_of(s.err("save_copy_entries", {{"entryIds", {"x", "y"}}})),
            "not found: recycle entry x");
  EXPECT_EQ(s.picks(), 0u);

  s.will_pick(std::nullopt);
  EXPECT_EQ(s.ok("save_copy_entries", {{"entryIds", {a, "gone"}}}),
            Json({{"outcome", "cancelled"}}));

  s.will_pick(s.out);
  // Results come back in the order of the request, and a repeated id is not merged. The two saves
  // of `a` become "Snare.wav" and "Snare 3.wav", with `b` taking "Snare 2.wav" between them.
  Json saved = s.ok("save_copy_entries", {{"entryIds", {a, "gone", b, a}}});
  EXPECT_EQ(saved.at("outcome"), "saved");
  const Json& e = saved.at("entries");
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(
      e[0],
      Json({{"status", "saved"}, {"entryId", a}, {"files", {(s.out / "Snare.wav").string()}}}));
  EXPECT_EQ(
      e[1],
      Json({{"status", "failed"},
            {"entryId", "gone"},
            {"error", {{"code", "not-found"}, {"message", "not found: recycle entry gone"}}}}));
  EXPECT_EQ(e[2].at("files"), Json::array({(s.out / "Snare 2.wav").string()}));
  EXPECT_EQ(e[3].at("files"), Json::array({(s.out / "Snare 3.wav").string()}));
  EXPECT_EQ(slurp(s.out / "Snare 2.wav"), "two");

  s.will_pick(s.out);
  // The folder still has "Snare.wav" in it. In a batch the clash is reported on the entry, so the
  // command itself succeeds.
  Json refused = s.ok("save_copy_entries", {{"entryIds", {a}}, {"onNameClash", "refuse"}});
  EXPECT_EQ(refused.at("entries")[0].at("error").at("code"), "name-taken");
}

TEST(SaveCopy, WithoutAnyPickerNothingIsOffered) {
  Harness h([](Builder& b) { b.host_dialogs = false; });
  EXPECT_EQ(h.ok("save_copy_available"), false);
  // The asset does not exist either, so this error shows that the picker is looked for before the
  // content.
  EXPECT_EQ(h.err("save_copy", {{"id", "nope"}}),
            Json({{"code", "dialog-missing"},
                  {"message",
                   "no folder picker: Save a Copy needs the host app to register dialog_plugin"}}));
  // A picker of the host's own takes precedence.
  auto chosen = std::make_shared<std::optional<sfs::path>>();
  h.app->context().manage(
      std::make_shared<FolderPicker>(FolderPicker{[chosen] { return *chosen; }}));
  EXPECT_EQ(h.ok("save_copy_available"), true);
  h.register_sample_kind();
  const std::string id = h.import("Hat", "hat").at("asset").at("id");
  EXPECT_EQ(h.ok("save_copy", {{"id", id}}), Json({{"outcome", "cancelled"}}));
}

TEST(SaveCopy, AnOpenPickerDoesNotHoldTheLibrary) {
  Saving s;
  const std::string id = s.import("Kick", "kick").at("asset").at("id");
  s.host.hold = true;
  // The command is sent without waiting, since its reply comes only after `answer()` below; a
  // blocking call would never get that far. The responder shares ownership of the promise, so it
  // can still be fulfilled if the test returns early.
  auto promise = std::make_shared<std::promise<Response>>();
  s.app->invoke(Invocation{"plugin:vantorel-library|save_copy", {{"id", id}}, std::nullopt, "main"},
                Responder([promise](Response r) { promise->set_value(std::move(r)); }));
  // Waiting for the picker makes sure that the commands below run while it is open, not before.
  ASSERT_TRUE(s.host.wait_open());
  // Other library commands run while the user looks for a folder.
  EXPECT_EQ(s.ok("get_asset", {{"id", id}}).at("name"), "Kick");
  s.import("Snare", "snare");
  s.host.answer(std::vector<sfs::path>{s.out});
  Response r = promise->get_future().get();
  EXPECT_EQ(r.value().at("files"), Json::array({(s.out / "Kick.wav").string()}));
}

// A host's picker or share root that throws fails the command with io; the process goes on and
// the sheet's slot is free for the next share.
TEST(SaveCopy, AHostStepThatThrowsFailsWithIo) {
  {
    // The first half has a harness of its own, so the picker that throws is not registered when
    // the share sheet is tried.
    Saving s;
    s.app->context().manage(std::make_shared<FolderPicker>(FolderPicker{
        []() -> std::optional<sfs::path> { throw std::runtime_error("picker broke"); }}));
    const std::string id = s.import("Kick", "kick").at("asset").at("id");
    // The text of the exception is kept and put after "io: ".
    EXPECT_EQ(s.err("save_copy", {{"id", id}}),
              Json({{"code", "io"}, {"message", "io: picker broke"}}));
    EXPECT_EQ(s.ok("get_asset", {{"id", id}}).at("name"), "Kick");
  }
  Saving s;
  // Shared with the closure so that the same registered sheet can throw on the first save and work
  // on the second.
  auto throws = std::make_shared<std::atomic<bool>>(true);
  auto sheet = std::make_shared<save_copy::ShareSheet>();
  const sfs::path root = s.dir.path / "shares";
  sheet->share_root = [throws, root]() -> library::Result<sfs::path> {
    if (*throws) throw std::runtime_error("no share root");
    return root;
  };
  sheet->present = [](const save_copy::Share&) -> library::Result<save_copy::SheetClosed> {
    return save_copy::SheetClosed{save_copy::SheetClosed::Kind::kShared, ""};
  };
  s.app->context().manage(sheet);
  const std::string id = s.import("Kick", "kick").at("asset").at("id");
  EXPECT_EQ(message_of(s.err("save_copy", {{"id", id}})), "io: no share root");
  *throws = false;
  // Had the failed attempt kept the sheet's slot, this save would be refused as busy.
  EXPECT_EQ(s.ok("save_copy", {{"id", id}}), Json({{"outcome", "shared"}, {"count", 1}}));
}

// A share sheet that blocks until the test lets it close. Everything it shares with the test is
// read and written under its lock; `shown` counts the sheets ever shown, so a wait for "one more"
// cannot miss a sheet that opened before the wait began.
struct FakeSheet {
  sfs::path root;
  std::mutex mu;
  std::condition_variable cv;
  int shown = 0;
  bool release = false;
  std::vector<save_copy::Share> shares;
  save_copy::SheetClosed answer{save_copy::SheetClosed::Kind::kShared, ""};

  // The closures hold a plain pointer to this object, so it must be alive whenever the library
  // asks for the share root or shows the sheet.
  std::shared_ptr<save_copy::ShareSheet> sheet() {
    auto s = std::make_shared<save_copy::ShareSheet>();
    s->share_root = [this]() -> library::Result<sfs::path> { return root; };
    s->present = [this](const save_copy::Share& share) -> library::Result<save_copy::SheetClosed> {
      std::unique_lock l(mu);
      shares.push_back(share);
      ++shown;
      // The share is recorded and counted before the notify, so a waiter that wakes up sees both.
      // Waiting then gives up the lock, which lets the test read the counters and call `set` while
      // the sheet is open.
      cv.notify_all();
      cv.wait(l, [&] { return release; });
      // Read after the wait, so a test can decide how a sheet closes while it is already showing.
      return answer;
    };
    return s;
  }
  int shown_count() {
    std::lock_guard l(mu);
    return shown;
  }
  // Waits (bounded, so a fault cannot hang the suite) until more than `before` sheets were shown.
  bool wait_shown(int before) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(60), [&] { return shown > before; });
  }
  // The setting stays in force for later sheets too, until the next call. With
  // `open_until_released` false, `release` is true and a sheet closes as soon as it is shown;
  // calling it that way also closes one that is open.
  void set(bool open_until_released, save_copy::SheetClosed closed) {
    {
      std::lock_guard l(mu);
      release = !open_until_released;
      answer = std::move(closed);
    }
    cv.notify_all();
  }
  // Returns a copy, so the caller can look through it without the lock.
  std::vector<save_copy::Share> all_shares() {
    std::lock_guard l(mu);
    return shares;
  }
};

TEST(SaveCopy, TheShareSheetRoute) {
  Saving s;
  FakeSheet fake;
  fake.root = s.dir.path / "shares";
  // Sheets close at once as shared until this is changed, so the blocking calls below can finish.
  fake.set(false, {save_copy::SheetClosed::Kind::kShared, ""});
  s.app->context().manage(fake.sheet());
  const std::string one = s.import("Kick", "kick").at("asset").at("id");
  EXPECT_EQ(s.ok("save_copy", {{"id", one}}), Json({{"outcome", "shared"}, {"count", 1}}));
  auto shares = fake.all_shares();
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_FALSE(shares[0].title);                 // one file: no title
  EXPECT_TRUE(sfs::exists(shares[0].files[0]));  // left for the sweep

  // Every entry of a batch failing (its object lost): no sheet, no folder left.
  Json lost = s.capture("Lost", "lost bytes", "unassigned");
  const std::string hash = lost.at("capture").at("members")[0].at("hash");
  // Removing the stored object leaves the entry in the bin with nothing to copy, so the batch
  // fails on its content and not on an unknown id.
  sfs::remove(s.root() / "objects" / "sha256" / hash.substr(7, 2) / hash.substr(7));
  const std::size_t folders = library::testing::names_in(fake.root).size();
  Json none = s.ok("save_copy_entries", {{"entryIds", {lost.at("id")}}});
  // The outcome is still "shared" with nothing sent; the count of 0 and the failed list tell the
  // caller what happened.
  EXPECT_EQ(none.at("outcome"), "shared");
  EXPECT_EQ(none.at("count"), 0);
  ASSERT_EQ(none.at("failed").size(), 1u);
  EXPECT_EQ(none.at("failed")[0].at("error").at("code"), "not-found");
  EXPECT_EQ(fake.all_shares().size(), 1u);
  // The share root already held folders from the earlier share, so the count is compared with the
  // one taken before.
  EXPECT_EQ(library::testing::names_in(fake.root).size(), folders);

  // Several files of one item carry its name as the title.
  Json pair = s.ok(
      "import",
      {{"request",
        {{"kind", "ep:sample"},
         {"name", "Pair"},
         {"members",
          Json::array({{{"path", "a.wav"}, {"role", ""}, {"source", {{"staged", s.stage("a")}}}},
                       {{"path", "b.wav"}, {"role", ""}, {"source", {{"staged", s.stage("b")}}}}})},
         {"provenance", {{"method", "imported"}, {"appId", "x"}, {"appVersion", "1"}}}}}});
  EXPECT_EQ(s.ok("save_copy", {{"id", pair.at("asset").at("id")}}).at("count"), 2);
  EXPECT_EQ(fake.all_shares().back().title, "Pair");

  // A second share while a sheet is open is refused at once.
  fake.set(true, {save_copy::SheetClosed::Kind::kCancelled, ""});
  // Read before the command is sent. Read afterwards, it might already include the new sheet, and
  // the wait would run to its limit.
  const int before = fake.shown_count();
  auto promise = std::make_shared<std::promise<Response>>();
  s.app->invoke(
      Invocation{"plugin:vantorel-library|save_copy", {{"id", one}}, std::nullopt, "main"},
      Responder([promise](Response r) { promise->set_value(std::move(r)); }));
  const bool opened = fake.wait_shown(before);
  // Lets go of a sheet that opens late, so the pending command can still end after the assertion
  // has left the test.
  if (!opened) fake.set(false, {save_copy::SheetClosed::Kind::kCancelled, ""});
  ASSERT_TRUE(opened) << "the sheet never opened";
  EXPECT_EQ(
      s.err("save_copy", {{"id", one}}),
      Json({{"code", "busy"},
            {"message",
             "a share sheet is already open: Save a Copy is already showing the share sheet"}}));
  // Closes the sheet held open above, and only then does the first command get its reply.
  fake.set(false, {save_copy::SheetClosed::Kind::kCancelled, ""});
  EXPECT_EQ(promise->get_future().get().value(), Json({{"outcome", "cancelled"}}));
  fake.set(false, {save_copy::SheetClosed::Kind::kFailed, "no network"});
  EXPECT_EQ(message_of(s.err("save_copy", {{"id", one}})), "the share failed: no network");
}

TEST(SaveCopy, TheStaleSweepKeepsADay) {
  library::testing::TempDir t;
  const sfs::path root = t.path / "shares";
  const std::uint64_t now_ms = 1'700'000'000'000;
  // Makes an entry of the given age in seconds; a negative age puts its time in the future. For
  // 86,400 the time is 1,700,000,000 − 86,400 = 1,699,913,600.
  auto child = [&](const std::string& name, std::int64_t age_s, bool folder) {
    const sfs::path p = root / name;
    if (folder) {
      sfs::create_directories(p / "inner");
      spit(p / "inner" / "f", "x");
    } else {
      spit(p, "x");
    }
    // Set last, because creating something inside a folder changes the folder's own time. What is
    // inside keeps its real, newer time.
    const timespec when{static_cast<time_t>(now_ms / 1000 - age_s), 0};
    const timespec times[2] = {when, when};
    utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  // The limit is tested from both sides: 86,399 seconds is kept and 86,400, exactly a day, is
  // removed. "old" goes although its inner folder is newer, so the age of the top entry decides.
  // Plain files are swept too, and a time in the future counts as young.
  child("young", 86'399, true);
  child("old", 86'400, true);
  child("old-file", 90'000, false);
  child("future", -3600, false);
  save_copy::sweep_stale(*fs::posix_fs(), root, now_ms);
  EXPECT_EQ(library::testing::names_in(root), (std::vector<std::string>{"future", "young"}));

  // A root that is a link is left alone.
  sfs::create_directory_symlink(root, t.path / "linked");
  // Old enough to be swept, so only the link can explain why it survives. Asking for a new share
  // folder under the real root then removes it.
  child("old2", 200'000, false);
  save_copy::sweep_stale(*fs::posix_fs(), t.path / "linked", now_ms);
  EXPECT_TRUE(sfs::exists(root / "old2"));
  auto fresh = save_copy::fresh_share_folder(*fs::posix_fs(), root, now_ms);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(sfs::exists(root / "old2"));
  EXPECT_EQ(fresh->filename().string().size(), 36u);
}

}  // namespace
}  // namespace kestrin::library_plugin
