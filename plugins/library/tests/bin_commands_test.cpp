// Device instances, the recycle bin, restores, device captures and app items through the
// commands.

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "plugins/library/tests/harness.h"

namespace kestrin::library_plugin {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using library::testing::slurp;
using library::testing::spit;

// Builds the payload for device_sighted. The serial is passed as Json so that a row can give
// nullptr to mean no serial at all, which is a different input from a string of blanks.
Json sighting(const std::string& family, const std::string& model, Json serial,
              const std::string& name = "K.O.") {
  Json s = {{"familyId", family}, {"modelId", model}, {"name", name}};
  // A null serial leaves the key out of the payload. A blank string is still sent, so the command
  // itself has to treat it as no serial.
  if (!serial.is_null()) s["serial"] = serial;
  return s;
}

// Runs the rows in order against one library, so each row depends on the devices the earlier rows
// left behind. Moving or removing a row can change what later rows should expect.
TEST(Devices, TheSightingTable) {
  Harness h;
  struct Case {
    std::string what;
    Json sighting;
    std::string id;  // "unassigned", "new", or the name of an earlier case whose id it matches
    std::string model;
  };
  // Together the rows fix what makes two sightings the same device. Family and serial are trimmed,
  // so " SN1 " and "SN1" match, but letter case counts, so "sn1" is another device. A device first
  // seen as "EP" takes the model "EP-1320" when its serial returns with that model. Once it has
  // that model, the same serial under "EP-40" makes a new device.
  const Case cases[] = {
      {"no serial", sighting("ep", "EP-133", nullptr), "unassigned", "EP-133"},
      {"blank serial", sighting("ep", "EP-133", "   "), "unassigned", "EP-133"},
      {"serial with spaces", sighting(" ep ", "EP-133", " SN1 "), "new", "EP-133"},
      {"the bare serial", sighting("ep", "EP-133", "SN1"), "serial with spaces", "EP-133"},
      {"another letter case", sighting("ep", "EP-133", "sn1"), "new", "EP-133"},
      {"model unknown at first", sighting("ep", "EP", "SN2"), "new", "EP"},
      {"then known", sighting("ep", "EP-1320", "SN2"), "model unknown at first", "EP-1320"},
      {"a second real model", sighting("ep", "EP-40", "SN2"), "new", "EP-40"},
      {"another family", sighting("ko", "EP-133", "SN1"), "new", "EP-133"},
  };
  std::map<std::string, std::string> ids;
  std::set<std::string> seen;
  for (const auto& c : cases) {
    // Time moves before each row, so a repeated sighting has a lastSeenAt later than its
    // createdAt. The equality checked for new devices therefore shows that both were set by this
    // sighting.
    h.clock.advance(1);
    Json d = h.ok("device_sighted", {{"sighting", c.sighting}});
    const std::string id = d.at("id");
    EXPECT_EQ(d.at("modelId"), c.model) << c.what;
    // Sightings without a usable serial share the one fixed id "unassigned", and the answer
    // carries no serial key, even for the row that sent blanks.
    if (c.id == "unassigned") {
      EXPECT_EQ(id, "unassigned") << c.what;
      EXPECT_EQ(d.at("identity"), "unresolved") << c.what;
      EXPECT_FALSE(d.contains("serial")) << c.what;
    } else if (c.id == "new") {
      // New means unlike every id returned so far, including "unassigned", not just unlike the row
      // before.
      EXPECT_FALSE(seen.contains(id)) << c.what;
      EXPECT_EQ(d.at("identity"), "verified") << c.what;
      EXPECT_EQ(d.at("createdAt"), d.at("lastSeenAt")) << c.what;
    } else {
      // The row names an earlier row, whose id was stored under its description. A description
      // that matches no earlier row makes at() throw, so keep the two texts in step when editing
      // the table.
      EXPECT_EQ(id, ids.at(c.id)) << c.what;
      EXPECT_EQ(d.at("lastSeenAt"), h.clock.now()) << c.what;
      EXPECT_EQ(d.at("name"), "K.O.") << c.what;
    }
    ids[c.what] = id;
    seen.insert(id);
  }
  Json list = h.ok("devices_list");
  // Nine rows leave five devices: SN1, sn1, SN2 as EP-1320, SN2 as EP-40, and SN1 in family ko.
  // The two sightings without a serial add nothing to the list.
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].at("serial"), "SN1");
  // The name is checked even when there is no serial and so no new device to store it on.
  EXPECT_EQ(message_of(h.err("device_sighted", {{"sighting", sighting("ep", "EP", nullptr, " ")}})),
            "invalid request: name is empty or has a control character");

  // Binding by hand needs no serial, and the identity records that the user chose it. The padded
  // names here and in the rename below are trimmed.
  Json bound =
      h.ok("device_bind", {{"familyId", "ep"}, {"modelId", "EP-40"}, {"name", " Riddim "}});
  EXPECT_EQ(bound.at("identity"), "user-bound");
  EXPECT_EQ(h.ok("device_rename", {{"id", bound.at("id")}, {"name", " Mine "}}).at("name"), "Mine");
  // Both the id and the name are unacceptable here. The error is about the id, so "unassigned" is
  // turned away as a device that doesn't exist, whatever the name.
  EXPECT_EQ(message_of(h.err("device_rename", {{"id", "unassigned"}, {"name", ""}})),
            "not found: device unassigned");
}

// Gives recycle_empty one entry for each possible fate, plus one that is both held and pinned, an
// unknown id and a repeated id, and checks that each id lands in exactly one list.
TEST(Bin, EmptyingSortsEveryIdIntoOneList) {
  Harness h;
  h.register_sample_kind();
  const std::string dev = h.device();
  const std::string plain = h.capture("Plain", "shared", dev).at("id");
  const std::string pinned = h.capture("Pinned", "p", dev).at("id");
  const std::string held = h.capture("Held", "h", dev, {{"slot", "7"}}).at("id");
  const std::string held_pinned = h.capture("Both", "b", dev, {{"slot", "8"}}).at("id");
  // This asset has the same content as the entry "Plain", so both rest on one stored object. That
  // is what makes the count of removed objects zero further down.
  h.import("Keeps the object", "shared");
  h.ok("recycle_pin", {{"entryId", pinned}, {"pinned", true}});
  h.ok("recycle_pin", {{"entryId", held_pinned}, {"pinned", true}});
  // An operation that has only been begun already holds its entry. Neither of these is advanced or
  // settled, so the holds last to the end of the test.
  for (const auto& [entry, slot] : {std::pair{held, "7"}, std::pair{held_pinned, "8"}}) {
    h.ok("journal_begin", {{"begin",
                            {{"kind", "device-restore"},
                             {"destructive", false},
                             {"entryId", entry},
                             {"deviceInstanceId", dev},
                             {"target", {{"slot", slot}}}}}});
  }
  // The id in plain is given twice but must be reported once. The entry that is both held and
  // pinned must be reported as held only.
  Json report =
      h.ok("recycle_empty", {{"entryIds", {plain, pinned, held, held_pinned, "gone", plain}}});
  // The held list comes back ordered by id, not in the order asked. Ids aren't known beforehand,
  // so the expected pair has to be sorted the same way.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return Json(v);
  };
  EXPECT_EQ(report.at("deleted"), Json::array({plain}));
  EXPECT_EQ(report.at("held"), sorted({held, held_pinned}));
  EXPECT_EQ(report.at("pinned"), Json::array({pinned}));
  EXPECT_EQ(report.at("notFound"), Json::array({"gone"}));
  EXPECT_EQ(report.at("objectsRemoved"), 0);  // the asset still uses it
  // Checks the order of the keys as well as their names. The order isn't alphabetical, so this
  // also relies on Json keeping keys as they were inserted.
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"deleted", "held", "pinned", "notFound",
                                            "objectsRemoved", "bytesFreed"}));
  // An empty request is valid and gives the full report with empty lists and zeros, so a caller
  // can read each key without testing for it.
  EXPECT_EQ(h.ok("recycle_empty", {{"entryIds", Json::array()}}), Json({{"deleted", Json::array()},
                                                                        {"held", Json::array()},
                                                                        {"pinned", Json::array()},
                                                                        {"notFound", Json::array()},
                                                                        {"objectsRemoved", 0},
                                                                        {"bytesFreed", 0}}));
  // Deleting one entry for good ignores its pin, but not a hold.
  EXPECT_EQ(h.ok("recycle_delete", {{"entryId", pinned}}).at("deleted"), Json::array({pinned}));
  EXPECT_EQ(message_of(h.err("recycle_delete", {{"entryId", held}})),
            "entry is held by an unsettled operation: recycle entry " + held +
                " is in use by an unfinished op");
}

// Asks for restore plans under different device states. Planning changes nothing, which is why the
// same entry can be planned again and again with only the context varying.
TEST(Bin, RestorePlans) {
  Harness h;
  h.register_sample_kind();
  const std::string dev = h.device();
  auto plan = [&](const std::string& entry, Json context) {
    return h.ok("recycle_plan_restore", {{"entryId", entry}, {"context", context}});
  };
  const std::string slot2 = h.capture("Kick", "k", dev, {{"slot", "A2"}}).at("id");
  const Json bank =
      Json::array({{{"id", "A"}, {"slots", {"A1", "A2", "A3", "A4"}}, {"readOnly", false}}});
  // Varies only what matters to the slot cases: which slots are occupied, and what to do when the
  // wanted one is among them. The bank and the connected device stay the same.
  auto ctx = [&](Json occupied, const std::string& taken) {
    return Json{{"slotBanks", bank},
                {"occupiedSlots", occupied},
                {"onSlotTaken", taken},
                {"connectedDeviceInstanceId", dev}};
  };
  // The entry came from A2, which is taken. The plan is refused, but it still names A1, the only
  // slot of the four not listed as occupied, so the caller can offer it.
  EXPECT_EQ(plan(slot2, ctx({"A2", "A3", "A4"}, "refuse")),
            Json({{"outcome", "refused"}, {"reason", "slot-occupied"}, {"nextFreeSlot", "A1"}}));
  // With the same occupied slots, this policy turns the free slot into the target, so the plan
  // moves from A2 to A1 and keeps the name.
  EXPECT_EQ(plan(slot2, ctx({"A2", "A3", "A4"}, "next-free-slot")),
            Json({{"outcome", "next-free-slot"},
                  {"name", "Kick"},
                  {"target", {{"slot", "A1"}}},
                  {"fromReadOnly", false}}));
  // Replace stays on the entry's own slot A2 even though A1 is free.
  EXPECT_EQ(plan(slot2, ctx({"A2", "A3", "A4"}, "replace")),
            Json({{"outcome", "replace"}, {"name", "Kick"}, {"target", {{"slot", "A2"}}}}));
  // With all four slots taken there is nothing to offer, so the reason changes and no nextFreeSlot
  // key appears.
  EXPECT_EQ(plan(slot2, ctx({"A1", "A2", "A3", "A4"}, "next-free-slot")),
            Json({{"outcome", "refused"}, {"reason", "no-free-slot"}}));
  // The policy only matters once the slot is taken. With A2 free, even "refuse" gives the original
  // place.
  EXPECT_EQ(plan(slot2, ctx(Json::array(), "refuse")),
            Json({{"outcome", "original"}, {"name", "Kick"}, {"target", {{"slot", "A2"}}}}));
  // An empty context is accepted, but it names no connected device, and that is reason enough to
  // refuse.
  EXPECT_EQ(plan(slot2, Json::object()),
            Json({{"outcome", "refused"}, {"reason", "device-not-connected"}}));

  // A capture with a locator is kept beside the file already there by numbering the name before
  // the extension. "a/kick.wav" is taken, and "A/KICK 2.wav" blocks number 2 because locators are
  // compared without regard to letter case, so the result is "a/kick 3.wav". The slot is carried
  // along unchanged.
  const std::string located =
      h.capture("Kick", "k2", dev, {{"locator", "a/kick.wav"}, {"slot", "9"}}).at("id");
  EXPECT_EQ(
      plan(located, {{"occupiedLocators", {"a/kick.wav", "A/KICK 2.wav"}},
                     {"connectedDeviceInstanceId", dev}}),
      Json({{"outcome", "keep-both"}, {"target", {{"locator", "a/kick 3.wav"}, {"slot", "9"}}}}));
  // A capture with no known device can't be planned even while a device is connected, since the
  // connected one can't be matched to it. Assigning the device is what makes the same plan
  // succeed.
  const std::string loose = h.capture("Kick", "k3", "unassigned", {{"slot", "1"}}).at("id");
  EXPECT_EQ(plan(loose, {{"connectedDeviceInstanceId", dev}}).at("reason"), "device-not-connected");
  Json assigned = h.ok("recycle_assign_device", {{"entryId", loose}, {"deviceInstanceId", dev}});
  EXPECT_EQ(assigned.at("capture").at("deviceInstanceId"), dev);
  EXPECT_EQ(plan(loose, {{"connectedDeviceInstanceId", dev}}).at("outcome"), "original");
  // Assignment works once: after it the entry is no longer unassigned, so even naming the same
  // device again is refused.
  EXPECT_EQ(
      message_of(h.err("recycle_assign_device", {{"entryId", loose}, {"deviceInstanceId", dev}})),
      "invalid request: entry " + loose + " is not an unassigned device capture");
  // The bank has an id but no slots and no readOnly. Such a malformed request is answered with a
  // plain string instead of an error object, so code_of and message_of aren't used here.
  EXPECT_TRUE(h.err("recycle_plan_restore",
                    {{"entryId", slot2}, {"context", {{"slotBanks", {{{"id", "A"}}}}}}})
                  .is_string());
}

// With a limit of 6 bytes, "Snare 2" would need 7, so the name loses a letter and becomes "Snar
// 2". At 10 the number takes two digits, and the name loses another: "Sna 10".
TEST(Bin, RestoredNamesAreNumberedWithinTheByteLimit) {
  Harness h;
  h.register_sample_kind({{"maxNameBytes", 6}});
  const std::string dev = h.device();
  const std::string entry = h.capture("Snare", "s", dev).at("id");
  // This asset takes the plain name first, so even the first restore must be numbered, starting at
  // 2.
  h.import("Snare", "one");
  std::vector<std::string> numbered;
  // Nine restores, for the numbers 2 to 10. The first uses the entry captured above, and the
  // others capture a new sound with content of its own.
  for (int n = 2; n <= 10; ++n) {
    // Each restore of the same sound takes the next number; the name part shrinks to fit.
    const std::string e =
        n == 2 ? entry
               : h.capture("Snare", "s" + std::to_string(n), dev).at("id").get<std::string>();
    Json r = h.ok("recycle_restore", {{"entryId", e}});
    // The answer gives the full original name, not the shortened one, so the caller can tell the
    // user what was changed.
    EXPECT_EQ(r.at("renamedFrom"), "Snare");
    numbered.push_back(r.at("asset").at("name"));
  }
  EXPECT_EQ(numbered.front(), "Snar 2");
  // Index 7 is the restore numbered 9, the last one that fits a single digit.
  EXPECT_EQ(numbered[7], "Snar 9");
  EXPECT_EQ(numbered.back(), "Sna 10");
  const std::string last = h.capture("Snare", "s11", dev).at("id");
  // Numbering is what happens by default. A caller who asks for "refuse" gets the clash back as an
  // error.
  EXPECT_EQ(message_of(h.err("recycle_restore", {{"entryId", last}, {"onNameClash", "refuse"}})),
            "name taken: Snare");
}

// An undo token is tied to the monotonic clock, which the test moves by hand. The steps cover a
// clash that keeps the ticket, a retry in time, work that starts too late, and an attempt with no
// ticket left.
TEST(Bin, UndoIsGoodOnceWithinTheWindow) {
  std::atomic<int> hook_delay_ms{0};
  // The hook is set up while the harness is still being built, so it can't use the harness's clock
  // yet. It reads this pointer instead, and passes no time while it is null. Both variables are
  // captured by reference and must be declared before the harness so that they outlive it.
  FakeMonotonic* mono = nullptr;
  Harness h([&](Builder& b) {
    // The hook runs after the ticket is taken and before the work: time spent here is time
    // the command waited for the library.
    b.access_hook = [&](Access) -> std::expected<void, Denied> {
      if (mono) mono->advance(std::chrono::milliseconds(hook_delay_ms.load()));
      return {};
    };
  });
  mono = &h.mono;
  h.register_sample_kind();
  // Imports a sound with its name as its content and deletes it at once. The answer describes the
  // bin entry, so its id is the entry's id, and it carries the undo token.
  auto deleted = [&](const std::string& name) {
    const std::string id = h.import(name, name).at("asset").at("id");
    return h.ok("delete_asset", {{"id", id}});
  };
  Json kick = deleted("Kick");
  const std::string entry = kick.at("id");
  const std::string token = kick.at("undoToken");
  // A clash: refused under the entry's own name, and the ticket stays for another try.
  const std::string blocker = h.import("Kick", "other").at("asset").at("id");
  EXPECT_EQ(message_of(h.err("recycle_undo_delete", {{"entryId", entry}, {"undoToken", token}})),
            "name taken: Kick");
  // Removing the asset that took the name is all the retry needs. The token is the one that has
  // already failed once.
  h.ok("delete_asset", {{"id", blocker}});
  // Nine seconds are still inside the window, so this retry succeeds. The 10.5 seconds used
  // further down are outside it.
  h.mono.advance(9s);
  Json undone = h.ok("recycle_undo_delete", {{"entryId", entry}, {"undoToken", token}});
  EXPECT_EQ(undone.at("asset").at("name"), "Kick");
  // Asks the undo store directly, because the command would not show the difference: without a
  // ticket it falls back to an ordinary restore.
  EXPECT_EQ(h.state().undo().take(token, entry), std::nullopt);  // used up

  // A token taken in time whose work starts after the window is used up and refused.
  Json snare = deleted("Snare");
  // Set only after the deletion, so the token is still fresh when the command is called. The 10.5
  // seconds pass inside the hook, between taking the ticket and starting the work.
  hook_delay_ms = 10'500;
  Json late = h.err("recycle_undo_delete",
                    {{"entryId", snare.at("id")}, {"undoToken", snare.at("undoToken")}});
  EXPECT_EQ(message_of(late), "the library isn't available: the undo window has passed");
  hook_delay_ms = 0;
  // Without a ticket it is an ordinary restore.
  Json plain = h.ok("recycle_undo_delete",
                    {{"entryId", snare.at("id")}, {"undoToken", snare.at("undoToken")}});
  EXPECT_EQ(plain.at("asset").at("name"), "Snare");
}

// Putting an app item is repeatable: the same record with the same content gives the existing
// entry, while changed content makes another one.
TEST(Bin, AnAppItemPutTwiceGivesTheFirstEntryWithANewToken) {
  Harness h;
  h.register_sample_kind();
  ASSERT_TRUE(add_project_library(h.app->context()));
  const auto folder = h.data() / "project-library" / "p1";
  // The source is moved, not copied, so the file is gone after each put and has to be written
  // again before the next.
  auto put = [&](const std::string& content) {
    spit(folder / "project.json", content);
    return h.ok(
        "recycle_put_app_item",
        {{"request",
          {{"kind", "ep:sample"},
           {"name", "Song"},
           {"origin", {{"appStore", "projects"}, {"recordId", "p1"}}},
           {"members",
            Json::array({{{"path", "project.json"},
                          {"role", "record"},
                          {"source", {{"move", (folder / "project.json").string()}}}}})}}}});
  };
  Json first = put("{\"bpm\":120}");
  EXPECT_EQ(first.at("type"), "app-item");
  EXPECT_FALSE(sfs::exists(folder / "project.json"));
  // Counts settled operations too, so an operation begun and finished inside the second put would
  // show up in the comparison.
  const std::size_t ops = h.ok("journal_list", {{"unsettledOnly", false}}).size();
  Json second = put("{\"bpm\":120}");
  EXPECT_EQ(second.at("id"), first.at("id"));
  EXPECT_NE(second.at("undoToken"), first.at("undoToken"));
  // The second put stores nothing new, yet it still removes the source file, as the caller was
  // promised a move.
  EXPECT_FALSE(sfs::exists(folder / "project.json"));
  EXPECT_EQ(h.ok("journal_list", {{"unsettledOnly", false}}).size(), ops);
  // The record id is the same as before and only the content differs, and that is enough for a
  // separate entry.
  EXPECT_NE(put("{\"bpm\":90}").at("id"), first.at("id"));

  // Restoring it: begin with the token, finish; a second finish finds nothing to do.
  Json op = h.ok("recycle_begin_app_restore",
                 {{"entryId", first.at("id")}, {"undoToken", second.at("undoToken")}});
  EXPECT_EQ(op.at("kind"), "app-restore");
  EXPECT_EQ(op.at("entryGeneration"), 1);
  // The operation begun above holds the entry, so two restores of one item can't run side by side.
  EXPECT_EQ(code_of(h.err("recycle_begin_app_restore", {{"entryId", first.at("id")}})), "held");
  EXPECT_TRUE(
      h.ok("recycle_finish_app_restore", {{"entryId", first.at("id")}, {"opId", op.at("id")}})
          .is_null());
  EXPECT_EQ(message_of(h.err("recycle_cancel_app_restore", {{"opId", op.at("id")}})),
            "cannot move an operation from Committed to Committed");
}

// A restore that has begun must be able to end, or its entry would stay held. Cancelling therefore
// has to work even while the access hook refuses.
TEST(Bin, AppRestoresEndEvenWhenTheHookRefusesEverything) {
  // The hook captures this by reference, so it is declared before the harness. It stays false
  // until an operation exists, because putting the item and beginning its restore both need
  // access.
  std::atomic<bool> refuse{false};
  Harness h([&](Builder& b) {
    b.access_hook = [&](Access) -> std::expected<void, Denied> {
      if (refuse) return std::unexpected(Denied{"no"});
      return {};
    };
  });
  h.register_sample_kind();
  Json entry = h.ok("recycle_put_app_item",
                    {{"request",
                      {{"kind", "ep:sample"},
                       {"name", "Song"},
                       {"origin", {{"appStore", "projects"}, {"recordId", "p9"}}},
                       {"members", Json::array({{{"path", "project.json"},
                                                 {"role", ""},
                                                 {"source", {{"staged", h.stage("{}")}}}}})}}}});
  Json op = h.ok("recycle_begin_app_restore", {{"entryId", entry.at("id")}});
  refuse = true;
  // The entry is already held by the first operation, but the answer is "library-locked": access
  // is decided before the hold is looked at.
  EXPECT_EQ(code_of(h.err("recycle_begin_app_restore", {{"entryId", entry.at("id")}})),
            "library-locked");
  Json cancelled = h.ok("recycle_cancel_app_restore", {{"opId", op.at("id")}});
  // A cancelled restore ends as interrupted, with a fixed text that tells it from other
  // interruptions.
  EXPECT_EQ(cancelled.at("state"), "interrupted");
  EXPECT_EQ(cancelled.at("error"), "cancelled by the app");
}

// The road of a sound put back on its device over another one.
TEST(Bin, TheDeviceRestoreRoad) {
  Harness h;
  h.register_sample_kind();
  const std::string dev = h.device();
  const std::string a = h.capture("Kick", "old kick", dev, {{"slot", "5"}}).at("id");
  // Slot 5 now holds B, which the restore overwrites: B is kept first.
  const std::string b = h.capture("Clap", "clap", dev, {{"slot", "5"}}).at("id");
  // The operation is marked destructive because slot 5 is overwritten. Beginning it holds entry a;
  // entry b isn't tied to it until it is attached below.
  Json op = h.ok("journal_begin", {{"begin",
                                    {{"kind", "device-restore"},
                                     {"destructive", true},
                                     {"entryId", a},
                                     {"deviceInstanceId", dev},
                                     {"target", {{"slot", "5"}}},
                                     {"detail", {{"from", "bin"}}}}}});
  const std::string id = op.at("id");
  EXPECT_EQ(op.at("entryGeneration"), 1);
  EXPECT_EQ(h.ok("journal_attach_recovery", {{"opId", id}, {"entryId", b}}).at("recoveryEntryId"),
            b);
  // Both entries are held now, one as the source of the restore and the other as the copy of what
  // it overwrites. Neither may be emptied while the outcome is open.
  EXPECT_EQ(h.ok("recycle_empty", {{"entryIds", {a, b}}}).at("held").size(), 2u);
  // Finishing takes the entry out of the bin, so it is refused until the journal says that the
  // sound is committed on the device.
  EXPECT_EQ(message_of(h.err("recycle_finish_capture_restore", {{"entryId", a}, {"opId", id}})),
            "invalid request: op " + id + " is not a committed device restore of entry " + a);
  // The operation goes through these states one at a time, in this order, and each answer must
  // show the state just asked for.
  for (const char* s : {"writing", "verifying", "committed"})
    EXPECT_EQ(h.ok("journal_advance", {{"opId", id}, {"state", s}}).at("state"), s);
  EXPECT_TRUE(h.ok("recycle_finish_capture_restore", {{"entryId", a}, {"opId", id}}).is_null());
  // Finishing removes only the restored entry. The overwritten sound stays in the bin, and its
  // generation shows that an operation has used it.
  Json bin = h.ok("recycle_list");
  ASSERT_EQ(bin.size(), 1u);
  EXPECT_EQ(bin[0].at("id"), b);
  EXPECT_EQ(bin[0].at("useGeneration"), 1);
  // Settled, B is no longer held and can be emptied.
  EXPECT_EQ(h.ok("recycle_empty", {{"entryIds", {b}}}).at("deleted"), Json::array({b}));
  // The entry left the bin with the first finish, so a repeat reports it as not found and doesn't
  // get as far as the operation.
  EXPECT_EQ(message_of(h.err("recycle_finish_capture_restore", {{"entryId", a}, {"opId", id}})),
            "not found: recycle entry " + a);
}

// Follows the hold through expiry: an expired entry survives the purge while its operation is
// open, and goes once the operation has settled, even by failing.
TEST(Bin, TheHoldOnARestoredCaptureLastsUntilItsOpSettles) {
  Harness h;
  h.register_sample_kind();
  const std::string dev = h.device();
  const std::string b = h.capture("Clap", "clap", dev, {{"slot", "5"}}).at("id");
  const std::string a = h.capture("Kick", "kick", dev, {{"slot", "5"}}).at("id");
  const std::string id = h.ok("journal_begin", {{"begin",
                                                 {{"kind", "device-restore"},
                                                  {"destructive", true},
                                                  {"entryId", a},
                                                  {"deviceInstanceId", dev},
                                                  {"target", {{"slot", "5"}}}}}})
                             .at("id");
  h.ok("journal_attach_recovery", {{"opId", id}, {"entryId", b}});
  h.ok("journal_advance", {{"opId", id}, {"state", "writing"}});
  EXPECT_EQ(h.ok("recycle_empty", {{"entryIds", {b}}}).at("held"), Json::array({b}));
  // Both entries are held, yet neither list names them, because the purge only reports entries
  // that have expired.
  EXPECT_EQ(h.ok("purge_expired"), Json({{"purged", Json::array()}, {"held", Json::array()}}));
  h.clock.advance(2'592'000'000);
  // Now both have expired, so the purge reports them as held and leaves them in the bin.
  EXPECT_EQ(h.ok("purge_expired").at("held").size(), 2u);
  // A failure with a known outcome settles the operation and frees both entries. The next purge
  // takes them without any further step.
  h.ok("journal_fail", {{"opId", id}, {"error", "cable"}, {"outcomeKnown", true}});
  EXPECT_EQ(h.ok("purge_expired").at("purged").size(), 2u);
}

TEST(Bin, ExpiredEntriesArePurgedOnceAfterLaunch) {
  // The folder and the clock are declared outside both harnesses, so the second one opens the same
  // library at the time the first one left off.
  TempDir keep;
  FakeClock clock;
  std::string fresh;
  {
    Harness first([&](Builder& b) {
      b.root = keep.path / "library";
      b.clock = clock.clock();
    });
    first.register_sample_kind();
    first.capture("Old", "old", "unassigned");
    // Only the first capture is aged by this step. The second is made after it and is just 1 old
    // when the library is opened again.
    clock.advance(2'592'000'000);
    fresh = first.capture("Fresh", "fresh", "unassigned").at("id");
    clock.advance(1);
  }
  Harness second([&](Builder& b) {
    b.root = keep.path / "library";
    b.clock = clock.clock();
    b.maintain_at_launch = true;
  });
  // The ready event starts the upkeep. It is sent twice, and the bin must still end up with the
  // fresh entry alone.
  second.app->run_event({RunEvent::Kind::kReady, ""});
  second.app->run_event({RunEvent::Kind::kReady, ""});
  // The upkeep runs on the blocking pool; wait for the bin to settle, with a bound.
  // The bound is in time, not in tries: a loaded machine may take long to start the upkeep.
  Json bin;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    bin = second.ok("recycle_list");
    if (bin.size() == 1) break;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  ASSERT_EQ(bin.size(), 1u);
  EXPECT_EQ(bin[0].at("id"), fresh);
  // The purged entry's object is collected too.
  const std::string old_hex = library::hash_bytes("old");
  EXPECT_FALSE(
      sfs::exists(keep.path / "library" / "objects" / "sha256" / old_hex.substr(0, 2) / old_hex));
}

// Imports a batch whose middle entry can't be read, and checks that the entries around it still go
// in and that results keep the order of the request.
TEST(Legacy, EachEntryGetsItsResultInOrder) {
  Harness h;
  h.register_sample_kind();
  // Only the key and the source of the single member vary, so a difference in outcome comes from
  // one of those two.
  auto entry = [&](const std::string& key, Json source) {
    return Json{{"legacyKey", key},
                {"kind", "ep:sample"},
                {"name", "Old " + key},
                {"deletedAt", 1},
                {"type", "device-capture"},
                {"deviceInstanceId", "unassigned"},
                {"restoreTarget", {{"slot", "1"}}},
                {"members", Json::array({{{"path", "a.wav"}, {"role", ""}, {"source", source}}})}};
  };
  // The file really exists, so the failure comes from where it lies and not from its being
  // missing.
  const auto outside = h.dir.path / "outside.wav";
  spit(outside, "x");
  Json results =
      h.ok("recycle_import_legacy",
           {{"entries",
             {entry("k1", {{"staged", h.stage("one")}}), entry("k2", {{"file", outside.string()}}),
              entry("k3", {{"staged", h.stage("three")}})}}});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].at("outcome"), "imported");
  EXPECT_EQ(results[1].at("legacyKey"), "k2");
  EXPECT_EQ(results[1].at("outcome"), "failed");
  EXPECT_EQ(results[1].at("error").at("code"), "out-of-scope");
  EXPECT_EQ(results[2].at("outcome"), "imported");
  // The legacy key decides that this was imported before. The answer points to the entry made the
  // first time, so running an import again makes no duplicates.
  Json again =
      h.ok("recycle_import_legacy", {{"entries", {entry("k1", {{"staged", h.stage("one")}})}}});
  EXPECT_EQ(again[0].at("outcome"), "already-imported");
  EXPECT_EQ(again[0].at("entryId"), results[0].at("entryId"));
  EXPECT_EQ(h.ok("recycle_import_legacy", {{"entries", Json::array()}}), Json::array());
  // An entry without its required fields spoils the whole request, and the answer is a plain
  // string. A source that is merely out of scope fails alone, inside the results.
  EXPECT_TRUE(h.err("recycle_import_legacy", {{"entries", {{{"legacyKey", "k"}}}}}).is_string());
}

}  // namespace
}  // namespace kestrin::library_plugin
