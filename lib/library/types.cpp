/*
 * Converts the library's records to and from JSON. The to_json overloads nest, so a record builds
 * its parts through their own overloads, and file_form or compact_form turns the result into text.
 * Reading mirrors this with private functions that take required keys through need and optional
 * ones through find_non_null, and report bad input by throwing rd::ReadError. The read_ functions
 * pass through guarded, which turns that exception into a returned error, and the parse_ functions
 * run the strict parser first. Keys are spelled out separately on both sides, so a change to one
 * needs the same change to the other.
 */
#include "lib/library/types.h"

#include "lib/library/json_read.h"
#include "platform/core/strict_json.h"

namespace kestrin::library {

// ---- writing ------------------------------------------------------------------------------------

namespace {

// Enums are stored as words rather than numbers, and rd::enumeration turns them back when reading.
// Renaming a word therefore changes the stored format.
template <class E>
Json text(E e) {
  return Json(std::string(written(e)));
}

// Starting from Json::array() makes an empty list come out as []. A default Json is null and would
// stay null when there is nothing to push, while the reader expects a list under this required
// key.
Json members_json(const std::vector<Member>& members) {
  Json out = Json::array();
  for (const auto& m : members) out.push_back(to_json(m));
  return out;
}

Json strings_json(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

}  // namespace

Json to_json(const Member& m) {
  Json j = Json::object();
  j["path"] = m.path;
  j["hash"] = m.hash;
  j["bytes"] = m.bytes;
  j["role"] = m.role;
  return j;
}

// Unset optionals leave their key out instead of writing null. The reader treats both alike, so a
// record without a device reads back as unset.
Json to_json(const Provenance& p) {
  Json j = Json::object();
  j["method"] = text(p.method);
  j["at"] = p.at;
  j["appId"] = p.app_id;
  j["appVersion"] = p.app_version;
  if (p.device_instance_id) j["deviceInstanceId"] = *p.device_instance_id;
  if (p.source_locator) j["sourceLocator"] = *p.source_locator;
  return j;
}

// metadata and tags are written even when they are null or empty, although the reader would accept
// a record without them.
Json to_json(const AssetManifest& a) {
  Json j = Json::object();
  j["schemaVersion"] = a.schema_version;
  j["id"] = a.id;
  j["kind"] = a.kind;
  j["name"] = a.name;
  j["members"] = members_json(a.members);
  j["metadata"] = a.metadata;
  j["tags"] = strings_json(a.tags);
  j["completeness"] = text(a.completeness);
  j["provenance"] = to_json(a.provenance);
  j["createdAt"] = a.created_at;
  j["updatedAt"] = a.updated_at;
  return j;
}

Json to_json(const AssetResult& r) {
  Json j = Json::object();
  j["asset"] = to_json(r.asset);
  if (r.renamed_from) j["renamedFrom"] = *r.renamed_from;
  return j;
}

// Both fields may be unset, which gives {}. Inside an Op that differs from no target at all: {}
// reads back as a target with nothing in it, while a missing key reads back as no target.
Json to_json(const RestoreTarget& t) {
  Json j = Json::object();
  if (t.locator) j["locator"] = *t.locator;
  if (t.slot) j["slot"] = *t.slot;
  return j;
}

Json to_json(const MoveRecord& m) {
  Json j = Json::object();
  j["index"] = m.index;
  j["from"] = m.from;
  j["hash"] = m.hash;
  j["bytes"] = m.bytes;
  return j;
}

Json to_json(const Op& o) {
  Json j = Json::object();
  j["schemaVersion"] = o.schema_version;
  j["id"] = o.id;
  j["kind"] = text(o.kind);
  j["state"] = text(o.state);
  j["destructive"] = o.destructive;
  if (o.asset_id) j["assetId"] = *o.asset_id;
  if (o.entry_id) j["entryId"] = *o.entry_id;
  if (o.entry_generation) j["entryGeneration"] = *o.entry_generation;
  if (o.recovery_entry_id) j["recoveryEntryId"] = *o.recovery_entry_id;
  if (o.device_instance_id) j["deviceInstanceId"] = *o.device_instance_id;
  if (o.target) j["target"] = to_json(*o.target);
  j["objects"] = strings_json(o.objects);
  // An empty move list leaves the key out, unlike objects, which is written as [] when empty. The
  // reader accepts a missing key for either.
  if (!o.moves.empty()) {
    Json moves = Json::array();
    for (const auto& m : o.moves) moves.push_back(to_json(m));
    j["moves"] = std::move(moves);
  }
  j["detail"] = o.detail;
  if (o.error) j["error"] = *o.error;
  Json history = Json::array();
  // Transitions are written in the order they are held, and the reader keeps that order. The two
  // keys are set here by hand and must match those read by transition().
  for (const auto& t : o.history) {
    Json h = Json::object();
    h["state"] = text(t.state);
    h["at"] = t.at;
    history.push_back(std::move(h));
  }
  j["history"] = std::move(history);
  j["createdAt"] = o.created_at;
  j["updatedAt"] = o.updated_at;
  return j;
}

Json to_json(const AppOrigin& o) {
  Json j = Json::object();
  j["appStore"] = o.app_store;
  j["recordId"] = o.record_id;
  return j;
}

// The visitor works because each kind of body has a field called members; a new kind without one
// would not compile. The return type is spelled out because a plain lambda would return a copy,
// and the reference handed back would then point at a temporary.
const std::vector<Member>& RecycleEntry::members() const {
  return std::visit([](const auto& b) -> const std::vector<Member>& { return b.members; }, body);
}

std::vector<Member>& RecycleEntry::members() {
  return std::visit([](auto& b) -> std::vector<Member>& { return b.members; }, body);
}

// The word follows the position of the body's type in the variant, so reordering the alternatives
// would change what is written to disk. The same three words are matched in entry(), and a new
// alternative needs its own case here or it would be written as "app-item".
std::string_view RecycleEntry::type() const {
  switch (body.index()) {
    case 0:
      return "library";
    case 1:
      return "device-capture";
    default:
      return "app-item";
  }
}

Json to_json(const RecycleEntry& e) {
  Json j = Json::object();
  j["schemaVersion"] = e.schema_version;
  j["id"] = e.id;
  j["kind"] = e.kind;
  j["name"] = e.name;
  j["deletedAt"] = e.deleted_at;
  j["expiresAt"] = e.expires_at;
  if (e.import_expires_at) j["importExpiresAt"] = *e.import_expires_at;
  j["pinned"] = e.pinned;
  j["useGeneration"] = e.use_generation;
  if (e.legacy_key) j["legacyKey"] = *e.legacy_key;
  j["type"] = std::string(e.type());
  // The key that holds the body goes with the type written just above: "library" with asset,
  // "device-capture" with capture and "app-item" with item. entry() reads the type first and then
  // asks for that one key.
  if (const auto* a = e.asset()) {
    j["asset"] = to_json(*a);
  } else if (const auto* c = e.capture()) {
    Json b = Json::object();
    b["deviceInstanceId"] = c->device_instance_id;
    b["restoreTarget"] = to_json(c->restore_target);
    b["members"] = members_json(c->members);
    b["metadata"] = c->metadata;
    b["completeness"] = text(c->completeness);
    j["capture"] = std::move(b);
  } else {
    // Reached only when the body is neither an asset nor a capture, which leaves the app item as
    // the remaining alternative, so the pointer is used without a test.
    const auto& i = *e.app_item();
    Json b = Json::object();
    b["origin"] = to_json(i.origin);
    b["members"] = members_json(i.members);
    b["metadata"] = i.metadata;
    b["completeness"] = text(i.completeness);
    j["item"] = std::move(b);
  }
  return j;
}

Json to_json(const DeviceInstance& d) {
  Json j = Json::object();
  j["schemaVersion"] = d.schema_version;
  j["id"] = d.id;
  j["familyId"] = d.family_id;
  j["modelId"] = d.model_id;
  j["name"] = d.name;
  if (d.serial) j["serial"] = *d.serial;
  j["identity"] = text(d.identity);
  j["createdAt"] = d.created_at;
  j["lastSeenAt"] = d.last_seen_at;
  return j;
}

Json to_json(const LegacyMarker& m) {
  Json j = Json::object();
  j["schemaVersion"] = m.schema_version;
  j["id"] = m.id;
  j["legacyKey"] = m.legacy_key;
  j["entryId"] = m.entry_id;
  j["importedAt"] = m.imported_at;
  return j;
}

Json to_json(const LibraryInfo& i) {
  Json j = Json::object();
  j["schemaVersion"] = i.schema_version;
  j["libraryId"] = i.library_id;
  j["createdAt"] = i.created_at;
  return j;
}

Json to_json(const RecoveredOp& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["kind"] = text(r.kind);
  j["from"] = text(r.from);
  j["to"] = text(r.to);
  return j;
}

Json to_json(const OpenReport& r) {
  Json j = Json::object();
  j["libraryId"] = r.library_id;
  Json rec = Json::array();
  for (const auto& x : r.recovered) rec.push_back(to_json(x));
  j["recovered"] = std::move(rec);
  j["recoveryRequired"] = strings_json(r.recovery_required);
  j["corrupt"] = strings_json(r.corrupt);
  j["pruned"] = r.pruned;
  // Left out when empty, while recovered, recoveryRequired and corrupt are written as [] in that
  // case.
  if (!r.unsettled.empty()) {
    Json u = Json::array();
    // The braces hold two pairs that each begin with a string, which the JSON library turns into
    // an object with the keys id and error, not into a nested array.
    for (const auto& x : r.unsettled) u.push_back({{"id", x.id}, {"error", x.error}});
    j["unsettled"] = std::move(u);
  }
  return j;
}

// Indents by two spaces and keeps non-ASCII characters as UTF-8 instead of escaping them. The
// strict handler throws when a string is not valid UTF-8, so a damaged name stops the write
// instead of being stored with replaced characters.
std::string file_form(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::strict);
}

// An indent of -1 puts everything on one line without added spaces. Invalid UTF-8 throws here too.
std::string compact_form(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

// ---- reading ------------------------------------------------------------------------------------

namespace {

using rd::Obj;

// A missing key and an explicit null both mean unset. A value of the wrong type is still an error
// and is not taken as unset.
std::optional<std::string> opt_str(const Obj& o, std::string_view key) {
  const Json* j = o.find_non_null(key);
  if (!j) return std::nullopt;
  return rd::str(*j);
}

// A stored 0 comes back as a set value of 0, which stays distinct from an absent key.
std::optional<std::uint64_t> opt_u64(const Obj& o, std::string_view key) {
  const Json* j = o.find_non_null(key);
  if (!j) return std::nullopt;
  return rd::u64(*j);
}

// The first bad field throws, so a half-filled member never reaches the caller. The other record
// readers below work the same way.
Member member(const Json& v) {
  Obj o(v, "struct Member");
  Member m;
  m.path = rd::str(o.need("path"));
  m.hash = rd::str(o.need("hash"));
  m.bytes = rd::u64(o.need("bytes"));
  m.role = rd::str(o.need("role"));
  return m;
}

// One bad member fails the whole list, and with it the record that holds it; nothing is skipped.
std::vector<Member> members(const Json& v) {
  return rd::list<Member>(v, member);
}

// A record without the key counts as complete. An unknown word is an error and does not fall back
// to that default.
Completeness completeness_or_default(const Obj& o) {
  const Json* j = o.find_non_null("completeness");
  return j ? rd::enumeration<Completeness>(*j) : Completeness::kComplete;
}

// Takes a copy of whatever JSON is there, without looking at its shape. A missing key becomes
// null, which the writer puts out as null, so the value is stable from then on.
Json metadata_or_null(const Obj& o, std::string_view key) {
  const Json* j = o.find_non_null(key);
  return j ? *j : Json(nullptr);
}

Provenance provenance(const Json& v) {
  Obj o(v, "struct Provenance");
  Provenance p;
  p.method = rd::enumeration<ProvenanceMethod>(o.need("method"));
  p.at = rd::u64(o.need("at"));
  p.app_id = rd::str(o.need("appId"));
  p.app_version = rd::str(o.need("appVersion"));
  p.device_instance_id = opt_str(o, "deviceInstanceId");
  p.source_locator = opt_str(o, "sourceLocator");
  return p;
}

AssetManifest asset(const Json& v) {
  Obj o(v, "struct AssetManifest");
  AssetManifest a;
  // The version is kept as read and not compared with anything here, so deciding which versions
  // are acceptable is left to the caller. This holds for the other records too.
  a.schema_version = rd::u32(o.need("schemaVersion"));
  a.id = rd::str(o.need("id"));
  a.kind = rd::str(o.need("kind"));
  a.name = rd::str(o.need("name"));
  a.members = members(o.need("members"));
  a.metadata = metadata_or_null(o, "metadata");
  // With no tags key the manifest keeps the value it was constructed with.
  if (const Json* t = o.find_non_null("tags")) a.tags = rd::strings(*t);
  a.completeness = completeness_or_default(o);
  a.provenance = provenance(o.need("provenance"));
  a.created_at = rd::u64(o.need("createdAt"));
  a.updated_at = rd::u64(o.need("updatedAt"));
  return a;
}

// Accepts {} because neither key is required, which matches what the writer produces when both are
// unset.
RestoreTarget restore_target(const Json& v) {
  Obj o(v, "struct RestoreTarget");
  RestoreTarget t;
  t.locator = opt_str(o, "locator");
  t.slot = opt_str(o, "slot");
  return t;
}

AppOrigin app_origin(const Json& v) {
  Obj o(v, "struct AppOrigin");
  AppOrigin a;
  a.app_store = rd::str(o.need("appStore"));
  a.record_id = rd::str(o.need("recordId"));
  return a;
}

MoveRecord move_record(const Json& v) {
  Obj o(v, "struct MoveRecord");
  MoveRecord m;
  m.index = rd::u64(o.need("index"));
  m.from = rd::str(o.need("from"));
  m.hash = rd::str(o.need("hash"));
  m.bytes = rd::u64(o.need("bytes"));
  return m;
}

OpTransition transition(const Json& v) {
  Obj o(v, "struct OpTransition");
  OpTransition t;
  t.state = rd::enumeration<OpState>(o.need("state"));
  t.at = rd::u64(o.need("at"));
  return t;
}

Op op(const Json& v) {
  Obj o(v, "struct Op");
  Op r;
  r.schema_version = rd::u32(o.need("schemaVersion"));
  r.id = rd::str(o.need("id"));
  r.kind = rd::enumeration<OpKind>(o.need("kind"));
  r.state = rd::enumeration<OpState>(o.need("state"));
  r.destructive = rd::boolean(o.need("destructive"));
  r.asset_id = opt_str(o, "assetId");
  r.entry_id = opt_str(o, "entryId");
  r.entry_generation = opt_u64(o, "entryGeneration");
  r.recovery_entry_id = opt_str(o, "recoveryEntryId");
  r.device_instance_id = opt_str(o, "deviceInstanceId");
  if (const Json* t = o.find_non_null("target")) r.target = restore_target(*t);
  if (const Json* j = o.find_non_null("objects")) r.objects = rd::strings(*j);
  if (const Json* j = o.find_non_null("moves")) r.moves = rd::list<MoveRecord>(*j, move_record);
  r.detail = metadata_or_null(o, "detail");
  r.error = opt_str(o, "error");
  // Unlike objects and moves, the history must be present, though it may be an empty list. One
  // entry with an unknown state fails the whole operation.
  r.history = rd::list<OpTransition>(o.need("history"), transition);
  r.created_at = rd::u64(o.need("createdAt"));
  r.updated_at = rd::u64(o.need("updatedAt"));
  return r;
}

// The device and the restore target are required here, while metadata and completeness fall back
// to null and complete as they do for an asset.
DeviceCapture capture(const Json& v) {
  Obj o(v, "struct DeviceCapture");
  DeviceCapture c;
  c.device_instance_id = rd::str(o.need("deviceInstanceId"));
  c.restore_target = restore_target(o.need("restoreTarget"));
  c.members = members(o.need("members"));
  c.metadata = metadata_or_null(o, "metadata");
  c.completeness = completeness_or_default(o);
  return c;
}

AppItem app_item(const Json& v) {
  Obj o(v, "struct AppItem");
  AppItem i;
  i.origin = app_origin(o.need("origin"));
  i.members = members(o.need("members"));
  i.metadata = metadata_or_null(o, "metadata");
  i.completeness = completeness_or_default(o);
  return i;
}

RecycleEntry entry(const Json& v) {
  Obj o(v, "struct RecycleEntry");
  RecycleEntry e;
  e.schema_version = rd::u32(o.need("schemaVersion"));
  e.id = rd::str(o.need("id"));
  e.kind = rd::str(o.need("kind"));
  e.name = rd::str(o.need("name"));
  e.deleted_at = rd::u64(o.need("deletedAt"));
  e.expires_at = rd::u64(o.need("expiresAt"));
  e.import_expires_at = opt_u64(o, "importExpiresAt");
  // pinned and useGeneration may be missing, in which case the entry keeps the values it was
  // constructed with.
  if (const Json* p = o.find_non_null("pinned")) e.pinned = rd::boolean(*p);
  if (const Json* g = o.find_non_null("useGeneration")) e.use_generation = rd::u64(*g);
  e.legacy_key = opt_str(o, "legacyKey");
  // The type has to be read before the body because it decides which key is required. An entry of
  // type "app-item" that carries only a capture key fails, since item is what is asked for.
  const std::string type = rd::str(o.need("type"));
  if (type == "library") {
    e.body = asset(o.need("asset"));
  } else if (type == "device-capture") {
    e.body = capture(o.need("capture"));
  } else if (type == "app-item") {
    e.body = app_item(o.need("item"));
  } else {
    // A new type needs a branch above and its name in this message, as well as changes in
    // RecycleEntry::type() and in the writer.
    rd::fail("unknown variant `" + type + "`, expected one of `library`, `device-capture`, " +
             "`app-item`");
  }
  return e;
}

DeviceInstance device(const Json& v) {
  Obj o(v, "struct DeviceInstance");
  DeviceInstance d;
  d.schema_version = rd::u32(o.need("schemaVersion"));
  d.id = rd::str(o.need("id"));
  d.family_id = rd::str(o.need("familyId"));
  d.model_id = rd::str(o.need("modelId"));
  d.name = rd::str(o.need("name"));
  d.serial = opt_str(o, "serial");
  d.identity = rd::enumeration<DeviceIdentity>(o.need("identity"));
  d.created_at = rd::u64(o.need("createdAt"));
  d.last_seen_at = rd::u64(o.need("lastSeenAt"));
  return d;
}

LegacyMarker marker(const Json& v) {
  Obj o(v, "struct LegacyMarker");
  LegacyMarker m;
  m.schema_version = rd::u32(o.need("schemaVersion"));
  m.id = rd::str(o.need("id"));
  m.legacy_key = rd::str(o.need("legacyKey"));
  m.entry_id = rd::str(o.need("entryId"));
  m.imported_at = rd::u64(o.need("importedAt"));
  return m;
}

LibraryInfo library_info(const Json& v) {
  Obj o(v, "struct LibraryInfo");
  LibraryInfo i;
  i.schema_version = rd::u32(o.need("schemaVersion"));
  i.library_id = rd::str(o.need("libraryId"));
  i.created_at = rd::u64(o.need("createdAt"));
  return i;
}

// Only ReadError becomes a returned error; other exceptions, such as running out of memory, pass
// through. T must be named by the caller because it appears only in the return type, while F is
// deduced from the reader passed in.
template <class T, class F>
ReadResult<T> guarded(const Json& v, F read) {
  try {
    return read(v);
  } catch (const rd::ReadError& e) {
    return std::unexpected(e.message);
  }
}

// Text can fail twice, first as JSON and then as a record, and both failures come back as the same
// kind of message. The parsed tree lives only for this call, so a reader must return copies and
// not references into it.
template <class T, class F>
ReadResult<T> parse_text(std::string_view text, F read) {
  auto j = parse_strict_json(text);
  if (!j) return std::unexpected(j.error().text());
  return guarded<T>(*j, read);
}

}  // namespace

// The read_ functions take JSON that is already parsed, for example a record nested in a larger
// value. Each one pairs a result type with its private reader.
ReadResult<AssetManifest> read_asset(const Json& v) {
  return guarded<AssetManifest>(v, asset);
}
ReadResult<Op> read_op(const Json& v) {
  return guarded<Op>(v, op);
}
ReadResult<RecycleEntry> read_entry(const Json& v) {
  return guarded<RecycleEntry>(v, entry);
}
ReadResult<DeviceInstance> read_device(const Json& v) {
  return guarded<DeviceInstance>(v, device);
}
ReadResult<LegacyMarker> read_marker(const Json& v) {
  return guarded<LegacyMarker>(v, marker);
}
ReadResult<LibraryInfo> read_library_info(const Json& v) {
  return guarded<LibraryInfo>(v, library_info);
}
ReadResult<RestoreTarget> read_restore_target(const Json& v) {
  return guarded<RestoreTarget>(v, restore_target);
}
ReadResult<AppOrigin> read_app_origin(const Json& v) {
  return guarded<AppOrigin>(v, app_origin);
}

// The parse_ functions take raw text and share the readers used above, so a record is held to the
// same rules whichever way it arrives.
ReadResult<AssetManifest> parse_asset(std::string_view t) {
  return parse_text<AssetManifest>(t, asset);
}
ReadResult<Op> parse_op(std::string_view t) {
  return parse_text<Op>(t, op);
}
ReadResult<RecycleEntry> parse_entry(std::string_view t) {
  return parse_text<RecycleEntry>(t, entry);
}
ReadResult<DeviceInstance> parse_device(std::string_view t) {
  return parse_text<DeviceInstance>(t, device);
}
ReadResult<LegacyMarker> parse_marker(std::string_view t) {
  return parse_text<LegacyMarker>(t, marker);
}

}  // namespace kestrin::library
