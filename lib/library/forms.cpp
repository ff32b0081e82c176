/*
 * Turns JSON values into typed request forms and result structs back into JSON. Each public reader
 * passes a private parsing function to one wrapper, which converts a thrown reading error into the
 * failure side of the returned result. The private functions nest, so a bad member deep in a
 * request ends the whole read at once, and the order of the statements decides which problem is
 * reported. Writers build their objects key by key and mostly leave out optional values that are
 * unset. Nothing is shared between calls.
 */
#include "lib/library/forms.h"

#include "lib/library/json_read.h"
#include "platform/core/strict_json.h"

namespace kestrin::library {

namespace {

using rd::Obj;

// A missing key and an explicit null both give nullopt, while a value that is present must pass
// rd::str. An empty text is therefore kept as a present value, not treated as absent.
std::optional<std::string> opt_str(const Obj& o, std::string_view key) {
  const Json* j = o.find_non_null(key);
  if (!j) return std::nullopt;
  return rd::str(*j);
}

// A free JSON value (metadata, detail), kept as given; nesting is capped so that the record it
// lands in can be read back.
Json free_value(std::string_view key, const Json& v) {
  // The limit itself is allowed: a depth of 100 passes and 101 fails. The key is there just to
  // name the value in the error text.
  if (json_depth(v) > kMaxValueDepth)
    rd::fail("`" + std::string(key) + "` nests deeper than " + std::to_string(kMaxValueDepth) +
             " levels");
  return v;
}

// An absent key and a null both come out as JSON null, so the caller cannot tell them apart
// afterwards; asset_update tests for presence first because it needs that difference.
Json free_value(const Obj& o, std::string_view key) {
  const Json* j = o.find_non_null(key);
  return j ? free_value(key, *j) : Json(nullptr);
}

// The default covers an absent or null key only. A value that is present goes through
// rd::enumeration, so a misspelt one is not replaced by the default.
template <class E>
E enum_or(const Obj& o, std::string_view key, E def) {
  const Json* j = o.find_non_null(key);
  return j ? rd::enumeration<E>(*j) : def;
}

bool bool_or(const Obj& o, std::string_view key, bool def) {
  const Json* j = o.find_non_null(key);
  return j ? rd::boolean(*j) : def;
}

std::vector<std::string> strings_or_empty(const Obj& o, std::string_view key) {
  const Json* j = o.find_non_null(key);
  return j ? rd::strings(*j) : std::vector<std::string>{};
}

// The forms are tried in the order file, staged, move, and the first key holding a text wins. With
// both "file" and "move" as texts the source is the file; with "file": 3 and "staged": "u1" the
// number is passed over and the staged upload is taken. The text itself is not checked here, so an
// empty one is accepted.
MemberSource member_source(const Json& v) {
  static const char* kNone =
      "the member source matches none of its forms: an object with a `file`, `staged` or "
      "`move` text";
  if (!v.is_object()) rd::fail(kNone);
  for (auto [key, kind] : {std::pair{"file", MemberSource::Kind::kFile},
                           std::pair{"staged", MemberSource::Kind::kStaged},
                           std::pair{"move", MemberSource::Kind::kMove}}) {
    auto it = v.find(key);
    if (it != v.end() && it->is_string()) return MemberSource{kind, it->get<std::string>()};
  }
  // Reached when the value is an object but none of the three keys holds a text. rd::fail does not
  // return, which is why no value follows it.
  rd::fail(kNone);
}

MemberInput member_input(const Json& v) {
  Obj o(v, "a MemberInput object");
  MemberInput m;
  m.source = member_source(o.need("source"));
  m.path = rd::str(o.need("path"));
  m.role = rd::str(o.need("role"));
  return m;
}

std::vector<MemberInput> member_inputs(const Json& v) {
  return rd::list<MemberInput>(v, member_input);
}

ProvenanceInput provenance_input(const Json& v) {
  Obj o(v, "a ProvenanceInput object");
  ProvenanceInput p;
  p.method = rd::enumeration<ProvenanceMethod>(o.need("method"));
  p.app_id = rd::str(o.need("appId"));
  p.app_version = rd::str(o.need("appVersion"));
  p.device_instance_id = opt_str(o, "deviceInstanceId");
  p.source_locator = opt_str(o, "sourceLocator");
  return p;
}

RestoreTarget restore_target(const Json& v) {
  Obj o(v, "a RestoreTarget object");
  RestoreTarget t;
  t.locator = opt_str(o, "locator");
  t.slot = opt_str(o, "slot");
  return t;
}

AppOrigin app_origin(const Json& v) {
  Obj o(v, "an AppOrigin object");
  AppOrigin a;
  a.app_store = rd::str(o.need("appStore"));
  a.record_id = rd::str(o.need("recordId"));
  return a;
}

// Fields are read from top to bottom and the first failure ends the read, so moving a line changes
// which error a caller sees when several fields are wrong. A bad "completeness", for example, is
// reported before a missing "provenance". Kind and name are only read as texts here; their meaning
// is not looked up.
ImportRequest import_request(const Json& v) {
  Obj o(v, "an ImportRequest object");
  ImportRequest r;
  r.kind = rd::str(o.need("kind"));
  r.name = rd::str(o.need("name"));
  r.members = member_inputs(o.need("members"));
  r.metadata = free_value(o, "metadata");
  r.tags = strings_or_empty(o, "tags");
  r.completeness = enum_or(o, "completeness", Completeness::kComplete);
  r.provenance = provenance_input(o.need("provenance"));
  r.on_name_clash = enum_or(o, "onNameClash", OnNameClash::kKindRule);
  return r;
}

CaptureRequest capture_request(const Json& v) {
  Obj o(v, "a CaptureRequest object");
  CaptureRequest r;
  r.kind = rd::str(o.need("kind"));
  r.name = rd::str(o.need("name"));
  r.device_instance_id = rd::str(o.need("deviceInstanceId"));
  // The key is required, but both fields inside are optional, so an empty object passes and gives
  // a target with neither locator nor slot.
  r.restore_target = restore_target(o.need("restoreTarget"));
  r.members = member_inputs(o.need("members"));
  r.metadata = free_value(o, "metadata");
  r.completeness = enum_or(o, "completeness", Completeness::kComplete);
  return r;
}

AppItemRequest app_item_request(const Json& v) {
  Obj o(v, "an AppItemRequest object");
  AppItemRequest r;
  r.kind = rd::str(o.need("kind"));
  r.name = rd::str(o.need("name"));
  r.origin = app_origin(o.need("origin"));
  r.members = member_inputs(o.need("members"));
  r.metadata = free_value(o, "metadata");
  r.completeness = enum_or(o, "completeness", Completeness::kComplete);
  return r;
}

AssetQuery asset_query(const Json& v) {
  Obj o(v, "an AssetQuery object");
  AssetQuery q;
  q.kind = opt_str(o, "kind");
  q.search = opt_str(o, "search");
  q.tag = opt_str(o, "tag");
  q.device_instance_id = opt_str(o, "deviceInstanceId");
  q.sort = enum_or(o, "sort", AssetSort::kName);
  q.descending = bool_or(o, "descending", false);
  // Without an offset the form keeps its initial 0, and without a limit the optional stays empty.
  // Neither the default page size nor the ceiling is applied here; a limit of 5000 is stored as
  // 5000.
  if (const Json* j = o.find_non_null("offset")) q.offset = rd::u64(*j);
  if (const Json* j = o.find_non_null("limit")) q.limit = rd::u64(*j);
  return q;
}

// Unset optionals mean "leave unchanged", so each field is assigned only when its key holds
// something other than null. A null "metadata" therefore changes nothing and cannot be used to
// clear the value, whereas "tags": [] yields a present, empty list that is distinct from no tags
// key at all.
AssetUpdate asset_update(const Json& v) {
  Obj o(v, "an AssetUpdate object");
  AssetUpdate u;
  if (o.find_non_null("metadata")) u.metadata = free_value(o, "metadata");
  if (const Json* j = o.find_non_null("tags")) u.tags = rd::strings(*j);
  if (const Json* j = o.find_non_null("completeness"))
    u.completeness = rd::enumeration<Completeness>(*j);
  return u;
}

KindRegistration kind_registration(const Json& v) {
  Obj o(v, "a KindRegistration object");
  KindRegistration k;
  k.id = rd::str(o.need("id"));
  k.label = rd::str(o.need("label"));
  k.relocation = enum_or(o, "relocation", Relocation::kKeepBoth);
  // Left unset when absent, so "no limit given" stays distinct from a limit of 0.
  if (const Json* j = o.find_non_null("maxNameBytes")) k.max_name_bytes = rd::u32(*j);
  k.case_insensitive_names = bool_or(o, "caseInsensitiveNames", true);
  k.app_items_to_library = bool_or(o, "appItemsToLibrary", false);
  return k;
}

OpBegin op_begin(const Json& v) {
  Obj o(v, "an OpBegin object");
  OpBegin b;
  b.kind = rd::enumeration<OpKind>(o.need("kind"));
  b.destructive = rd::boolean(o.need("destructive"));
  b.asset_id = opt_str(o, "assetId");
  b.entry_id = opt_str(o, "entryId");
  b.device_instance_id = opt_str(o, "deviceInstanceId");
  // An absent or null target leaves the optional empty, while {} gives a present target with both
  // of its fields unset.
  if (const Json* j = o.find_non_null("target")) b.target = restore_target(*j);
  b.detail = free_value(o, "detail");
  return b;
}

SlotBank slot_bank(const Json& v) {
  Obj o(v, "a SlotBank object");
  SlotBank b;
  b.id = rd::str(o.need("id"));
  b.slots = rd::strings(o.need("slots"));
  b.read_only = bool_or(o, "readOnly", false);
  return b;
}

// No key is required: an empty object gives empty lists, no connected device and kRefuse for a
// taken slot. A context that leaves out the occupied lists thus reads the same as one that reports
// nothing occupied.
RestoreContext restore_context(const Json& v) {
  Obj o(v, "a RestoreContext object");
  RestoreContext c;
  c.occupied_locators = strings_or_empty(o, "occupiedLocators");
  c.occupied_slots = strings_or_empty(o, "occupiedSlots");
  c.connected_device_instance_id = opt_str(o, "connectedDeviceInstanceId");
  if (const Json* j = o.find_non_null("slotBanks"))
    c.slot_banks = rd::list<SlotBank>(*j, slot_bank);
  c.on_slot_taken = enum_or(o, "onSlotTaken", OnSlotTaken::kRefuse);
  return c;
}

DeviceSighting device_sighting(const Json& v) {
  Obj o(v, "a DeviceSighting object");
  DeviceSighting s;
  s.family_id = rd::str(o.need("familyId"));
  s.model_id = rd::str(o.need("modelId"));
  s.name = rd::str(o.need("name"));
  s.serial = opt_str(o, "serial");
  return s;
}

LegacyEntry legacy_entry(const Json& v) {
  Obj o(v, "a LegacyEntry object");
  // Missing keys are reported in this order, before any other problem.
  for (const char* key : {"legacyKey", "kind", "name", "deletedAt", "members", "type"}) o.need(key);
  LegacyEntry e;
  e.legacy_key = rd::str(o.need("legacyKey"));
  e.kind = rd::str(o.need("kind"));
  e.name = rd::str(o.need("name"));
  e.deleted_at = rd::u64(o.need("deletedAt"));
  if (const Json* j = o.find_non_null("expiresAt")) e.expires_at = rd::u64(*j);
  e.pinned = bool_or(o, "pinned", false);
  e.members = member_inputs(o.need("members"));
  e.metadata = free_value(o, "metadata");
  e.completeness = enum_or(o, "completeness", Completeness::kComplete);
  const Json& type = o.need("type");
  // The check must come before get_ref, which throws the JSON library's own exception on a value
  // that is not a string; the wrapper catches only rd::ReadError.
  if (!type.is_string()) rd::wrong_type(type, "`device-capture` or `app-item`");
  const auto& t = type.get_ref<const std::string&>();
  if (t == "device-capture") {
    // The variant-specific keys are read last, so a problem in the common fields is reported
    // before a missing "deviceInstanceId", "restoreTarget" or "origin".
    LegacyEntry::Capture c;
    c.device_instance_id = rd::str(o.need("deviceInstanceId"));
    c.restore_target = restore_target(o.need("restoreTarget"));
    e.body = std::move(c);
  } else if (t == "app-item") {
    e.body = app_origin(o.need("origin"));
  } else {
    // The body variant starts out as an empty Capture, so an unknown type has to fail here;
    // otherwise the entry would pass as a device capture with no device.
    rd::fail("unknown variant `" + t + "`, expected `device-capture` or `app-item`");
  }
  return e;
}

// The bridge from exceptions to results: the readers above throw to leave any depth of nesting,
// and this turns the message into the unexpected side. T is named by each caller and F is deduced,
// so plain functions and lambdas both fit. Other exception types pass through, so a new reader
// should report bad input through the rd helpers.
template <class T, class F>
FormResult<T> guarded(const Json& v, F read) {
  try {
    return read(v);
  } catch (const rd::ReadError& e) {
    return std::unexpected(e.message);
  }
}

}  // namespace

FormResult<ImportRequest> read_import_request(const Json& v) {
  return guarded<ImportRequest>(v, import_request);
}
FormResult<CaptureRequest> read_capture_request(const Json& v) {
  return guarded<CaptureRequest>(v, capture_request);
}
FormResult<AppItemRequest> read_app_item_request(const Json& v) {
  return guarded<AppItemRequest>(v, app_item_request);
}
FormResult<AssetQuery> read_asset_query(const Json& v) {
  return guarded<AssetQuery>(v, asset_query);
}
FormResult<AssetUpdate> read_asset_update(const Json& v) {
  return guarded<AssetUpdate>(v, asset_update);
}
FormResult<std::vector<KindRegistration>> read_kind_registrations(const Json& v) {
  return guarded<std::vector<KindRegistration>>(
      v, [](const Json& j) { return rd::list<KindRegistration>(j, kind_registration); });
}
FormResult<OpBegin> read_op_begin(const Json& v) {
  return guarded<OpBegin>(v, op_begin);
}
FormResult<RestoreContext> read_restore_context(const Json& v) {
  return guarded<RestoreContext>(v, restore_context);
}
FormResult<DeviceSighting> read_device_sighting(const Json& v) {
  return guarded<DeviceSighting>(v, device_sighting);
}
FormResult<LegacyEntry> read_legacy_entry(const Json& v) {
  return guarded<LegacyEntry>(v, legacy_entry);
}
FormResult<std::vector<LegacyEntry>> read_legacy_entries(const Json& v) {
  return guarded<std::vector<LegacyEntry>>(
      v, [](const Json& j) { return rd::list<LegacyEntry>(j, legacy_entry); });
}
FormResult<std::optional<OnNameClash>> read_on_name_clash(const Json& v) {
  // Null is a success that holds an empty optional, separate from the failure side. The return
  // type is spelled out because the two return statements have different types.
  return guarded<std::optional<OnNameClash>>(v, [](const Json& j) -> std::optional<OnNameClash> {
    if (j.is_null()) return std::nullopt;
    return rd::enumeration<OnNameClash>(j);
  });
}
FormResult<OpState> read_op_state(const Json& v) {
  return guarded<OpState>(v, [](const Json& j) { return rd::enumeration<OpState>(j); });
}
FormResult<Resolution> read_resolution(const Json& v) {
  return guarded<Resolution>(v, [](const Json& j) { return rd::enumeration<Resolution>(j); });
}
FormResult<RestoreTarget> read_restore_target_form(const Json& v) {
  return guarded<RestoreTarget>(v, restore_target);
}
FormResult<AppOrigin> read_app_origin_form(const Json& v) {
  return guarded<AppOrigin>(v, app_origin);
}
FormResult<Json> read_free_value(std::string_view key, const Json& v) {
  // The lambda captures a view of the key, not a copy. That holds because guarded runs it before
  // returning, while the caller's text is still alive.
  return guarded<Json>(v, [key](const Json& j) { return free_value(key, j); });
}

// ---- writers ------------------------------------------------------------------------------------

namespace {
// Starting from Json::array() makes an empty list come out as []; a default-constructed Json would
// stay null when nothing is pushed.
Json strings_json(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}
}  // namespace

Json to_json(const StagedUpload& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["hash"] = v.hash;
  j["bytes"] = v.bytes;
  return j;
}

Json to_json(const BinDeleteReport& v) {
  Json j = Json::object();
  j["deleted"] = strings_json(v.deleted);
  j["held"] = strings_json(v.held);
  j["pinned"] = strings_json(v.pinned);
  j["notFound"] = strings_json(v.not_found);
  j["objectsRemoved"] = v.objects_removed;
  j["bytesFreed"] = v.bytes_freed;
  return j;
}

Json to_json(const PurgeReport& v) {
  Json j = Json::object();
  j["purged"] = strings_json(v.purged);
  j["held"] = strings_json(v.held);
  return j;
}

Json to_json(const AssetPage& v) {
  Json j = Json::object();
  Json items = Json::array();
  for (const auto& a : v.items) items.push_back(to_json(a));
  j["items"] = std::move(items);
  // Written from the page's own field, not from the number of items, so the two may differ.
  j["total"] = v.total;
  return j;
}

Json to_json(const ExportResult& v) {
  Json j = Json::object();
  j["files"] = strings_json(v.files);
  return j;
}

Json to_json(const GcReport& v) {
  Json j = Json::object();
  j["objectsRemoved"] = v.objects_removed;
  j["bytesFreed"] = v.bytes_freed;
  j["stagingRemoved"] = v.staging_removed;
  // The key is present only when a text was set, so a reader tests for the key and not for null.
  if (v.skipped) j["skipped"] = *v.skipped;
  return j;
}

Json to_json(const Space& v) {
  Json j = Json::object();
  j["freeBytes"] = v.free_bytes;
  j["totalBytes"] = v.total_bytes;
  return j;
}

Json to_json(const RestorePlan& v) {
  // Indexed by the numeric value of Outcome, so the texts must stay in the enum's declared order:
  // kNextFreeSlot is 2 and gives "next-free-slot". A new outcome needs its text at the same
  // position.
  static constexpr const char* kOutcomes[] = {"original", "keep-both", "next-free-slot", "replace",
                                              "refused"};
  Json j = Json::object();
  j["outcome"] = kOutcomes[static_cast<int>(v.outcome)];
  // A refusal has its own shape: the reason and perhaps a free slot to offer. The early return
  // keeps name and target out of the object even if they are set.
  if (v.outcome == RestorePlan::Outcome::kRefused) {
    j["reason"] = std::string(written(v.reason));
    if (v.next_free_slot) j["nextFreeSlot"] = *v.next_free_slot;
    return j;
  }
  if (v.name) j["name"] = *v.name;
  if (v.target) j["target"] = to_json(*v.target);
  // For this outcome the flag is written even when false; for the others the key is left out.
  if (v.outcome == RestorePlan::Outcome::kNextFreeSlot) j["fromReadOnly"] = v.from_read_only;
  return j;
}

Json to_json(const LegacyResult& v) {
  // Same rule as for restore plans: order follows LegacyResult::Outcome. A result whose outcome
  // was not set reads "failed", the enum's last value and the field's initial one.
  static constexpr const char* kOutcomes[] = {"imported", "already-imported", "failed"};
  Json j = Json::object();
  j["legacyKey"] = v.legacy_key;
  j["outcome"] = kOutcomes[static_cast<int>(v.outcome)];
  if (v.entry_id) j["entryId"] = *v.entry_id;
  if (v.error) j["error"] = v.error->serialize();
  return j;
}

// Uses the same keys that kind_registration reads. An unset name limit is left out, which that
// reader takes as no limit given, and both flags are written even when they equal the reader's
// defaults.
Json to_json(const KindRegistration& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["label"] = v.label;
  j["relocation"] = std::string(written(v.relocation));
  if (v.max_name_bytes) j["maxNameBytes"] = *v.max_name_bytes;
  j["caseInsensitiveNames"] = v.case_insensitive_names;
  j["appItemsToLibrary"] = v.app_items_to_library;
  return j;
}

}  // namespace kestrin::library
