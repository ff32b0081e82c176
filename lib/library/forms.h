#pragma once

// Request and result forms at the command boundary. A command reads its JSON argument into one of
// these forms (defaults applied) before it calls the library; a value that does not fit is refused
// with a reading error (a plain text, not a library error) and the library is not touched.
//
// Reading rules: keys are exact; unknown keys are ignored; a required key must be present; null
// stands for "absent" only where a field is optional ("or null"); texts are strings, booleans
// true/false, counts non-negative JSON integers within their width; enumerations are the
// kebab-case written forms; the first failure is the one reported.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/library/error.h"
#include "lib/library/types.h"
#include "platform/core/json.h"

namespace kestrin::library {

// The deepest `metadata` or `detail` value a request may carry (records nest it further and the
// record reader caps the whole file's nesting, so a deeper value could not be read back).
inline constexpr std::size_t kMaxValueDepth = 100;

// Where a member's bytes come from: copy an outside file, take a finished upload, or move an
// outside file in (only where the operation allows moving).
struct MemberSource {
  enum class Kind : std::uint8_t { kFile, kStaged, kMove };
  Kind kind = Kind::kFile;
  std::string value;  // absolute path (file, move) or upload id (staged)

  static MemberSource file(std::string p) { return {Kind::kFile, std::move(p)}; }
  static MemberSource staged(std::string id) { return {Kind::kStaged, std::move(id)}; }
  static MemberSource move(std::string p) { return {Kind::kMove, std::move(p)}; }
};

struct MemberInput {
  MemberSource source;
  std::string path;  // relative path inside the item
  std::string role;
};

struct ProvenanceInput {
  ProvenanceMethod method = ProvenanceMethod::kImported;
  std::string app_id;
  std::string app_version;
  std::optional<std::string> device_instance_id;
  std::optional<std::string> source_locator;
};

struct ImportRequest {
  std::string kind;
  std::string name;
  std::vector<MemberInput> members;
  Json metadata;  // null by default
  std::vector<std::string> tags;
  Completeness completeness = Completeness::kComplete;
  ProvenanceInput provenance;
  OnNameClash on_name_clash = OnNameClash::kKindRule;
};

struct CaptureRequest {
  std::string kind;
  std::string name;
  std::string device_instance_id;  // or "unassigned"
  RestoreTarget restore_target;
  std::vector<MemberInput> members;
  Json metadata;
  Completeness completeness = Completeness::kComplete;
};

struct AppItemRequest {
  std::string kind;
  std::string name;
  AppOrigin origin;
  std::vector<MemberInput> members;
  Json metadata;
  Completeness completeness = Completeness::kComplete;
};

// Filter, sort and page over the assets. Absent `limit` means 200; above 1,000 means 1,000.
struct AssetQuery {
  std::optional<std::string> kind;
  std::optional<std::string> search;
  std::optional<std::string> tag;
  std::optional<std::string> device_instance_id;
  AssetSort sort = AssetSort::kName;
  bool descending = false;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;
};

// Absent fields leave that part of the asset unchanged.
struct AssetUpdate {
  std::optional<Json> metadata;
  std::optional<std::vector<std::string>> tags;
  std::optional<Completeness> completeness;
};

// One registered asset kind and its name rules.
struct KindRegistration {
  std::string id;
  std::string label;
  Relocation relocation = Relocation::kKeepBoth;
  std::optional<std::uint32_t> max_name_bytes;
  bool case_insensitive_names = true;
  bool app_items_to_library = false;
};

// The start of a device operation that the application runs and reports through the journal.
struct OpBegin {
  OpKind kind = OpKind::kDevicePull;
  bool destructive = false;
  std::optional<std::string> asset_id;
  std::optional<std::string> entry_id;
  std::optional<std::string> device_instance_id;
  std::optional<RestoreTarget> target;
  Json detail;
};

struct SlotBank {
  std::string id;
  std::vector<std::string> slots;
  bool read_only = false;
};

// What the interface knows about the connected device when it plans a restore.
struct RestoreContext {
  std::vector<std::string> occupied_locators;
  std::vector<std::string> occupied_slots;
  std::optional<std::string> connected_device_instance_id;
  std::vector<SlotBank> slot_banks;
  OnSlotTaken on_slot_taken = OnSlotTaken::kRefuse;
};

// A device the application sees.
struct DeviceSighting {
  std::string family_id;
  std::string model_id;
  std::string name;
  std::optional<std::string> serial;
};

// One entry of the interface's older recycle bin.
struct LegacyEntry {
  struct Capture {
    std::string device_instance_id;
    RestoreTarget restore_target;
  };
  std::string legacy_key;
  std::string kind;
  std::string name;
  std::uint64_t deleted_at = 0;
  std::optional<std::uint64_t> expires_at;
  bool pinned = false;
  std::vector<MemberInput> members;
  Json metadata;
  Completeness completeness = Completeness::kComplete;
  std::variant<Capture, AppOrigin> body;
};

// ---- results ------------------------------------------------------------------------------------

struct StagedUpload {
  std::string id;
  std::string hash;  // "sha256:" + 64 hex digits
  std::uint64_t bytes = 0;
};

struct BinDeleteReport {
  std::vector<std::string> deleted;
  std::vector<std::string> held;
  std::vector<std::string> pinned;
  std::vector<std::string> not_found;
  std::uint64_t objects_removed = 0;
  std::uint64_t bytes_freed = 0;
};

struct PurgeReport {
  std::vector<std::string> purged;
  std::vector<std::string> held;
};

struct AssetPage {
  std::vector<AssetManifest> items;
  std::uint64_t total = 0;
};

struct ExportResult {
  std::vector<std::string> files;
};

struct GcReport {
  std::uint64_t objects_removed = 0;
  std::uint64_t bytes_freed = 0;
  std::uint64_t staging_removed = 0;
  std::optional<std::string> skipped;
};

struct Space {
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
};

struct ObjectChunk {
  std::vector<std::uint8_t> data;
  std::uint64_t total = 0;
};

// Where a device capture can go back.
struct RestorePlan {
  enum class Outcome : std::uint8_t { kOriginal, kKeepBoth, kNextFreeSlot, kReplace, kRefused };
  Outcome outcome = Outcome::kOriginal;
  std::optional<std::string> name;
  std::optional<RestoreTarget> target;
  bool from_read_only = false;                      // next-free-slot only
  RefusalReason reason = RefusalReason::kNoTarget;  // refused only
  std::optional<std::string> next_free_slot;        // refused only
};

struct LegacyResult {
  enum class Outcome : std::uint8_t { kImported, kAlreadyImported, kFailed };
  std::string legacy_key;
  Outcome outcome = Outcome::kFailed;
  std::optional<std::string> entry_id;
  std::optional<Error> error;
};

// ---- readers (the text of a failure is the reading error) ---------------------------------------

template <class T>
using FormResult = std::expected<T, std::string>;

FormResult<ImportRequest> read_import_request(const Json& value);
FormResult<CaptureRequest> read_capture_request(const Json& value);
FormResult<AppItemRequest> read_app_item_request(const Json& value);
FormResult<AssetQuery> read_asset_query(const Json& value);
FormResult<AssetUpdate> read_asset_update(const Json& value);
FormResult<std::vector<KindRegistration>> read_kind_registrations(const Json& value);
FormResult<OpBegin> read_op_begin(const Json& value);
FormResult<RestoreContext> read_restore_context(const Json& value);
FormResult<DeviceSighting> read_device_sighting(const Json& value);
FormResult<LegacyEntry> read_legacy_entry(const Json& value);
// A list of legacy entries: the first entry that cannot be read fails the whole list.
FormResult<std::vector<LegacyEntry>> read_legacy_entries(const Json& value);
// A value on its own; null means absent.
FormResult<std::optional<OnNameClash>> read_on_name_clash(const Json& value);
FormResult<OpState> read_op_state(const Json& value);
FormResult<Resolution> read_resolution(const Json& value);
FormResult<RestoreTarget> read_restore_target_form(const Json& value);
FormResult<AppOrigin> read_app_origin_form(const Json& value);
// A `metadata` or `detail` value given on its own (named `key` in the error): any JSON value,
// nested no deeper than kMaxValueDepth.
FormResult<Json> read_free_value(std::string_view key, const Json& value);

// ---- writers (compact JSON objects, keys in the forms' order) -----------------------------------

Json to_json(const StagedUpload& v);
Json to_json(const BinDeleteReport& v);
Json to_json(const PurgeReport& v);
Json to_json(const AssetPage& v);
Json to_json(const ExportResult& v);
Json to_json(const GcReport& v);
Json to_json(const Space& v);
Json to_json(const RestorePlan& v);
Json to_json(const LegacyResult& v);
Json to_json(const KindRegistration& v);

}  // namespace kestrin::library
