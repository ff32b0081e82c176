// Device operations reported through the journal commands.

#include <atomic>
#include <set>

#include "plugins/library/tests/harness.h"

namespace kestrin::library_plugin {
namespace {

using namespace testing;

// The matrix test loops over these names twice, giving 7 × 7 = 49 pairs of states. They are
// spelled as the commands take and return them, and `op_in` has to be able to reach each one. A
// state added here without a branch there would leave its op in "planned", and the results would
// be filed under the wrong name.
const char* const kStates[] = {"planned",   "recovery-verified", "writing",          "verifying",
                               "committed", "interrupted",       "recovery-required"};

// Error messages spell states without hyphens and with capitals, so "recovery-required" becomes
// "RecoveryRequired". `up` starts true to raise the first letter, and each hyphen is dropped and
// raises the letter after it.
std::string camel(const std::string& state) {
  std::string out;
  bool up = true;
  for (char c : state) {
    if (c == '-') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(toupper(c)) : c;
    up = false;
  }
  return out;
}

struct Journal : Harness {
  std::string dev;
  Journal() {
    register_sample_kind();
    dev = device();
  }
  Json begin(Json b) { return ok("journal_begin", {{"begin", std::move(b)}}); }
  // Because the op is not destructive, it can go from "planned" straight to "writing" without a
  // recovery copy attached.
  Json send_op() {
    return begin({{"kind", "device-send"},
                  {"destructive", false},
                  {"deviceInstanceId", dev},
                  {"target", {{"slot", "5"}}}});
  }
  Json advance(const std::string& op, const std::string& state) {
    return call("journal_advance", {{"opId", op}, {"state", state}}).value();
  }
  // A non-destructive op brought to `state` by the commands.
  std::string op_in(const std::string& state) {
    // The clock moves first, so ops made one after another do not begin at the same reading. Each
    // call makes a new op and walks it along the legal path: for "verifying" that is begin,
    // advance to "writing", advance to "verifying". "planned" matches no branch and returns the op
    // as begun.
    clock.advance(1);
    const std::string id = send_op().at("id");
    auto step = [&](const char* to) { ok("journal_advance", {{"opId", id}, {"state", to}}); };
    if (state == "recovery-verified") {
      // "recovery-verified" is reached by attaching a copy, not by advancing. The op's id goes
      // into the captured bytes, so each op gets content of its own.
      const std::string entry = capture("Old", "old-" + id, dev).at("id");
      ok("journal_attach_recovery", {{"opId", id}, {"entryId", entry}});
    } else if (state == "writing") {
      step("writing");
    } else if (state == "verifying") {
      step("writing");
      step("verifying");
    } else if (state == "committed") {
      step("writing");
      step("verifying");
      step("committed");
    } else if (state == "interrupted" || state == "recovery-required") {
      // `outcomeKnown` picks the end state: true leads to "interrupted", false to
      // "recovery-required".
      ok("journal_fail",
         {{"opId", id}, {"error", "cut off"}, {"outcomeKnown", state == "interrupted"}});
    }
    return id;
  }
};

// Each check starts from a new op, since an accepted command would have moved the previous one.
// That makes 7 × (7 + 2 + 2) = 77 ops over the whole test.
TEST(JournalCommands, TheTransitionMatrix) {
  Journal j;
  // All the other 45 pairs must be refused, including a state to itself. "planned" to
  // "recovery-verified" is missing on purpose: that move belongs to `journal_attach_recovery`.
  // Nothing leaves "interrupted" or "recovery-required" by an advance.
  const std::set<std::pair<std::string, std::string>> allowed{{"planned", "writing"},
                                                              {"recovery-verified", "writing"},
                                                              {"writing", "verifying"},
                                                              {"verifying", "committed"}};
  // The loop variables are strings rather than `const char*`, so that `+` joins them and `==`
  // compares their text.
  for (const std::string from : kStates) {
    for (const std::string to : kStates) {
      SCOPED_TRACE(from + " -> " + to);
      const std::string id = j.op_in(from);
      Response r = j.call("journal_advance", {{"opId", id}, {"state", to}});
      if (allowed.contains({from, to})) {
        ASSERT_FALSE(r.is_error()) << r.value().dump();
        EXPECT_EQ(r.value().at("state"), to);
        // The last history record has to agree with the state, so a move that changed one without
        // the other fails here.
        EXPECT_EQ(r.value().at("history").back().at("state"), to);
      } else {
        ASSERT_TRUE(r.is_error());
        // The whole object is compared, so an extra field in the error would fail as well.
        EXPECT_EQ(r.value(), Json({{"code", "invalid-transition"},
                                   {"message", "cannot move an operation from " + camel(from) +
                                                   " to " + camel(to)}}));
      }
    }
    // Failing: every unsettled state may fail; a settled one may not.
    for (const bool known : {true, false}) {
      const std::string id = j.op_in(from);
      const std::string target = known ? "interrupted" : "recovery-required";
      Response r = j.call("journal_fail", {{"opId", id}, {"error", "e2"}, {"outcomeKnown", known}});
      // The refusal names the state that `outcomeKnown` would have chosen. A committed op failed
      // with an unknown outcome gives "from Committed to RecoveryRequired".
      if (from == "committed" || from == "interrupted") {
        EXPECT_EQ(message_of(r.value()),
                  "cannot move an operation from " + camel(from) + " to " + camel(target));
      } else {
        ASSERT_FALSE(r.is_error()) << r.value().dump();
        EXPECT_EQ(r.value().at("state"), target);
        // An op from "recovery-required" already carries the error "cut off" from `op_in`, so this
        // also shows that a later failure replaces the earlier text.
        EXPECT_EQ(r.value().at("error"), "e2");
      }
    }
    // Resolving: only an op waiting in recovery-required.
    for (const std::string res : {"committed", "interrupted"}) {
      const std::string id = j.op_in(from);
      Response r = j.call("journal_resolve", {{"opId", id}, {"resolution", res}});
      if (from == "recovery-required") {
        ASSERT_FALSE(r.is_error());
        EXPECT_EQ(r.value().at("state"), res);
      } else {
        EXPECT_EQ(message_of(r.value()),
                  "cannot move an operation from " + camel(from) + " to " + camel(res));
      }
    }
  }
}

TEST(JournalCommands, BeginRefusalsAndLocalOps) {
  Journal j;
  const std::string capture = j.capture("Kick", "kick", j.dev).at("id");
  // This entry belongs to no device, so the restore case that uses it has to name one itself. The
  // case using `capture` names none.
  const std::string loose = j.capture("Hat", "hat", "unassigned").at("id");
  struct Case {
    Json begin;
    std::string message;
  };
  // The restore cases get one step further each time: no entry named, an entry that does not
  // exist, then entries that do. The messages show the order of the checks, with the device's
  // connection looked at only after the entry is found.
  const Case cases[] = {
      {{{"kind", "delete-to-bin"}, {"destructive", false}},
       "invalid request: DeleteToBin is a local op; apps can only begin device ops"},
      {{{"kind", "device-delete"}, {"destructive", false}},
       "invalid request: a device delete is always destructive"},
      {{{"kind", "device-restore"}, {"destructive", false}},
       "invalid request: a device restore names the capture it restores"},
      {{{"kind", "device-restore"}, {"destructive", false}, {"entryId", "nope"}},
       "not found: recycle entry nope"},
      {{{"kind", "device-restore"},
        {"destructive", false},
        {"entryId", loose},
        {"deviceInstanceId", j.dev}},
       "restore refused: DeviceNotConnected"},
      {{{"kind", "device-restore"}, {"destructive", false}, {"entryId", capture}},
       "restore refused: DeviceNotConnected"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(j.err("journal_begin", {{"begin", c.begin}})), c.message);
  // An unknown kind fails while the arguments are read, so the error is a bare string instead of
  // an object with a code and a message.
  EXPECT_TRUE(j.err("journal_begin", {{"begin", {{"kind", "device-nap"}, {"destructive", true}}}})
                  .is_string());

  // The capture op that kept the sound is the library's own: the journal commands refuse it.
  std::string local;
  // Settled ops are listed too. Two captures were made above and the loop keeps the last one it
  // meets; either will do, as both are local.
  for (const auto& op : j.ok("journal_list", {{"unsettledOnly", false}}))
    if (op.at("kind") == "capture") local = op.at("id");
  EXPECT_EQ(message_of(j.err("journal_advance", {{"opId", local}, {"state", "writing"}})),
            "invalid request: op " + local + " is a local op; only the library moves it");
  EXPECT_EQ(message_of(j.err("journal_resolve", {{"opId", "x"}, {"resolution", "committed"}})),
            "not found: op x");
  // An advance with a null detail keeps it; with an object replaces it whole.
  Json op = j.begin({{"kind", "device-send"}, {"destructive", false}, {"detail", {{"a", 1}}}});
  EXPECT_EQ(
      j.ok("journal_advance", {{"opId", op.at("id")}, {"state", "writing"}, {"detail", nullptr}})
          .at("detail"),
      Json({{"a", 1}}));
  EXPECT_EQ(j.ok("journal_advance",
                 {{"opId", op.at("id")}, {"state", "verifying"}, {"detail", {{"b", 2}}}})
                .at("detail"),
            Json({{"b", 2}}));
}

// A detail nested deeper than a record may be would make the op's file unreadable at the next
// open, and an unreadable journal record holds every bin entry and stops garbage collection.
TEST(JournalCommands, ADetailTooDeepToReadBackIsRefusedAtTheBoundary) {
  Journal j;
  // One empty array wrapped 110 times gives 111 levels.
  Json deep = Json::array();
  // Past the record cap, yet within the bridge's own (128 levels), so the library answers.
  for (int i = 0; i < 110; ++i) deep = Json::array({deep});
  const std::string id = j.send_op().at("id");
  for (const char* command : {"journal_begin", "journal_advance"}) {
    SCOPED_TRACE(command);
    Json args = std::string(command) == "journal_begin"
                    ? Json{{"begin", {{"kind", "device-send"}, {"destructive", false}}}}
                    : Json{{"opId", id}, {"state", "writing"}};
    // The detail sits inside the "begin" object for one command and at the top level for the
    // other, so both ways in are tried with the same value.
    if (args.contains("begin"))
      args["begin"]["detail"] = deep;
    else
      args["detail"] = deep;
    Response r = j.call(command, args);
    ASSERT_TRUE(r.is_error());
    EXPECT_TRUE(r.value().is_string()) << "an argument error, not a library error";
    EXPECT_NE(r.value().get<std::string>().find("nests deeper than"), std::string::npos)
        << r.value();
  }
  // One op in the list means the refused begin created nothing, and "planned" means the refused
  // advance did not move the op.
  Json ops = j.ok("journal_list", {{"unsettledOnly", true}});
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].at("state"), "planned");
}

TEST(JournalCommands, ADeviceDeleteWritesOnlyWithAVerifiedRecoveryCopy) {
  Journal j;
  const std::string entry = j.capture("Kick", "kick", j.dev, {{"slot", "5"}}).at("id");
  Json op = j.begin({{"kind", "device-delete"},
                     {"destructive", true},
                     {"deviceInstanceId", j.dev},
                     {"target", {{"slot", "5"}}}});
  const std::string id = op.at("id");
  EXPECT_EQ(j.err("journal_advance", {{"opId", id}, {"state", "writing"}}),
            Json({{"code", "recovery-not-verified"},
                  {"message", "destructive operation has no verified recovery copy"}}));
  // A copy of another slot is not a copy of what the op deletes.
  const std::string other = j.capture("Snare", "snare", j.dev, {{"slot", "05"}}).at("id");
  EXPECT_EQ(message_of(j.err("journal_attach_recovery", {{"opId", id}, {"entryId", other}})),
            "recovery copy is not usable: entry " + other + " is of another item");
  Json attached = j.ok("journal_attach_recovery", {{"opId", id}, {"entryId", entry}});
  EXPECT_EQ(attached.at("state"), "recovery-verified");
  EXPECT_EQ(attached.at("recoveryEntryId"), entry);
  EXPECT_EQ(j.ok("journal_advance", {{"opId", id}, {"state", "writing"}}).at("state"), "writing");
  // The copy is held while the op is unsettled.
  EXPECT_EQ(j.ok("recycle_empty", {{"entryIds", {entry}}}).at("held"), Json::array({entry}));
}

TEST(JournalCommands, ADamagedRecoveryCopyIsRefusedAndQuarantined) {
  Journal j;
  Json entry = j.capture("Kick", "kick bytes", j.dev, {{"slot", "5"}});
  const std::string hash = entry.at("capture").at("members")[0].at("hash");
  // The first seven characters of the hash are a prefix that the path leaves out. The next two
  // name the folder, and everything after the prefix names the file.
  const auto object = j.root() / "objects" / "sha256" / hash.substr(7, 2) / hash.substr(7);
  // The owner's write bit is added to the stored object's permissions so that the overwrite below
  // does not depend on how the library left them.
  sfs::permissions(object, sfs::perms::owner_write, sfs::perm_options::add);
  // The new text has the same ten bytes in length as the old, so a size check would pass and only
  // hashing the content can tell them apart.
  library::testing::spit(object, "kick bytez");
  Json op = j.begin({{"kind", "device-delete"},
                     {"destructive", true},
                     {"deviceInstanceId", j.dev},
                     {"target", {{"slot", "5"}}}});
  Json e = j.err("journal_attach_recovery", {{"opId", op.at("id")}, {"entryId", entry.at("id")}});
  EXPECT_EQ(code_of(e), "recovery-invalid");
  EXPECT_TRUE(message_of(e).starts_with("recovery copy is not usable: entry " +
                                        entry.at("id").get<std::string>() +
                                        ": content does not match its hash"))
      << message_of(e);
  // The damaged object must leave its usual place and turn up in quarantine, while the op stays
  // where it was.
  EXPECT_FALSE(sfs::exists(object));
  EXPECT_FALSE(library::testing::names_in(j.root() / "objects" / "quarantine").empty());
  EXPECT_EQ(j.ok("journal_list", {{"unsettledOnly", true}}).back().at("state"), "planned");
}

TEST(JournalCommands, AFailureIsRecordedEvenWhenTheHookRefuses) {
  // Declared before the harness because the hook holds a reference to it, and so has to be
  // destroyed after it.
  std::atomic<bool> refuse{false};
  Harness h([&](Builder& b) {
    b.access_hook = [&](Access) -> std::expected<void, Denied> {
      if (refuse) return std::unexpected(Denied{"locked by the user"});
      return {};
    };
  });
  const std::string writing =
      h.ok("journal_begin", {{"begin", {{"kind", "device-send"}, {"destructive", false}}}})
          .at("id");
  h.ok("journal_advance", {{"opId", writing}, {"state", "writing"}});
  const std::string waiting =
      h.ok("journal_begin", {{"begin", {{"kind", "device-send"}, {"destructive", false}}}})
          .at("id");
  h.ok("journal_fail", {{"opId", waiting}, {"error", "first"}, {"outcomeKnown", false}});
  refuse = true;
  // The hook refuses by now, yet the failure of an op in "writing" is still recorded.
  Json failed =
      h.ok("journal_fail", {{"opId", writing}, {"error", "cable pulled"}, {"outcomeKnown", false}});
  EXPECT_EQ(failed.at("state"), "recovery-required");
  EXPECT_EQ(failed.at("error"), "cable pulled");
  // This op had already failed, so the hook's refusal applies to it. Without the hook the same
  // call would be accepted, as the matrix shows for "recovery-required".
  EXPECT_EQ(message_of(h.err("journal_fail",
                             {{"opId", waiting}, {"error", "again"}, {"outcomeKnown", true}})),
            "the library isn't available: locked by the user");
  EXPECT_EQ(code_of(h.err("journal_list", {{"unsettledOnly", true}})), "library-locked");
  // Listing is refused as well while the hook says no, so it has to be lifted before the op can be
  // read back.
  refuse = false;
  Json still = h.ok("journal_list", {{"unsettledOnly", true}});
  for (const auto& op : still)
    if (op.at("id") == waiting) {
      EXPECT_EQ(op.at("error"), "first");
    }
}

}  // namespace
}  // namespace kestrin::library_plugin
