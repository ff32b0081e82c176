// The command frame: dispatch, the open-once library cell, the access hook, the stopped library.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>

#include "platform/core/testing/forwarding_fs.h"
#include "plugins/library/tests/harness.h"

namespace kestrin::library_plugin {
namespace {

using namespace testing;

// The real file system, except that listing a folder throws while armed: an internal fault in
// the middle of a command's library work, or (with `out_of_memory`) an allocation that fails.
class ThrowingFs final : public kestrin::testing::ForwardingFs {
 public:
  // Atomic because the test flips it while the runtime's threads may be using the file system.
  std::atomic<bool> armed{false};
  // Has an effect only while `armed` is set; it picks which exception is thrown.
  std::atomic<bool> out_of_memory{false};

  // Only listing is overridden, so a test can let opening and kind registration through and then
  // arm the fault for the one command it wants to break.
  fs::IoResult<std::vector<std::string>> list_dir(const fs::Path& p) override {
    if (armed) {
      if (out_of_memory) throw std::bad_alloc();
      throw std::runtime_error("listing blew up");
    }
    return in.list_dir(p);
  }
};

TEST(Frame, EveryCommandIsDispatchedAndOthersAreNotFound) {
  Harness h;
  const auto& names = command_names();
  // A fixed count makes adding or removing a command a deliberate change here too.
  EXPECT_EQ(names.size(), 48u);
  std::set<std::string> unique(names.begin(), names.end());
  // The set drops repeats, so a smaller size would reveal a name listed twice.
  EXPECT_EQ(unique.size(), names.size());
  const std::set<std::string> built{
      "free_space",     "gc",           "export_asset", "read_object_chunk",
      "read_object",    "delete_asset", "update_asset", "rename_asset",
      "get_asset",      "list_assets",  "import",       "stage_abort",
      "stage_finish",   "stage_append", "stage_begin",  "stage_bytes",
      "register_kinds", "status"};
  for (const auto& name : built) {
    // Every command answers; none with the bridge's "not found".
    Response r = h.call(name, Json::object());
    // Only plain strings are searched. A library error is an object, and its message may rightly
    // say "not found", as for a missing asset.
    if (r.is_error() && r.value().is_string()) {
      EXPECT_EQ(r.value().get<std::string>().find("not found"), std::string::npos) << name;
    }
  }
  // Harness grants permissions for the names in command_names() alone, so this name is also
  // ungranted; the answer must still be the dispatcher's "not found" text.
  Response unknown = h.call("rename_everything");
  ASSERT_TRUE(unknown.is_error());
  EXPECT_EQ(unknown.value(), Json("Command rename_everything not found"));
}

TEST(Frame, ArgumentErrorsAreTheBridgesPlainText) {
  Harness h;
  Response r = h.call("get_asset", Json::object());
  ASSERT_TRUE(r.is_error());
  ASSERT_TRUE(r.value().is_string());
  EXPECT_EQ(r.value().get<std::string>(),
            "invalid args `id` for command `get_asset`: command get_asset missing required key id");
  // A form's reader names the key it failed on.
  Json bad = h.err("list_assets", {{"query", {{"sort", 5}}}});
  // Only the start is compared, which holds the key and the command; the rest depends on how the
  // reader words the failure.
  ASSERT_TRUE(bad.is_string());
  EXPECT_TRUE(bad.get<std::string>().starts_with("invalid args `query` for command `list_assets`"))
      << bad;
}

TEST(Frame, ALibraryHeldByAnotherProcessIsLockedWhileFreeSpaceAnswers) {
  // `ready` carries one byte from the child once it has tried the lock, and `release` carries one
  // back when the child may exit.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  TempDir held;
  sfs::create_directories(held.path / "library");
  const std::string lock_file = (held.path / "library" / "library.lock").string();
  // The fork comes before the Harness is built, because that starts worker threads and a forked
  // child keeps only the thread that called fork.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0666);
    // The child reports '1' only if it opened the file and took the lock without waiting; any
    // failure gives '0' and the parent's assertion stops the test.
    char c = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    // _exit leaves without running the exit handlers and stream flushes inherited from the test
    // process. The lock goes with the process.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has reported, so the library is opened only after the lock is held.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  {
    Harness h([&](Builder& b) { b.root = held.path / "library"; });
    for (const char* name : {"status", "list_assets", "gc"}) {
      // list_assets needs its `query`; without it the answer would be an argument error instead of
      // "locked".
      Json args =
          std::string(name) == "list_assets" ? Json{{"query", Json::object()}} : Json::object();
      Json e = h.err(name, args);
      EXPECT_EQ(code_of(e), "locked") << name;
      EXPECT_EQ(message_of(e), "the library is open in another process") << name;
    }
    // Free space must be answered without an open library, so the lock held by the child doesn't
    // matter to it.
    Json space = h.ok("free_space");
    EXPECT_GT(space.at("totalBytes").get<std::uint64_t>(), 0u);
    EXPECT_EQ(space.begin().key(), "freeBytes");
  }
  (void)!write(release[1], "x", 1);
  // Reaps the child, which exits once its read of the release byte returns.
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(Frame, ALibraryNotOpenedYetIsInvalid) {
  // With eager opening switched off nothing opens the library here, so the command meets an empty
  // cell rather than a failed open.
  Harness h([](Builder& b) { b.open_eagerly = false; });
  Json e = h.err("status");
  EXPECT_EQ(code_of(e), "invalid");
  EXPECT_EQ(message_of(e), "invalid request: the library isn't open yet");
  // As with a locked library, free_space doesn't depend on the cell being filled.
  EXPECT_FALSE(h.call("free_space").is_error());
}

TEST(Frame, AnInternalFaultStopsTheLibraryForGood) {
  auto throwing = std::make_shared<ThrowingFs>();
  Harness h([&](Builder& b) { b.fs = throwing; });
  h.register_sample_kind();
  // Armed only after the library is open and the kind registered, so the fault strikes inside gc
  // and nowhere earlier.
  throwing->armed = true;
  Json first = h.err("gc");
  // The command that hits the fault reports io with the exception's own text; the later ones get
  // the fixed "corrupt" answer.
  EXPECT_EQ(code_of(first), "io");
  EXPECT_NE(message_of(first).find("listing blew up"), std::string::npos);
  // With the file system working again, the errors that follow can come only from the remembered
  // stop, not from a second fault.
  throwing->armed = false;
  // The library may be half-changed in memory: nothing touches it again.
  for (const char* name : {"status", "gc", "stage_begin"}) {
    Json e = h.err(name);
    EXPECT_EQ(code_of(e), "corrupt") << name;
    EXPECT_EQ(message_of(e),
              "record is damaged: the library stopped after an internal error; restart the app");
  }
  EXPECT_FALSE(h.call("free_space").is_error());
  // The mutex is free: a command that does not need the library still runs, and the stopped
  // answer comes at once rather than by waiting.
  Json again = h.err("status");
  EXPECT_EQ(code_of(again), "corrupt");
}

TEST(Frame, RunningOutOfMemoryFailsOneCommandOnly) {
  auto throwing = std::make_shared<ThrowingFs>();
  Harness h([&](Builder& b) { b.fs = throwing; });
  h.register_sample_kind();
  // Chosen before arming, so that no listing in between can throw the runtime_error, which would
  // stop the library for good.
  throwing->out_of_memory = true;
  throwing->armed = true;
  Json first = h.err("gc");
  EXPECT_EQ(code_of(first), "io");
  // The counterpart of the test above: bad_alloc also ends as io, but with a fixed message, and it
  // must not mark the library as stopped.
  EXPECT_EQ(message_of(first), "io: the library work ran out of memory");
  throwing->armed = false;
  // The same command now succeeds on the same library. It removes nothing, since no object was
  // ever stored.
  EXPECT_EQ(h.ok("gc").at("objectsRemoved"), 0);
  EXPECT_FALSE(h.call("status").is_error());
}

// A call that cannot be read is answered with the bridge's argument error whatever the hook
// and the library would say: every command reads its arguments first.
TEST(Frame, ArgumentsAreReadBeforeAnyCheck) {
  // These commands have no required key to leave out, so an empty object gives them no argument
  // error.
  const std::set<std::string> no_arguments{"free_space",    "gc",           "devices_list",
                                           "purge_expired", "recycle_list", "stage_begin",
                                           "stage_bytes",   "status",       "save_copy_available"};
  // The hook refuses everything, so a command that asked it before reading its arguments would
  // answer with a library-locked object instead of a string.
  Harness h([](Builder& b) {
    b.access_hook = [](Access) -> std::expected<void, Denied> {
      return std::unexpected(Denied{"closed"});
    };
  });
  for (const auto& name : command_names()) {
    if (no_arguments.contains(name)) continue;
    Response r = h.call(name, Json::object());
    ASSERT_TRUE(r.is_error()) << name;
    ASSERT_TRUE(r.value().is_string()) << name << ": " << r.value().dump();
    EXPECT_TRUE(r.value().get<std::string>().starts_with("invalid args `")) << r.value();
  }
  // Also when only a later argument is missing.
  Response pin = h.call("recycle_pin", {{"entryId", "e"}});
  // The first key is present and only `pinned` is missing, so the error must name the second. A
  // command that checked access between its two reads would fail here.
  ASSERT_TRUE(pin.value().is_string()) << pin.value().dump();
  EXPECT_TRUE(pin.value().get<std::string>().starts_with("invalid args `pinned`"));
}

TEST(Frame, TheAccessHookDecidesPerClass) {
  struct Case {
    std::string name;
    // Takes the class being asked for and either allows it or gives a reason, which appears after
    // "the library isn't available: ".
    std::function<std::expected<void, Denied>(Access)> hook;
    std::string delete_message;  // empty: allowed
    bool read_allowed;
  };
  const Case cases[] = {
      {"allows all", [](Access) -> std::expected<void, Denied> { return {}; }, "", true},
      {"refuses deletes",
       [](Access a) -> std::expected<void, Denied> {
         if (a == Access::kDelete) return std::unexpected(Denied{"the bin is closed"});
         return {};
       },
       "the library isn't available: the bin is closed", true},
      {"throws",
       [](Access) -> std::expected<void, Denied> { throw std::runtime_error("hook broke"); },
       "the library isn't available: the access check failed", false},
  };
  // Each hook faces a delete and a read of an asset that doesn't exist. "Not found" therefore
  // proves the request got past the hook to the library, and "library-locked" that it was turned
  // away.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h([&](Builder& b) { b.access_hook = c.hook; });
    Json del = h.err("delete_asset", {{"id", "nope"}});
    if (c.delete_message.empty()) {
      EXPECT_EQ(message_of(del), "not found: asset nope");
    } else {
      EXPECT_EQ(code_of(del), "library-locked");
      // For the throwing hook this is a general text: an exception counts as a refusal, and its
      // own message isn't passed on.
      EXPECT_EQ(message_of(del), c.delete_message);
    }
    Json get = h.err("get_asset", {{"id", "nope"}});
    // Refusing deletes must leave reads working, while a hook that throws closes both.
    EXPECT_EQ(code_of(get), c.read_allowed ? "not-found" : "library-locked");
  }
}

// Every command passes its own class to the hook (or none), whatever the outcome of its work.
TEST(Frame, EachCommandAsksTheHookWithItsClass) {
  // Guards `asked`, which the hook fills during a command, possibly on another thread, while the
  // test clears and reads it.
  std::mutex mu;
  std::vector<Access> asked;
  // Starts as a refusal so that the table can use made-up ids: the commands are turned away before
  // those ids matter. It is switched off for the real undo at the end.
  std::atomic<bool> refuse{true};
  Harness h([&](Builder& b) {
    b.access_hook = [&](Access a) -> std::expected<void, Denied> {
      std::lock_guard l(mu);
      asked.push_back(a);
      if (refuse) return std::unexpected(Denied{"closed"});
      return {};
    };
  });
  // `none` has no initializer and is therefore an empty optional; it marks the commands that don't
  // consult the hook at all.
  const std::optional<Access> R = Access::kRead, D = Access::kDelete, W = Access::kWrite, none;
  // Well formed, with the prefix and 64 hex digits, so that the read commands get past argument
  // reading and reach the hook.
  const std::string hash = "sha256:" + std::string(64, 'a');
  struct Case {
    std::string command;
    Json args;
    // The class the hook should be asked for, or empty if it shouldn't be asked.
    std::optional<Access> access;
  };
  // The arguments need only be readable, not name anything real. Note recycle_undo_delete: with a
  // token that isn't accepted it counts as a write, whereas the last part of the test expects
  // kDelete for a genuine one.
  const Case cases[] = {
      {"free_space", Json::object(), R},
      {"gc", Json::object(), D},
      {"device_rename", {{"id", "d"}, {"name", "n"}}, W},
      {"device_bind", {{"familyId", "f"}, {"modelId", "m"}, {"name", "n"}}, W},
      {"device_sighted", {{"sighting", {{"familyId", "f"}, {"modelId", "m"}, {"name", "n"}}}}, W},
      {"devices_list", Json::object(), R},
      {"journal_list", {{"unsettledOnly", false}}, W},
      {"journal_resolve", {{"opId", "o"}, {"resolution", "committed"}}, W},
      {"journal_fail", {{"opId", "o"}, {"error", "e"}, {"outcomeKnown", true}}, W},
      {"journal_advance", {{"opId", "o"}, {"state", "writing"}}, W},
      {"journal_attach_recovery", {{"opId", "o"}, {"entryId", "e"}}, W},
      {"journal_begin", {{"begin", {{"kind", "device-send"}, {"destructive", false}}}}, W},
      {"purge_expired", Json::object(), D},
      {"recycle_finish_capture_restore", {{"entryId", "e"}, {"opId", "o"}}, W},
      {"recycle_plan_restore", {{"entryId", "e"}, {"context", Json::object()}}, W},
      {"recycle_assign_device", {{"entryId", "e"}, {"deviceInstanceId", "d"}}, W},
      {"recycle_capture",
       {{"request",
         {{"kind", "k"},
          {"name", "n"},
          {"deviceInstanceId", "unassigned"},
          {"restoreTarget", Json::object()},
          {"members", Json::array()}}}},
       W},
      {"recycle_empty", {{"entryIds", Json::array()}}, D},
      {"recycle_delete", {{"entryId", "e"}}, D},
      {"recycle_pin", {{"entryId", "e"}, {"pinned", true}}, D},
      {"recycle_undo_delete", {{"entryId", "e"}, {"undoToken", "not-a-token"}}, W},
      {"recycle_restore", {{"entryId", "e"}}, W},
      {"recycle_list", Json::object(), R},
      {"save_copy_available", Json::object(), R},
      {"save_copy_entries", {{"entryIds", {"e"}}}, R},
      {"save_copy_entry", {{"entryId", "e"}}, R},
      {"save_copy", {{"id", "a"}}, R},
      {"export_asset", {{"id", "a"}, {"destDir", "/"}}, R},
      {"read_object_chunk", {{"hash", hash}, {"offset", 0}, {"len", 1}}, R},
      {"read_object", {{"hash", hash}}, R},
      {"recycle_import_legacy", {{"entries", Json::array()}}, D},
      {"recycle_cancel_app_restore", {{"opId", "o"}}, none},
      {"recycle_finish_app_restore", {{"entryId", "e"}, {"opId", "o"}}, none},
      {"recycle_begin_app_restore", {{"entryId", "e"}}, W},
      {"recycle_put_app_item",
       {{"request",
         {{"kind", "k"},
          {"name", "n"},
          {"origin", {{"appStore", "s"}, {"recordId", "r"}}},
          {"members", Json::array()}}}},
       D},
      {"delete_asset", {{"id", "a"}}, D},
      {"update_asset", {{"id", "a"}, {"update", Json::object()}}, W},
      {"rename_asset", {{"id", "a"}, {"name", "n"}}, W},
      {"get_asset", {{"id", "a"}}, R},
      {"list_assets", {{"query", Json::object()}}, R},
      {"import",
       {{"request",
         {{"kind", "k"},
          {"name", "n"},
          {"members", Json::array()},
          {"provenance", {{"method", "imported"}, {"appId", "a"}, {"appVersion", "1"}}}}}},
       W},
      {"stage_abort", {{"id", "i"}}, W},
      {"stage_finish", {{"id", "i"}}, W},
      {"stage_append", {{"id", "i"}, {"offset", 0}, {"chunk", ""}}, W},
      {"stage_begin", Json::object(), W},
      {"stage_bytes", Json::array({1}), W},
      {"register_kinds", {{"kinds", Json::array()}}, R},
      {"status", Json::object(), R},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    seen.insert(c.command);
    {
      std::lock_guard l(mu);
      // Cleared before each call, so what is recorded afterwards belongs to this command alone.
      asked.clear();
    }
    Response r = h.call(c.command, c.args);
    // Taken only after the call has returned; holding it during the call would block the hook,
    // which locks the same mutex.
    std::lock_guard l(mu);
    if (!c.access) {
      EXPECT_TRUE(asked.empty());
      continue;
    }
    // Exactly one question per command: none would mean an unguarded command, and two would mean
    // the check is repeated. The assertion also protects the index below.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], *c.access);
    // A refusal is the answer, except for a failure report on an op that waits for nobody.
    if (c.command != "journal_fail") {
      EXPECT_EQ(code_of(r.value()), "library-locked") << r.value();
    }
  }
  // Compares both ways, so a new command without a row fails here, as does a row for a command
  // that no longer exists.
  EXPECT_EQ(seen, std::set<std::string>(command_names().begin(), command_names().end()));

  // A token accepted for its own entry lowers an undo to the class of bin housekeeping.
  refuse = false;
  h.register_sample_kind();
  // Imports an asset and deletes it at once; the answer is the bin entry, with its id and the undo
  // token used below.
  Json deleted = h.ok("delete_asset", {{"id", h.import("Kick", "kick").at("asset").at("id")}});
  {
    std::lock_guard l(mu);
    // Drops the questions raised by registering, importing and deleting, so only the undo's own is
    // left to compare.
    asked.clear();
  }
  h.ok("recycle_undo_delete",
       {{"entryId", deleted.at("id")}, {"undoToken", deleted.at("undoToken")}});
  std::lock_guard l(mu);
  // Compares the whole list, so the undo must ask once and as kDelete, not as the kWrite that the
  // table expects for a bad token.
  EXPECT_EQ(asked, std::vector<Access>{Access::kDelete});
}

TEST(Frame, CommandsSentTogetherAllAnswer) {
  Harness h;
  h.register_sample_kind();
  // Shared, because a promise can't be copied and both the responder and this list need to hold
  // it.
  std::vector<std::shared_ptr<std::promise<Response>>> promises;
  for (int i = 0; i < 12; ++i) {
    auto p = std::make_shared<std::promise<Response>>();
    promises.push_back(p);
    // Sends directly instead of through Harness::call, which waits for each reply before returning
    // and would run the commands one after another.
    h.app->invoke(
        Invocation{"plugin:vantorel-library|stage_begin", Json::object(), std::nullopt, "main"},
        Responder([p](Response r) { p->set_value(std::move(r)); }));
  }
  std::set<std::string> ids;
  for (auto& p : promises) {
    // Blocks without draining the main loop, unlike Harness::call, so these replies have to arrive
    // without the main thread's help.
    Response r = p->get_future().get();
    ASSERT_FALSE(r.is_error()) << r.value().dump();
    ids.insert(r.value().get<std::string>());
  }
  // The set merges equal ids, so fewer than 12 would mean that two simultaneous calls were given
  // the same upload.
  EXPECT_EQ(ids.size(), 12u);
}

}  // namespace
}  // namespace kestrin::library_plugin
