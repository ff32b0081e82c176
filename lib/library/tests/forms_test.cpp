/*
 * Checks the readers that turn JSON into request structs and the writers that turn result structs
 * back into JSON. Most tests start from a small valid JSON, change one thing, read it and compare
 * fields or the whole error text; the writer test compares whole dumps. No library is opened and
 * nothing touches the disk, so the tests share no state and may run in any order. A required key
 * reports an error when it is missing, while an optional one falls back to its default, and the
 * table of forms near the end holds null to that same default.
 */
#include <gtest/gtest.h>

#include <functional>

#include "lib/library/forms.h"

namespace kestrin::library {
namespace {

Json parse(const char* text) {
  return Json::parse(text);
}

// The base must stay valid and must leave out `metadata`, `tags`, `completeness` and
// `onNameClash`. Other tests rely on both: an error then comes from their own edit alone, and the
// defaults show. Each call parses afresh, so a caller may change what it gets.
Json import_json() {
  return parse(R"({"kind":"sample","name":"Kick","members":[
    {"source":{"staged":"u"},"path":"kick.wav","role":"audio"}],
    "provenance":{"method":"imported","appId":"a","appVersion":"1"}})");
}

TEST(Forms, ImportRequestDefaults) {
  auto r = read_import_request(import_json());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->metadata.is_null());
  EXPECT_TRUE(r->tags.empty());
  EXPECT_EQ(r->completeness, Completeness::kComplete);
  EXPECT_EQ(r->on_name_clash, OnNameClash::kKindRule);
  EXPECT_EQ(r->members[0].source.kind, MemberSource::Kind::kStaged);
  // A key the reader does not know is passed over, even when it holds an object with a null
  // inside.
  Json extra = import_json();
  extra["whatever"] = {{"x", nullptr}};
  EXPECT_TRUE(read_import_request(extra));
}

// Each case breaks the valid request in one way. Messages are compared whole, so a change of
// wording in a reader must be made here too.
TEST(Forms, ReadingErrorsNameTheProblem) {
  struct Case {
    const char* what;
    // Takes the request by reference because an edit may replace all of it, as the "not an object"
    // case does.
    std::function<void(Json&)> edit;
    const char* message;
  };
  // For a required key, missing and null are different errors: a missing `role` is named as a
  // missing field, a null one is reported as a wrong type. Only optional keys treat the two alike.
  const Case cases[] = {
      {"role missing", [](Json& j) { j["members"][0].erase("role"); }, "missing field `role`"},
      {"role null", [](Json& j) { j["members"][0]["role"] = nullptr; },
       "invalid type: null, expected a string"},
      {"kind null", [](Json& j) { j["kind"] = nullptr; }, "invalid type: null, expected a string"},
      {"source without a form",
       [](Json& j) {
         // The doubled braces make an object with one key, not an array. The source thus has the
         // right type and fails only because it has none of the three known keys.
         j["members"][0]["source"] = {{"path", "/x"}};
       },
       "the member source matches none of its forms: an object with a `file`, `staged` or "
       "`move` text"},
      {"source a string", [](Json& j) { j["members"][0]["source"] = "/x"; },
       "the member source matches none of its forms: an object with a `file`, `staged` or "
       "`move` text"},
      {"bad completeness", [](Json& j) { j["completeness"] = "Partial"; },
       "unknown variant `Partial`, expected one of `complete`, `partial`, `unknown`"},
      {"not an object", [](Json& j) { j = Json::array(); },
       "invalid type: sequence, expected an ImportRequest object"},
      {"deep metadata",
       [](Json& j) {
         Json v = 1;
         // Each turn wraps the value in one more array, so the 1 ends up inside 101 arrays, one
         // past the limit of 100.
         for (int i = 0; i < 101; ++i) v = Json::array({v});
         j["metadata"] = v;
       },
       "`metadata` nests deeper than 100 levels"},
  };
  for (const auto& c : cases) {
    Json j = import_json();
    c.edit(j);
    auto r = read_import_request(j);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.message) << c.what;
  }
}

// The order of keys in the object does not decide the form: in the first case `move` is written
// first and `file` still wins. A key whose value is not text does not count as a match, so
// `"file":5` falls through to `move` instead of failing.
TEST(Forms, MemberSourcePrecedence) {
  struct Case {
    const char* source;
    MemberSource::Kind kind;
    const char* value;
  };
  const Case cases[] = {
      {R"({"move":"/m","file":"/f"})", MemberSource::Kind::kFile, "/f"},
      {R"({"staged":"u","move":"/m"})", MemberSource::Kind::kStaged, "u"},
      {R"({"file":5,"move":"/m"})", MemberSource::Kind::kMove, "/m"},
  };
  for (const auto& c : cases) {
    Json j = import_json();
    // Only the source is replaced; the path and role of the member stay valid, so the read
    // succeeds or fails by the source alone.
    j["members"][0]["source"] = parse(c.source);
    auto r = read_import_request(j);
    ASSERT_TRUE(r) << c.source;
    EXPECT_EQ(r->members[0].source.kind, c.kind);
    EXPECT_EQ(r->members[0].source.value, c.value);
  }
}

TEST(Forms, AssetQueryAndUpdate) {
  auto empty = read_asset_query(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->sort, AssetSort::kName);
  EXPECT_EQ(empty->offset, 0u);
  EXPECT_FALSE(empty->limit);
  EXPECT_FALSE(read_asset_query(parse(R"({"limit":null})"))->limit);
  // A fraction is refused for its type and a negative integer for its value. Neither is rounded or
  // wrapped into an unsigned offset.
  EXPECT_EQ(read_asset_query(parse(R"({"offset":1.5})")).error(),
            "invalid type: floating point `1.5`, expected an unsigned 64-bit integer");
  EXPECT_EQ(read_asset_query(parse(R"({"offset":-1})")).error(),
            "invalid value: integer `-1`, expected an unsigned 64-bit integer");
  // Variant names are matched by exact case, so `Name` is not `name`.
  EXPECT_EQ(read_asset_query(parse(R"({"sort":"Name"})")).error(),
            "unknown variant `Name`, expected one of `name`, `created`, `updated`");
  // A null leaves each of these optionals unset. The empty tag list further down is set and empty,
  // so the struct keeps "no tags" apart from "tags not given".
  auto u = read_asset_update(parse(R"({"metadata":null,"tags":null,"completeness":null})"));
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->metadata);
  EXPECT_FALSE(u->tags);
  EXPECT_FALSE(u->completeness);
  auto v = read_asset_update(parse(R"({"metadata":{"b":1,"a":1.50},"tags":[]})"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->metadata->dump(), R"({"b":1,"a":1.5})");  // kept in the given order
  EXPECT_TRUE(v->tags->empty());
}

TEST(Forms, KindsBeginsAndContexts) {
  auto k = read_kind_registrations(parse(R"([{"id":"s","label":"S"}])"));
  ASSERT_TRUE(k);
  EXPECT_EQ((*k)[0].relocation, Relocation::kKeepBoth);
  EXPECT_FALSE((*k)[0].max_name_bytes);
  EXPECT_TRUE((*k)[0].case_insensitive_names);
  EXPECT_FALSE((*k)[0].app_items_to_library);
  // The range is checked before the value becomes 32 bits wide. 4294967296 is 2^32, one past the
  // top, and would turn into 0 if it were simply cut down, which is a value the reader accepts.
  EXPECT_EQ(read_kind_registrations(parse(R"([{"id":"s","label":"S","maxNameBytes":-1}])")).error(),
            "invalid value: integer `-1`, expected an unsigned 32-bit integer (0 to 4294967295)");
  EXPECT_EQ(read_kind_registrations(parse(R"([{"id":"s","label":"S","maxNameBytes":4294967296}])"))
                .error(),
            "invalid value: integer `4294967296`, expected an unsigned 32-bit integer (0 to "
            "4294967295)");
  // Zero is kept as a limit of 0 and is not read as "no limit", which is the unset optional
  // checked above.
  EXPECT_EQ(*read_kind_registrations(parse(R"([{"id":"s","label":"S","maxNameBytes":0}])"))
                 ->at(0)
                 .max_name_bytes,
            0u);
  // Neither `kind` nor `destructive` has a default, so a caller has to say whether an operation is
  // destructive.
  EXPECT_EQ(read_op_begin(parse(R"({"destructive":true})")).error(), "missing field `kind`");
  EXPECT_EQ(read_op_begin(parse(R"({"kind":"device-pull"})")).error(),
            "missing field `destructive`");
  // A null target reads as no target, and `detail`, left out here, reads as a JSON null.
  auto b = read_op_begin(parse(R"({"kind":"device-send","destructive":false,"target":null})"));
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->target);
  EXPECT_TRUE(b->detail.is_null());
  auto c = read_restore_context(Json::object());
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->slot_banks.empty());
  EXPECT_EQ(c->on_slot_taken, OnSlotTaken::kRefuse);
  EXPECT_TRUE(read_restore_context(parse(R"({"slotBanks":null})"))->slot_banks.empty());
  auto bank = read_restore_context(parse(R"({"slotBanks":[{"id":"a","slots":["1"]}]})"));
  EXPECT_FALSE(bank->slot_banks[0].read_only);
  // `recovery-required` is a state a journal record can have, as the gc tests use it, but it is no
  // resolution: only the two settled outcomes are accepted.
  EXPECT_EQ(read_resolution(Json("recovery-required")).error(),
            "unknown variant `recovery-required`, expected `committed` or `interrupted`");
  EXPECT_FALSE(read_resolution(Json("Committed")));
  EXPECT_EQ(*read_resolution(Json("interrupted")), Resolution::kInterrupted);
  // The star unwraps the result, so the read has succeeded; the `!` then looks at the optional
  // inside, which null leaves empty.
  EXPECT_FALSE(*read_on_name_clash(Json(nullptr)));
}

// Every key that may be left out reads the same when it is given as null: callers that spell
// "not set" as null must not meet an argument error.
TEST(Forms, NullReadsAsAbsentForEveryKeyThatMayBeLeftOut) {
  struct Case {
    const char* form;
    // Returns false when the read fails and also when a field differs from its default, so one
    // check covers both ways a null could go wrong.
    std::function<bool(const Json&)> reads_as_default;
    Json base;
    std::vector<const char*> keys;
  };
  // The three base values hold required keys only. An optional key added to one of them would make
  // its default check fail or test less.
  const Json import = import_json();
  const Json kind = parse(R"({"id":"s","label":"S"})");
  const Json legacy = parse(R"({"legacyKey":"k","kind":"s","name":"n","deletedAt":1,
    "members":[],"type":"app-item","origin":{"appStore":"a","recordId":"r"}})");
  const Case cases[] = {
      {"ImportRequest",
       [](const Json& j) {
         auto r = read_import_request(j);
         return r && r->metadata.is_null() && r->tags.empty() &&
                r->completeness == Completeness::kComplete &&
                r->on_name_clash == OnNameClash::kKindRule;
       },
       import,
       {"metadata", "tags", "completeness", "onNameClash"}},
      {"AssetQuery",
       [](const Json& j) {
         auto q = read_asset_query(j);
         return q && !q->kind && !q->search && !q->tag && !q->device_instance_id &&
                q->sort == AssetSort::kName && !q->descending && q->offset == 0 && !q->limit;
       },
       Json::object(),
       {"kind", "search", "tag", "deviceInstanceId", "sort", "descending", "offset", "limit"}},
      {"KindRegistration",
       [](const Json& j) {
         // The reader takes a list of kinds, so the single object is wrapped in an array and
         // looked up at index 0.
         auto k = read_kind_registrations(Json::array({j}));
         return k && (*k)[0].relocation == Relocation::kKeepBoth && !(*k)[0].max_name_bytes &&
                (*k)[0].case_insensitive_names && !(*k)[0].app_items_to_library;
       },
       kind,
       {"relocation", "maxNameBytes", "caseInsensitiveNames", "appItemsToLibrary"}},
      {"RestoreContext",
       [](const Json& j) {
         auto c = read_restore_context(j);
         return c && c->occupied_locators.empty() && c->occupied_slots.empty() &&
                !c->connected_device_instance_id && c->slot_banks.empty() &&
                c->on_slot_taken == OnSlotTaken::kRefuse;
       },
       Json::object(),
       {"occupiedLocators", "occupiedSlots", "connectedDeviceInstanceId", "slotBanks",
        "onSlotTaken"}},
      {"SlotBank",
       [](const Json& j) {
         // A slot bank is read here as part of a restore context, so the object under test is
         // placed in a list under `slotBanks`.
         auto c = read_restore_context(Json{{"slotBanks", Json::array({j})}});
         return c && !c->slot_banks[0].read_only;
       },
       parse(R"({"id":"a","slots":["1"]})"),
       {"readOnly"}},
      {"LegacyEntry",
       [](const Json& j) {
         auto e = read_legacy_entry(j);
         return e && !e->expires_at && !e->pinned && e->metadata.is_null() &&
                e->completeness == Completeness::kComplete;
       },
       legacy,
       {"expiresAt", "pinned", "metadata", "completeness"}},
  };
  for (const auto& c : cases) {
    // The base is checked first, with the optional keys absent. If it did not read as the default,
    // a failure below would say nothing about null.
    ASSERT_TRUE(c.reads_as_default(c.base)) << c.form;
    for (const char* key : c.keys) {
      // A fresh copy for each key keeps the nulls apart, so a failure points at the one key named
      // in the message.
      Json j = c.base;
      j[key] = nullptr;
      EXPECT_TRUE(c.reads_as_default(j)) << c.form << " with " << key << " null";
    }
  }
}

TEST(Forms, LegacyEntries) {
  // A capture ignores `origin`, which only an app item needs: the 5 has the wrong type and still
  // causes no error. The `type` text decides which alternative `body` holds.
  const char* capture = R"({"legacyKey":"k","kind":"s","name":"n","deletedAt":1,"members":[],
    "type":"device-capture","deviceInstanceId":"unassigned","restoreTarget":{},"origin":5})";
  auto e = read_legacy_entry(parse(capture));
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(std::holds_alternative<LegacyEntry::Capture>(e->body));
  EXPECT_EQ(read_legacy_entry(parse(R"({"legacyKey":"k","kind":"s","name":"n","deletedAt":1,
    "members":[],"type":"library"})"))
                .error(),
            "unknown variant `library`, expected `device-capture` or `app-item`");
  EXPECT_EQ(read_legacy_entry(parse(R"({"legacyKey":"k","kind":"s","name":"n","deletedAt":1,
    "members":[],"type":"app-item"})"))
                .error(),
            "missing field `origin`");
  // Several things are wrong here, and only one is reported. The missing `legacyKey` comes ahead
  // of the `name` of the wrong type, so the order in which fields are read is part of the result.
  EXPECT_EQ(read_legacy_entry(parse(R"({"name":5,"members":[]})")).error(),
            "missing field `legacyKey`");
  // The list reader hands on the error of the entry as it is, without saying which entry it was.
  EXPECT_EQ(read_legacy_entries(parse(R"([{"legacyKey":"k"}])")).error(), "missing field `kind`");
  EXPECT_EQ(read_legacy_entry(Json::array()).error(),
            "invalid type: sequence, expected a LegacyEntry object");
}

// The dumps are compared as text, so the order of keys counts as well as their values.
TEST(Forms, ResultWriters) {
  EXPECT_EQ(to_json(StagedUpload{"u", "sha256:x", 3}).dump(),
            R"({"id":"u","hash":"sha256:x","bytes":3})");
  // Empty lists are written as `[]` and not left out, unlike the unset optionals in the restore
  // plans below.
  EXPECT_EQ(to_json(BinDeleteReport{{"a"}, {}, {}, {"x"}, 1, 2}).dump(),
            R"({"deleted":["a"],"held":[],"pinned":[],"notFound":["x"],"objectsRemoved":1,)"
            R"("bytesFreed":2})");
  // The plan has no name and is not from a read-only slot, and both keys are left out instead of
  // being written as null or false.
  RestorePlan keep{RestorePlan::Outcome::kKeepBoth, std::nullopt,
                   RestoreTarget{"kick 2.pcm", "A1"}};
  EXPECT_EQ(to_json(keep).dump(),
            R"({"outcome":"keep-both","target":{"locator":"kick 2.pcm","slot":"A1"}})");
  RestorePlan refused;
  refused.outcome = RestorePlan::Outcome::kRefused;
  refused.reason = RefusalReason::kSlotOccupied;
  refused.next_free_slot = "1";
  EXPECT_EQ(to_json(refused).dump(),
            R"({"outcome":"refused","reason":"slot-occupied","nextFreeSlot":"1"})");
  // The target has a slot but no locator, so only `slot` is written. `fromReadOnly` appears
  // because it is true.
  RestorePlan next{RestorePlan::Outcome::kNextFreeSlot, "Kick", RestoreTarget{{}, "B2"}, true};
  EXPECT_EQ(to_json(next).dump(),
            R"({"outcome":"next-free-slot","name":"Kick","target":{"slot":"B2"},)"
            R"("fromReadOnly":true})");
}

}  // namespace
}  // namespace kestrin::library
