#pragma once

// The library's records and their two written forms: the file form (pretty JSON, two spaces of
// indentation, no final newline) and the compact form handed to callers, with the same keys in the
// same order. Readers take keys in any order, skip unknown keys, take null for an optional key as
// absent, and fail a record on a missing required key, a wrong JSON type, an integer that is
// negative, fractional or too wide, or an unknown enumeration text. Members given twice fail at
// the strict JSON reader.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/library/enums.h"
#include "lib/library/shared_limits.h"
#include "platform/core/json.h"

namespace kestrin::library {

inline constexpr std::uint32_t kSchemaVersion = 1;
inline constexpr std::string_view kUnassigned = "unassigned";
// The largest object `read_object` holds in memory whole; larger ones are read in chunks.
inline constexpr std::uint64_t kWholeReadLimit = 536'870'912;

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// One member file: its path inside the item, its content hash ("sha256:" + 64 hex digits), its
// size and the caller's role label (never interpreted).
struct Member {
  std::string path;
  std::string hash;
  std::uint64_t bytes = 0;
  std::string role;
  bool operator==(const Member&) const = default;
};

struct Provenance {
  ProvenanceMethod method = ProvenanceMethod::kImported;
  std::uint64_t at = 0;
  std::string app_id;
  std::string app_version;
  std::optional<std::string> device_instance_id;
  std::optional<std::string> source_locator;
  bool operator==(const Provenance&) const = default;
};

// One asset (`assets/<id>.json`). `metadata` is held as the caller gave it, keys in the given
// order.
struct AssetManifest {
  std::uint32_t schema_version = kSchemaVersion;
  std::string id;
  std::string kind;
  std::string name;
  std::vector<Member> members;
  Json metadata;  // null when none
  std::vector<std::string> tags;
  Completeness completeness = Completeness::kComplete;
  Provenance provenance;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  bool operator==(const AssetManifest&) const = default;
};

// The result of import, rename, undo and restore into the library (compact form only).
struct AssetResult {
  AssetManifest asset;
  std::optional<std::string> renamed_from;
};

struct OpTransition {
  OpState state = OpState::kPlanned;
  std::uint64_t at = 0;
  bool operator==(const OpTransition&) const = default;
};

// A file an operation moves into the library, recorded before it moves.
struct MoveRecord {
  std::uint64_t index = 0;  // position of the member in the request
  std::string from;         // absolute source path
  std::string hash;
  std::uint64_t bytes = 0;
  bool operator==(const MoveRecord&) const = default;
};

// Where a device capture goes back on its device.
struct RestoreTarget {
  std::optional<std::string> locator;
  std::optional<std::string> slot;
  bool empty() const { return !locator && !slot; }
  bool operator==(const RestoreTarget&) const = default;
};

// One journal operation (`journal/<id>.json`).
struct Op {
  std::uint32_t schema_version = kSchemaVersion;
  std::string id;
  OpKind kind = OpKind::kImport;
  OpState state = OpState::kPlanned;
  bool destructive = false;
  std::optional<std::string> asset_id;
  std::optional<std::string> entry_id;
  std::optional<std::uint64_t> entry_generation;
  std::optional<std::string> recovery_entry_id;
  std::optional<std::string> device_instance_id;
  std::optional<RestoreTarget> target;
  std::vector<std::string> objects;
  std::vector<MoveRecord> moves;
  Json detail;  // null when none
  std::optional<std::string> error;
  std::vector<OpTransition> history;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;

  bool settled() const { return is_settled(state); }
  bool operator==(const Op&) const = default;
};

struct DeviceCapture {
  std::string device_instance_id;  // or "unassigned"
  RestoreTarget restore_target;
  std::vector<Member> members;
  Json metadata;
  Completeness completeness = Completeness::kComplete;
  bool operator==(const DeviceCapture&) const = default;
};

struct AppOrigin {
  std::string app_store;
  std::string record_id;
  bool operator==(const AppOrigin&) const = default;
};

struct AppItem {
  AppOrigin origin;
  std::vector<Member> members;
  Json metadata;
  Completeness completeness = Completeness::kComplete;
  bool operator==(const AppItem&) const = default;
};

// The body of a bin entry: a deleted asset ("library"), a device capture or an app item.
using RecycleBody = std::variant<AssetManifest, DeviceCapture, AppItem>;

// One recycle-bin entry (`recycle/<id>.json`).
struct RecycleEntry {
  std::uint32_t schema_version = kSchemaVersion;
  std::string id;
  std::string kind;
  std::string name;
  std::uint64_t deleted_at = 0;
  std::uint64_t expires_at = 0;
  std::optional<std::uint64_t> import_expires_at;
  bool pinned = false;
  std::uint64_t use_generation = 0;
  std::optional<std::string> legacy_key;
  RecycleBody body;

  const std::vector<Member>& members() const;
  std::vector<Member>& members();
  std::string_view type() const;  // "library", "device-capture" or "app-item"
  const DeviceCapture* capture() const { return std::get_if<DeviceCapture>(&body); }
  const AppItem* app_item() const { return std::get_if<AppItem>(&body); }
  const AssetManifest* asset() const { return std::get_if<AssetManifest>(&body); }
  bool operator==(const RecycleEntry&) const = default;
};

// One device the application has met (`devices/<id>.json`).
struct DeviceInstance {
  std::uint32_t schema_version = kSchemaVersion;
  std::string id;
  std::string family_id;
  std::string model_id;
  std::string name;
  std::optional<std::string> serial;
  DeviceIdentity identity = DeviceIdentity::kVerified;
  std::uint64_t created_at = 0;
  std::uint64_t last_seen_at = 0;
  bool operator==(const DeviceInstance&) const = default;
};

// Notes that one key of the older bin has been imported (`legacy/<id>.json`).
struct LegacyMarker {
  std::uint32_t schema_version = kSchemaVersion;
  std::string id;
  std::string legacy_key;
  std::string entry_id;
  std::uint64_t imported_at = 0;
  bool operator==(const LegacyMarker&) const = default;
};

// `library.json`.
struct LibraryInfo {
  std::uint32_t schema_version = kSchemaVersion;
  std::string library_id;
  std::uint64_t created_at = 0;
};

struct RecoveredOp {
  std::string id;
  OpKind kind = OpKind::kImport;
  OpState from = OpState::kPlanned;
  OpState to = OpState::kPlanned;
  bool operator==(const RecoveredOp&) const = default;
};

// An operation recovery could not settle at open (it stays as it was and is tried again at the
// next open).
struct UnsettledOp {
  std::string id;
  std::string error;  // the failure's message
  bool operator==(const UnsettledOp&) const = default;
};

// What the open found (and, from `status`, the library as it is now).
struct OpenReport {
  std::string library_id;
  std::vector<RecoveredOp> recovered;
  std::vector<std::string> recovery_required;  // ids, ascending
  std::vector<std::string> corrupt;            // labels of record files set aside
  std::uint64_t pruned = 0;
  std::vector<UnsettledOp> unsettled;  // written (last) only when not empty
};

// ---- JSON forms -------------------------------------------------------------------------------

Json to_json(const Member& m);
Json to_json(const Provenance& p);
Json to_json(const AssetManifest& a);
Json to_json(const AssetResult& r);
Json to_json(const RestoreTarget& t);
Json to_json(const MoveRecord& m);
Json to_json(const Op& o);
Json to_json(const AppOrigin& o);
Json to_json(const RecycleEntry& e);
Json to_json(const DeviceInstance& d);
Json to_json(const LegacyMarker& m);
Json to_json(const LibraryInfo& i);
Json to_json(const RecoveredOp& r);
Json to_json(const OpenReport& r);

// The record text (pretty, two spaces) and the compact text. Throws nlohmann::json::type_error
// on text that is not valid UTF-8 (the library turns it into a `json` error).
std::string file_form(const Json& value);
std::string compact_form(const Json& value);

template <class T>
std::string file_form(const T& record) {
  return file_form(to_json(record));
}
template <class T>
std::string compact_form(const T& record) {
  return compact_form(to_json(record));
}

// Record readers. On failure the text says why (no caller shows it for records).
template <class T>
using ReadResult = std::expected<T, std::string>;

ReadResult<AssetManifest> read_asset(const Json& value);
ReadResult<Op> read_op(const Json& value);
ReadResult<RecycleEntry> read_entry(const Json& value);
ReadResult<DeviceInstance> read_device(const Json& value);
ReadResult<LegacyMarker> read_marker(const Json& value);
ReadResult<LibraryInfo> read_library_info(const Json& value);
// Parts that requests use as well (RestoreTarget, AppOrigin): null is refused.
ReadResult<RestoreTarget> read_restore_target(const Json& value);
ReadResult<AppOrigin> read_app_origin(const Json& value);

// Whole record files (strict JSON, then the reader).
ReadResult<AssetManifest> parse_asset(std::string_view text);
ReadResult<Op> parse_op(std::string_view text);
ReadResult<RecycleEntry> parse_entry(std::string_view text);
ReadResult<DeviceInstance> parse_device(std::string_view text);
ReadResult<LegacyMarker> parse_marker(std::string_view text);

}  // namespace kestrin::library
