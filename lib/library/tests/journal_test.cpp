/*
 * Checks how captures in the bin are planned back onto a device and how the journal tracks device
 * operations. A capture becomes a bin entry, a plan decides where it could go, and a journal
 * operation then claims the entry and moves through its states until the entry can be taken out. A
 * destructive operation needs a verified recovery copy before it may write, while a
 * non-destructive one may skip that step. Error messages and serialised plans are compared as
 * whole strings, so their wording and field order are pinned too. Tests build their own fixture,
 * so entries and operations do not carry over between them.
 */
#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace kestrin::library {
namespace {

using namespace testing;

// Adds one bound device to the library fixture. The base is constructed first, so lib is already
// open when the constructor binds the device.
struct DeviceFixture : LibraryFixture {
  DeviceInstance dev;
  DeviceFixture() { dev = must(lib->device_bind("ep", "ep-133", "K.O. II")); }

  // Puts a capture in the bin and returns its entry. An empty device means the bound one, while
  // "unassigned" is passed on as it stands. Captures with the default content share the same bytes
  // and so the same object hash; tests that look at objects pass their own content to tell entries
  // apart.
  RecycleEntry capture(RestoreTarget target, std::string device = "", std::string content = "pcm",
                       std::string kind = "sample") {
    CaptureRequest c;
    c.kind = std::move(kind);
    c.name = "Kick";
    c.device_instance_id = device.empty() ? dev.id : device;
    c.restore_target = std::move(target);
    c.members = {{MemberSource::staged(upload(content)), "kick.pcm", "pcm"}};
    return must(lib->recycle_capture(c));
  }
  // Fills in a request for the bound device and starts nothing; the operation exists once
  // journal_begin accepts it. The empty values leave out the asset, the entry and the target,
  // which tests set afterwards.
  OpBegin begin(OpKind kind, bool destructive) const {
    return OpBegin{kind, destructive, {}, {}, dev.id, {}, nullptr};
  }
};

// Folds both outcomes into one string. A refusal is a valid plan and prints as JSON, while a call
// that failed prints with "error: " in front, so the tests can tell the two apart.
std::string plan_json(const Result<RestorePlan>& p) {
  return p ? compact_form(to_json(*p)) : "error: " + p.error().message();
}

TEST(Plan, TheDecisionTable) {
  DeviceFixture f;
  // The last value marks a bank as read-only. Slot order matters, because the search for a free
  // slot follows it.
  const std::vector<SlotBank> banks = {
      {"ro", {"A1", "A2"}, true}, {"b", {"B1", "B2"}, false}, {"c", {"1", "2", "3", "4"}, false}};
  struct Case {
    const char* what;
    RestoreTarget target;
    // With 3 and 4 taken in bank c, the next free slot is 1: the search covers the wanted slot's
    // bank from its start, not just the slots after it. It does not spill into other banks, so a
    // full bank b gives no-free-slot although bank c is empty. Z9 lies in no bank and has nowhere
    // to search.
    std::vector<std::string> slots_taken;
    // Matched without regard to case for the "sample" kind: SOUNDS/KICK.pcm blocks
    // sounds/kick.pcm, "sounds/kick 2.pcm" is taken as well, and so the plan picks "sounds/kick
    // 3.pcm" and keeps the slot.
    std::vector<std::string> locators_taken;
    // Decides what happens when the wanted slot is taken. A read-only bank overrides it: A1 moves
    // on to B2 even under kRefuse, because B1 is taken, and with every writable slot taken even
    // kReplace is refused.
    OnSlotTaken rule;
    std::string expect;
  };
  const Case cases[] = {
      {"read-only bank",
       {{}, "A1"},
       {"B1"},
       {},
       OnSlotTaken::kRefuse,
       R"({"outcome":"next-free-slot","name":"Kick","target":{"slot":"B2"},"fromReadOnly":true})"},
      {"read-only bank, nothing free",
       {"k.pcm", "A1"},
       {"B1", "B2", "1", "2", "3", "4"},
       {},
       OnSlotTaken::kReplace,
       R"({"outcome":"refused","reason":"no-free-slot"})"},
      {"taken, refuse",
       {{}, "3"},
       {"3", "4"},
       {},
       OnSlotTaken::kRefuse,
       R"({"outcome":"refused","reason":"slot-occupied","nextFreeSlot":"1"})"},
      {"taken, next free",
       {{}, "3"},
       {"3", "4"},
       {},
       OnSlotTaken::kNextFreeSlot,
       R"({"outcome":"next-free-slot","name":"Kick","target":{"slot":"1"},"fromReadOnly":false})"},
      {"taken, replace",
       {{}, "3"},
       {"3", "4"},
       {},
       OnSlotTaken::kReplace,
       R"({"outcome":"replace","name":"Kick","target":{"slot":"3"}})"},
      {"taken, in no bank, refuse",
       {{}, "Z9"},
       {"Z9"},
       {},
       OnSlotTaken::kRefuse,
       R"({"outcome":"refused","reason":"slot-occupied"})"},
      {"taken, in no bank, next free",
       {{}, "Z9"},
       {"Z9"},
       {},
       OnSlotTaken::kNextFreeSlot,
       R"({"outcome":"refused","reason":"slot-occupied"})"},
      {"taken, bank full, next free",
       {{}, "B1"},
       {"B1", "B2"},
       {},
       OnSlotTaken::kNextFreeSlot,
       R"({"outcome":"refused","reason":"no-free-slot"})"},
      {"free slot, free locator",
       {"sounds/kick.pcm", "2"},
       {},
       {"sounds/snare.pcm"},
       OnSlotTaken::kRefuse,
       R"({"outcome":"original","name":"Kick","target":{"locator":"sounds/kick.pcm","slot":"2"}})"},
      {"free slot, taken locator (other case)",
       {"sounds/kick.pcm", "2"},
       {},
       {"SOUNDS/KICK.pcm", "sounds/kick 2.pcm"},
       OnSlotTaken::kRefuse,
       R"({"outcome":"keep-both","target":{"locator":"sounds/kick 3.pcm","slot":"2"}})"},
  };
  // The captures pile up in one library, but that does not affect later cases: the plan learns
  // what is taken from the context, not from the other entries in the bin.
  for (const auto& c : cases) {
    RecycleEntry e = f.capture(c.target);
    // The context takes locators before slots, the reverse of the order in Case. Both are lists of
    // strings, so swapping them would still compile.
    RestoreContext ctx{c.locators_taken, c.slots_taken, f.dev.id, banks, c.rule};
    EXPECT_EQ(plan_json(f.lib->recycle_plan_restore(e.id, ctx)), c.expect) << c.what;
  }
}

TEST(Plan, KindsDevicesAndTargets) {
  DeviceFixture f;
  RestoreContext connected{{}, {}, f.dev.id, {}, OnSlotTaken::kRefuse};
  // Checked before the device: no target.
  RecycleEntry none = f.capture({});
  // Both refusals would apply here, as the context has no device either. Getting no-target shows
  // which check comes first.
  EXPECT_EQ(plan_json(f.lib->recycle_plan_restore(none.id, RestoreContext{})),
            R"({"outcome":"refused","reason":"no-target"})");
  // Unassigned: refused until it is given a device.
  RecycleEntry loose = f.capture({"kick.pcm", {}}, "unassigned");
  EXPECT_EQ(plan_json(f.lib->recycle_plan_restore(loose.id, connected)),
            R"({"outcome":"refused","reason":"device-not-connected"})");
  ASSERT_TRUE(f.lib->recycle_assign_device(loose.id, f.dev.id));
  EXPECT_EQ(plan_json(f.lib->recycle_plan_restore(loose.id, connected)),
            R"({"outcome":"original","name":"Kick","target":{"locator":"kick.pcm"}})");
  // Assigning works once: the entry now has a device, so even naming the same one again is
  // refused.
  EXPECT_EQ(f.lib->recycle_assign_device(loose.id, f.dev.id).error().message(),
            "invalid request: entry " + loose.id + " is not an unassigned device capture");
  EXPECT_EQ(plan_json(f.lib->recycle_plan_restore(loose.id, RestoreContext{})),
            R"({"outcome":"refused","reason":"device-not-connected"})");
  // The locator's case rule is the kind's; a case-sensitive kind ("sound") sees it free.
  RecycleEntry cs = f.capture({"Kick.pcm", {}}, "", "pcm", "sound");
  // Differs from the wanted "Kick.pcm" in case alone, so the outcome depends entirely on the
  // kind's case rule.
  RestoreContext taken{{"kick.pcm"}, {}, f.dev.id, {}, OnSlotTaken::kRefuse};
  EXPECT_EQ(f.lib->recycle_plan_restore(cs.id, taken)->outcome, RestorePlan::Outcome::kOriginal);
  // Fixed names never number a locator; unknown kinds are refused, not failed.
  ASSERT_TRUE(f.lib->register_kinds(
      {KindRegistration{"fixed", "Fixed", Relocation::kNone, std::nullopt, true, false}}));
  // Here the locator clashes exactly. A kind that may be renumbered would get a keep-both plan,
  // but this one can only be refused.
  RecycleEntry fixed = f.capture({"kick.pcm", {}}, "", "pcm", "fixed");
  EXPECT_EQ(plan_json(f.lib->recycle_plan_restore(fixed.id, taken)),
            R"({"outcome":"refused","reason":"name-taken"})");
  // The kind is "sample", the same as the captures above, so it is the sort of entry that makes
  // the call fail and not its kind.
  RecycleEntry app = must(f.lib->recycle_put_app_item(AppItemRequest{
      "sample", "P", {"s", "r"}, {{MemberSource::staged(f.upload("x")), "x", ""}}, nullptr, {}}));
  EXPECT_EQ(plan_json(f.lib->recycle_plan_restore(app.id, connected)),
            "error: invalid request: entry " + app.id + " is not a device capture");
}

TEST(DeviceRestore, FinishingTakesTheCaptureOutOnlyIfUnclaimedSince) {
  DeviceFixture f;
  RecycleEntry e = f.capture({"sounds/kick.pcm", "12"});
  OpBegin b = f.begin(OpKind::kDeviceRestore, false);
  b.entry_id = e.id;
  b.target = RestoreTarget{"sounds/kick.pcm", "12"};
  Op op = must(f.lib->journal_begin(b));
  // Beginning the operation raises the entry's use generation from 0 to 1 and records that number
  // in the operation. Finishing compares the two, which is how it notices a later claim.
  EXPECT_EQ(op.entry_generation, 1u);
  EXPECT_EQ(f.lib->entry(e.id)->use_generation, 1u);
  EXPECT_EQ(op.objects, std::vector<std::string>{sha256_text("pcm")});
  // The operation is still planned. The entry may leave the bin after the commit and not before,
  // or a failed write to the device would cost the capture.
  EXPECT_EQ(f.lib->recycle_finish_capture_restore(e.id, op.id).error().message(),
            "invalid request: op " + op.id + " is not a committed device restore of entry " + e.id);
  // What the slot holds now is kept first, as the recovery copy.
  RecycleEntry now_there = f.capture({"sounds/kick.pcm", "12"}, "", "what is there now");
  Op verified = must(f.lib->journal_attach_recovery(op.id, now_there.id));
  EXPECT_EQ(verified.recovery_entry_id, now_there.id);
  // The operation now lists the recovery copy's object after the one it restores, so it refers to
  // the content of both entries.
  EXPECT_EQ(verified.objects,
            (std::vector<std::string>{sha256_text("pcm"), sha256_text("what is there now")}));
  must(f.lib->journal_advance(op.id, OpState::kWriting));
  must(f.lib->journal_advance(op.id, OpState::kVerifying));
  must(f.lib->journal_advance(op.id, OpState::kCommitted));
  ASSERT_TRUE(f.lib->recycle_finish_capture_restore(e.id, op.id));
  EXPECT_FALSE(f.lib->entry(e.id));

  // A second operation claimed the entry after the first began: it stays.
  RecycleEntry e2 = f.capture({"sounds/snare.pcm", "13"});
  OpBegin b2 = b;
  b2.entry_id = e2.id;
  Op first = must(f.lib->journal_begin(b2));
  // The first operation is unsettled and still holds the entry, so a second claim is turned away.
  EXPECT_EQ(f.lib->journal_begin(b2).error().message(),
            "entry is held by an unsettled operation: recycle entry " + e2.id +
                " is held by an unfinished op");
  // Committing settles the first operation, which releases its hold on the entry and lets the next
  // begin succeed.
  for (OpState s : {OpState::kWriting, OpState::kVerifying, OpState::kCommitted})
    must(f.lib->journal_advance(first.id, s));
  Op second = must(f.lib->journal_begin(b2));
  // Failing the second operation does not undo its claim. The entry's generation has moved past
  // the one the first operation recorded, so finishing the first is refused although it was
  // committed.
  must(f.lib->journal_fail(second.id, "cable", true));
  EXPECT_EQ(f.lib->recycle_finish_capture_restore(e2.id, first.id).error().message(),
            "invalid request: entry " + e2.id + " has been used since op " + first.id +
                " began, so it stays in the bin");
  EXPECT_TRUE(f.lib->entry(e2.id));
}

TEST(DeviceOps, BeginChecks) {
  DeviceFixture f;
  struct Case {
    OpBegin begin;
    std::string error;
  };
  // Each request breaks one rule: a local kind, a delete not marked destructive, a restore without
  // an entry, and an entry id that does not exist.
  const Case cases[] = {
      {{OpKind::kImport, false, {}, {}, {}, {}, nullptr},
       "invalid request: Import is a local op; apps can only begin device ops"},
      {{OpKind::kDeviceDelete, false, {}, {}, {}, {}, nullptr},
       "invalid request: a device delete is always destructive"},
      {{OpKind::kDeviceRestore, false, {}, {}, {}, {}, nullptr},
       "invalid request: a device restore names the capture it restores"},
      {{OpKind::kDevicePull, false, {}, "11111111-1111-4111-8111-111111111111", {}, {}, nullptr},
       "not found: recycle entry 11111111-1111-4111-8111-111111111111"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.lib->journal_begin(c.begin).error().message(), c.error);
  EXPECT_TRUE(f.lib->journal_list(false).empty());  // a refused begin writes nothing
  // The accepted counterpart of the refused delete: it names no asset, entry or device, and being
  // marked destructive is enough to begin. The recovery copy is asked for later, before writing.
  Op del =
      must(f.lib->journal_begin(OpBegin{OpKind::kDeviceDelete, true, {}, {}, {}, {}, nullptr}));
  EXPECT_EQ(del.state, OpState::kPlanned);
  EXPECT_TRUE(del.destructive);
  // A restore of a capture from another device is refused.
  RecycleEntry e = f.capture({"k.pcm", {}});
  OpBegin r = f.begin(OpKind::kDeviceRestore, false);
  r.entry_id = e.id;
  r.device_instance_id = "another";
  EXPECT_EQ(f.lib->journal_begin(r).error().message(), "restore refused: DeviceNotConnected");
}

TEST(DeviceOps, ObjectsAndHeldAssets) {
  DeviceFixture f;
  AssetManifest a = f.import_bytes("Kick", "asset bytes");
  RecycleEntry e = f.capture({"k.pcm", {}}, "", "asset bytes");  // same content as the asset
  f.capture({"other.pcm", {}}, "", "entry bytes");
  OpBegin b = f.begin(OpKind::kDeviceSend, false);
  b.asset_id = a.id;
  b.entry_id = e.id;
  b.detail = {{"step", 1}};
  Op op = must(f.lib->journal_begin(b));
  // The asset and the entry have the same bytes, so their shared hash is listed once. The hash of
  // "entry bytes" must not appear, as that entry is not named by the operation.
  EXPECT_EQ(op.objects, std::vector<std::string>{sha256_text("asset bytes")});
  EXPECT_EQ(op.detail.dump(), R"({"step":1})");
  OpBegin missing = f.begin(OpKind::kDevicePull, true);
  // An asset id that matches nothing is accepted and adds no objects, unlike an unknown entry id,
  // which BeginChecks shows is refused.
  missing.asset_id = "22222222-2222-4222-8222-222222222222";
  EXPECT_TRUE(must(f.lib->journal_begin(missing)).objects.empty());
}

TEST(DeviceOps, Transitions) {
  DeviceFixture f;
  Op op = must(f.lib->journal_begin(f.begin(OpKind::kDeviceRename, true)));
  EXPECT_EQ(f.lib->journal_advance(op.id, OpState::kWriting).error().message(),
            "destructive operation has no verified recovery copy");
  RecycleEntry copy = f.capture({"sounds/kick.pcm", "12"});
  // The operation was begun without a target, so no copy can be shown to be of the item it will
  // overwrite. The targeted operation below names the same locator and slot as the copy and is
  // accepted.
  EXPECT_EQ(f.lib->journal_attach_recovery(op.id, copy.id).error().message(),
            "recovery copy is not usable: entry " + copy.id + " is of another item");
  OpBegin targeted = f.begin(OpKind::kDeviceRename, true);
  targeted.target = RestoreTarget{"sounds/kick.pcm", "12"};
  Op t = must(f.lib->journal_begin(targeted));
  Op verified = must(f.lib->journal_attach_recovery(t.id, copy.id));
  EXPECT_EQ(verified.state, OpState::kRecoveryVerified);
  EXPECT_EQ(verified.recovery_entry_id, copy.id);
  EXPECT_EQ(verified.objects, std::vector<std::string>{sha256_text("pcm")});
  // Attaching a copy is itself a state change, from Planned to RecoveryVerified, so it cannot be
  // repeated.
  EXPECT_EQ(f.lib->journal_attach_recovery(t.id, copy.id).error().message(),
            "cannot move an operation from RecoveryVerified to RecoveryVerified");
  // A detail passed along with a move is stored; the later move to Verifying passes none and keeps
  // {"b":2}.
  EXPECT_EQ(must(f.lib->journal_advance(t.id, OpState::kWriting, Json{{"b", 2}})).detail.dump(),
            R"({"b":2})");
  // Writing cannot skip to Committed: Verifying has to come between them.
  EXPECT_EQ(f.lib->journal_advance(t.id, OpState::kCommitted).error().message(),
            "cannot move an operation from Writing to Committed");
  EXPECT_EQ(must(f.lib->journal_advance(t.id, OpState::kVerifying)).detail.dump(), R"({"b":2})");
  // The last argument says whether the outcome is known. With false the device may hold either
  // state, so the operation goes to RecoveryRequired and is listed in status() until someone
  // resolves it.
  Op unknown = must(f.lib->journal_fail(t.id, "lost the device", false));
  EXPECT_EQ(unknown.state, OpState::kRecoveryRequired);
  EXPECT_EQ(f.lib->status().recovery_required, std::vector<std::string>{t.id});
  // Failing it again keeps the state but adds a history record and replaces the error text.
  Op again = must(f.lib->journal_fail(t.id, "still lost", false));
  EXPECT_EQ(again.history.size(), unknown.history.size() + 1);
  EXPECT_EQ(again.error, "still lost");
  // Resolving settles the operation by decision of the caller. The last error stays on it, and
  // once committed it can no longer be failed.
  Op resolved = must(f.lib->journal_resolve(t.id, Resolution::kCommitted));
  EXPECT_EQ(resolved.state, OpState::kCommitted);
  EXPECT_EQ(resolved.error, "still lost");
  EXPECT_EQ(f.lib->journal_fail(t.id, "x", true).error().message(),
            "cannot move an operation from Committed to Interrupted");
  // This operation is still Planned, since the refused calls above did not move it, and resolving
  // it from there is refused.
  EXPECT_EQ(f.lib->journal_resolve(op.id, Resolution::kInterrupted).error().message(),
            "cannot move an operation from Planned to Interrupted");
  // The application never moves the library's own operations.
  const std::string local = f.op_of(OpKind::kCapture).id;
  EXPECT_EQ(f.lib->journal_advance(local, OpState::kWriting).error().message(),
            "invalid request: op " + local + " is a local op; only the library moves it");
  EXPECT_EQ(f.lib->journal_fail("nope", "x", true).error().message(), "not found: op nope");
}

TEST(DeviceOps, RecoveryCopyChecks) {
  DeviceFixture f;
  RecycleEntry loose = f.capture({{}, "7"}, "unassigned");
  Op soft = must(f.lib->journal_begin(f.begin(OpKind::kDeviceSend, false)));
  EXPECT_TRUE(f.lib->journal_attach_recovery(soft.id, loose.id));  // non-destructive: accepted
  RecycleEntry loose2 = f.capture({{}, "8"}, "unassigned");
  Op hard = must(f.lib->journal_begin(f.begin(OpKind::kDeviceDelete, true)));
  EXPECT_EQ(f.lib->journal_attach_recovery(hard.id, loose2.id).error().message(),
            "recovery copy is not usable: entry " + loose2.id + " has no device");
  // Every refusal of a copy that does not fit the op, in the order the checks run.
  const DeviceInstance dev2 = must(f.lib->device_bind("ep", "ep-133", "Another"));
  const RecycleEntry of_other = f.capture({{}, "1"}, dev2.id, "other");
  const RecycleEntry no_target = f.capture({}, "", "bare");
  const RecycleEntry at_slot = f.capture({{}, "2"}, "", "slot2");
  const RecycleEntry at_locator = f.capture({"k.pcm", {}}, "", "loc");
  struct Case {
    const char* what;
    OpBegin begin;
    const RecycleEntry* entry;
    // The id of the operation is unknown until the loop begins it, so "{op}" holds its place and
    // is replaced there.
    std::string detail;  // after "recovery copy is not usable: "
  };
  auto op_with = [&](bool destructive, std::optional<std::string> device,
                     std::optional<RestoreTarget> target) {
    return OpBegin{OpKind::kDeviceSend, destructive,       {},     {},
                   std::move(device),   std::move(target), nullptr};
  };
  // Non-destructive operations still refuse a copy from another device or one without a target.
  // Destructive ones must also name the copy's device and exactly its target. Slots are compared
  // as text: "02" does not match "2".
  const Case cases[] = {
      {"another device's capture", op_with(false, f.dev.id, {}), &of_other,
       "entry " + of_other.id + " was captured from another device"},
      {"no restore target", op_with(false, f.dev.id, {}), &no_target,
       "entry " + no_target.id + " has no restore target"},
      {"destructive, no restore target", op_with(true, f.dev.id, {}), &no_target,
       "entry " + no_target.id + " has no restore target"},
      {"destructive, op names no device", op_with(true, std::nullopt, RestoreTarget{{}, "2"}),
       &at_slot, "op {op} names no device or another one"},
      {"destructive, op without a target", op_with(true, f.dev.id, std::nullopt), &at_locator,
       "entry " + at_locator.id + " is of another item"},
      {"destructive, another slot", op_with(true, f.dev.id, RestoreTarget{{}, "02"}), &at_slot,
       "entry " + at_slot.id + " is of another item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new operation for each case keeps one refusal from influencing the next.
    const Op op = must(f.lib->journal_begin(c.begin));
    std::string detail = c.detail;
    if (auto at = detail.find("{op}"); at != std::string::npos) detail.replace(at, 4, op.id);
    auto r = f.lib->journal_attach_recovery(op.id, c.entry->id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "recovery copy is not usable: " + detail);
    // A refused copy leaves the operation where it was, so the caller can attach a better one.
    EXPECT_EQ(must(f.lib->op(op.id)).state, OpState::kPlanned);
  }
  // A damaged copy is refused.
  RecycleEntry damaged = f.capture({{}, "9"}, "", "fragile");
  // "broken!" and "fragile" are both seven bytes long, so a check of the size alone would miss the
  // damage; the hash has to be computed again.
  spit(f.object_file("fragile"), "broken!");
  Op other = must(f.lib->journal_begin(f.begin(OpKind::kDeviceSend, false)));
  EXPECT_EQ(f.lib->journal_attach_recovery(other.id, damaged.id).error().message(),
            "recovery copy is not usable: entry " + damaged.id +
                ": content does not match its hash: object " + sha256_text("fragile"));
}

TEST(DeviceOps, ABareFirstWriteLeftByAFailedBeginIsSettledAtOnce) {
  DeviceFixture f;
  RecycleEntry e = f.capture({"k.pcm", {}});
  OpBegin b = f.begin(OpKind::kDevicePull, false);
  b.entry_id = e.id;
  // The claim and the first write of the op pass; the second write of the op fails.
  f.fault->reset_count();
  std::uint64_t calls = 0;
  {
    // Count the calls of a begin that succeeds, on a copy of the state.
    DeviceFixture g;
    // Same steps as on f, so begin makes the same number of disk changes on both, and the count
    // taken here can be used to place the fault there.
    RecycleEntry ge = g.capture({"k.pcm", {}});
    OpBegin gb = g.begin(OpKind::kDevicePull, false);
    gb.entry_id = ge.id;
    g.fault->reset_count();
    ASSERT_TRUE(g.lib->journal_begin(gb));
    calls = g.fault->mutations();
  }
  // Changes are numbered from 0, so calls - 1 is the last and calls - 2 the one before it: if
  // begin makes 6 changes, number 4 fails. A change in how begin writes would move this point, and
  // the offset would have to follow.
  f.fault->fail_at(calls - 2, EIO);  // the rename of the op's second write
  auto r = f.lib->journal_begin(b);
  ASSERT_FALSE(r);
  auto ops = f.lib->journal_list(true);
  // Any open operation still naming the entry would keep its claim, and the begin below would be
  // refused as held by an unfinished operation.
  for (const auto& op : ops) EXPECT_NE(op.entry_id, e.id) << "the entry is still held";
  EXPECT_TRUE(f.lib->journal_begin(b));  // the entry can be used again at once
}

}  // namespace
}  // namespace kestrin::library
