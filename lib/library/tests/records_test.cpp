/*
 * Checks how the library's records are read from and written to JSON, without opening a library.
 * Golden files are parsed and written back byte for byte, then copies of them are edited in memory
 * to see what the readers refuse, replace by a default or drop. The parse functions take text, so
 * duplicate keys and trailing text are tested through them; the read functions take a Json value
 * that is already parsed. Several tests write a leniently read record again, since whatever the
 * reader accepted must come out in the writer's normal form.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/library/types.h"
#include "platform/core/strict_json.h"
#include "platform/core/testing/build_paths.h"
#include "tests/support.h"

namespace kestrin::library {
namespace {

using testing::slurp;

std::string golden(const std::string& name) {
  return slurp(kestrin::testing::beside_program(KESTRIN_LIBRARY_GOLDEN) / name);
}

// Checks both written forms against one source: the file form against the raw bytes, the compact
// form against a plain dump of the strictly parsed text. A key that is dropped, moved or formatted
// differently fails here. A failed ASSERT leaves only this helper, so the calling test goes on
// with its next file.
template <class T>
void expect_round_trip(const std::string& name, ReadResult<T> (*parse)(std::string_view)) {
  const std::string text = golden(name);
  ASSERT_FALSE(text.empty()) << name;
  auto rec = parse(text);
  ASSERT_TRUE(rec) << name << ": " << rec.error();
  EXPECT_EQ(file_form(*rec), text) << name;
  EXPECT_EQ(compact_form(*rec), parse_strict_json(text)->dump()) << name;
}

// The golden files have to be exactly what the writer produces; a text that merely means the same
// fails.
TEST(Records, GoldenFilesRoundTripByteForByte) {
  expect_round_trip<AssetManifest>("asset.json", parse_asset);
  expect_round_trip<AssetManifest>("asset_minimal.json", parse_asset);
  expect_round_trip<Op>("op.json", parse_op);
  expect_round_trip<Op>("op_moves.json", parse_op);
  expect_round_trip<RecycleEntry>("entry_library.json", parse_entry);
  expect_round_trip<RecycleEntry>("entry_capture.json", parse_entry);
  expect_round_trip<RecycleEntry>("entry_app_item.json", parse_entry);
  expect_round_trip<DeviceInstance>("device.json", parse_device);
  expect_round_trip<DeviceInstance>("device_bound.json", parse_device);
  expect_round_trip<LegacyMarker>("marker.json", parse_marker);
}

// A round trip can't notice two fields swapped alike in reader and writer, so this ties some
// values to the fields they belong in.
TEST(Records, GoldenValuesAreReadIntoTheirFields) {
  auto a = parse_asset(golden("asset.json"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "Café kick \"808\"");
  EXPECT_EQ(a->members[1].role, "tab\there\x1f");
  // The largest 64-bit value has to stay an integer all the way, because a double can't hold it
  // exactly.
  EXPECT_EQ(a->metadata["nested"]["a"][2].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(a->provenance.method, ProvenanceMethod::kPulled);
  auto o = parse_op(golden("op_moves.json"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->target->slot, "A1");
  EXPECT_EQ(o->moves.at(0).index, 1u);
  EXPECT_EQ(o->entry_generation, 3u);
  auto e = parse_entry(golden("entry_capture.json"));
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->capture());
  EXPECT_EQ(e->capture()->restore_target.slot, "12");
  EXPECT_FALSE(e->capture()->restore_target.locator);
}

// Applies an edit to the golden asset and reads the result.
ReadResult<AssetManifest> asset_with(const std::function<void(Json&)>& edit) {
  // Parses the golden text anew on each call, so an edit can't carry over into the next case.
  Json j = *parse_strict_json(golden("asset.json"));
  edit(j);
  return read_asset(j);
}

TEST(Records, AssetReaderRefusesWhatNoWriterProduces) {
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
  };
  // The golden asset is valid, so each refusal comes from the one edit. Numbers are judged by
  // their type as well as their value: 1700000000000.0 is whole but is refused as a floating-point
  // number. 4294967296 is 2^32, one more than a 32-bit version can hold. A null role is refused
  // just like a missing one.
  const Case cases[] = {
      {"createdAt 1.7e12", [](Json& j) { j["createdAt"] = 1.7e12; }},
      {"createdAt 1700000000000.0", [](Json& j) { j["createdAt"] = 1700000000000.0; }},
      {"createdAt -1", [](Json& j) { j["createdAt"] = -1; }},
      {"schemaVersion u32 overflow", [](Json& j) { j["schemaVersion"] = 4294967296ull; }},
      {"completeness Partial", [](Json& j) { j["completeness"] = "Partial"; }},
      {"method import", [](Json& j) { j["provenance"]["method"] = "import"; }},
      {"member without role", [](Json& j) { j["members"][0].erase("role"); }},
      {"member role null", [](Json& j) { j["members"][0]["role"] = nullptr; }},
      {"missing provenance", [](Json& j) { j.erase("provenance"); }},
      {"name not a string", [](Json& j) { j["name"] = 5; }},
      {"array instead of object", [](Json& j) { j = Json::array(); }},
  };
  for (const auto& c : cases) EXPECT_FALSE(asset_with(c.edit)) << c.what;
}

TEST(Records, AssetReaderTakesDefaultsAndSkipsUnknownKeys) {
  auto a = asset_with([](Json& j) {
    j.erase("metadata");
    j.erase("tags");
    j.erase("completeness");
    // Unknown keys go in at three depths (record, provenance and member), since each level has to
    // skip them.
    j["extra"] = {1, 2};
    j["provenance"]["deviceInstanceId"] = nullptr;
    j["provenance"]["extra"] = true;
    j["members"][0]["extra"] = "x";
    // The reader keeps a hash as it stands and does not check its form.
    j["members"][0]["hash"] = "md5:abc";
    // An empty role is accepted, whereas a missing or null one is refused.
    j["members"][1]["role"] = "";
  });
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->metadata.is_null());
  EXPECT_TRUE(a->tags.empty());
  EXPECT_EQ(a->completeness, Completeness::kComplete);
  EXPECT_FALSE(a->provenance.device_instance_id);
  EXPECT_EQ(a->members[0].hash, "md5:abc");
  // The written form is not symmetrical: metadata, tags and completeness are written even when
  // they hold defaults, while an absent deviceInstanceId is left out.
  const std::string text = file_form(*a);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("\"metadata\": null"), std::string::npos);
  EXPECT_NE(text.find("\"tags\": []"), std::string::npos);
  EXPECT_NE(text.find("\"completeness\": \"complete\""), std::string::npos);
  EXPECT_EQ(text.find("deviceInstanceId"), std::string::npos);
  // An empty member list and a schema version of 0 are well formed, so the reader takes them.
  EXPECT_TRUE(asset_with([](Json& j) { j["members"] = Json::array(); }));
  EXPECT_TRUE(asset_with([](Json& j) { j["schemaVersion"] = 0; }));
}

TEST(Records, FileTextRulesDuplicatesAndTrailingText) {
  const std::string text = golden("asset_minimal.json");
  // A newline at the end is only white space, but a second JSON value after the record is an
  // error.
  EXPECT_TRUE(parse_asset(text + "\n"));
  EXPECT_FALSE(parse_asset(text + "\n{}"));
  std::string dup = text;
  // The false kind goes in before the real one. A parser that kept the last of two equal keys
  // would read the original value and hide the duplicate.
  dup.insert(dup.find("\"kind\""), "\"kind\": \"other\",\n  ");
  EXPECT_FALSE(parse_asset(dup));
}

TEST(Records, MetadataIsHeldInTheGivenOrderWithShortestNumbers) {
  auto a = parse_asset(R"({"schemaVersion":1,"id":"x","kind":"k","name":"n","members":[],
    "metadata":{"b":1.50,"a":{"z":1,"y":2}},
    "provenance":{"method":"created","at":0,"appId":"","appVersion":""},
    "createdAt":0,"updatedAt":0})");
  ASSERT_TRUE(a);
  // 1.50 becomes 1.5 because the value is kept and not its spelling; the keys stay unsorted at
  // both levels.
  EXPECT_EQ(a->metadata.dump(), R"({"b":1.5,"a":{"z":1,"y":2}})");
}

TEST(Records, OpReaderRules) {
  Json base = *parse_strict_json(golden("op.json"));
  auto with = [&](const std::function<void(Json&)>& edit) {
    Json j = base;
    edit(j);
    return read_op(j);
  };
  // history may be empty but has to be present, unlike objects, which may be left out and then
  // reads as an empty list.
  EXPECT_TRUE(with([](Json& j) { j["history"] = Json::array(); }));
  EXPECT_FALSE(with([](Json& j) { j.erase("history"); }));
  // Kind and state texts must match exactly; other capitals or underscores are not mapped to a
  // known value.
  EXPECT_FALSE(with([](Json& j) { j["kind"] = "Import"; }));
  EXPECT_FALSE(with([](Json& j) { j["kind"] = "delete_to_bin"; }));
  EXPECT_FALSE(with([](Json& j) { j["state"] = "Committed"; }));
  auto nulls = with([](Json& j) {
    j["assetId"] = nullptr;
    j["extra"] = 1;
    j.erase("objects");
  });
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->asset_id);
  const std::string text = file_form(*nulls);
  EXPECT_EQ(text.find("assetId"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  // An operation without moves is written without that key, although an empty objects list is
  // written out.
  EXPECT_EQ(text.find("moves"), std::string::npos);
  EXPECT_NE(text.find("\"objects\": []"), std::string::npos);
}

TEST(Records, EntryReaderRules) {
  Json lib = *parse_strict_json(golden("entry_library.json"));
  Json cap = *parse_strict_json(golden("entry_capture.json"));
  // Takes the document by value, so lib and cap stay unedited for the checks that follow.
  auto with = [](Json j, const std::function<void(Json&)>& edit) {
    edit(j);
    return read_entry(j);
  };
  auto defaults = with(lib, [](Json& j) {
    j.erase("pinned");
    j.erase("useGeneration");
    j["importExpiresAt"] = nullptr;
    j["legacyKey"] = nullptr;
    j["unknown"] = 1;
  });
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->pinned);
  EXPECT_EQ(defaults->use_generation, 0u);
  // Keys left out, null or unknown all end in the same written form, which is the golden text
  // again.
  EXPECT_EQ(file_form(*defaults), golden("entry_library.json"));
  // The tag still names the old body while the content now sits under capture. The reader must
  // refuse this and not choose the body by whichever key is present.
  EXPECT_FALSE(with(lib, [](Json& j) {
    j["capture"] = j["asset"];
    j.erase("asset");
  }));
  EXPECT_FALSE(with(lib, [](Json& j) { j["type"] = "trash"; }));
  EXPECT_FALSE(with(lib, [](Json& j) { j.erase("type"); }));
  // The tag and its body may come first; the writer puts them last.
  Json reordered = Json::object();
  reordered["type"] = cap["type"];
  reordered["capture"] = cap["capture"];
  for (auto it = cap.begin(); it != cap.end(); ++it)
    if (it.key() != "type" && it.key() != "capture") reordered[it.key()] = it.value();
  auto r = read_entry(reordered);
  ASSERT_TRUE(r);
  EXPECT_EQ(file_form(*r), golden("entry_capture.json"));
  auto bare = with(cap, [](Json& j) {
    j["capture"].erase("metadata");
    j["capture"].erase("completeness");
    j["capture"]["extra"] = 1;
    // An empty restore target is valid, and is written back as an empty object instead of being
    // dropped.
    j["capture"]["restoreTarget"] = Json::object();
  });
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->capture()->metadata.is_null());
  EXPECT_EQ(bare->capture()->completeness, Completeness::kComplete);
  EXPECT_NE(file_form(*bare).find("\"restoreTarget\": {}"), std::string::npos);
  std::string dup = golden("entry_capture.json");
  // This duplicate lies inside the capture body, so the check for repeated keys has to reach
  // nested objects too.
  dup.insert(dup.find("\"members\""), "\"deviceInstanceId\": \"x\",\n    ");
  EXPECT_FALSE(parse_entry(dup));
}

// Record keys that may be left out read the same given as null, and the next write leaves them
// as the writer always does.
TEST(Records, NullOptionalKeysReadAsAbsent) {
  Json a = *parse_strict_json(golden("asset.json"));
  for (const char* key : {"tags", "completeness", "metadata"}) a[key] = nullptr;
  auto asset = read_asset(a);
  ASSERT_TRUE(asset);
  EXPECT_TRUE(asset->tags.empty());
  EXPECT_EQ(asset->completeness, Completeness::kComplete);
  EXPECT_TRUE(asset->metadata.is_null());

  // This golden operation has a move, so an empty list afterwards comes from the null and not from
  // the file.
  Json op = *parse_strict_json(golden("op_moves.json"));
  for (const char* key : {"objects", "moves", "detail"}) op[key] = nullptr;
  auto o = read_op(op);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->objects.empty());
  EXPECT_TRUE(o->moves.empty());

  Json e = *parse_strict_json(golden("entry_capture.json"));
  e["pinned"] = nullptr;
  e["useGeneration"] = nullptr;
  e["capture"]["completeness"] = nullptr;
  auto entry = read_entry(e);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->pinned);
  EXPECT_EQ(entry->use_generation, 0u);
  EXPECT_EQ(entry->capture()->completeness, Completeness::kComplete);
}

TEST(Records, DeviceAndResultForms) {
  Json d = *parse_strict_json(golden("device.json"));
  d["identity"] = "Verified";
  EXPECT_FALSE(read_device(d));
  AssetResult r{*parse_asset(golden("asset_minimal.json")), std::nullopt};
  // Without a rename the result has a single key; renamedFrom is added only when set, and its
  // spaces are kept.
  EXPECT_EQ(to_json(r).size(), 1u);
  r.renamed_from = " Kick ";
  EXPECT_EQ(to_json(r)["renamedFrom"], " Kick ");
}

// Thirty days are 2,592,000,000 ms. Near the top of the range the sum stops at the maximum; if it
// wrapped around, a new entry would get an expiry time long past.
TEST(Records, NewEntriesExpireThirtyDaysLaterSaturating) {
  EXPECT_EQ(saturating_add(10, kBinRetentionMs), 10 + 2'592'000'000ull);
  EXPECT_EQ(saturating_add(UINT64_MAX - 5, kBinRetentionMs), UINT64_MAX);
}

}  // namespace
}  // namespace kestrin::library
