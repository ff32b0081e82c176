#pragma once

// The open library's state and its internal operations. Internal functions throw Error; the
// public Library wraps each call into a Result.

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>

#include "lib/library/fsutil.h"
#include "lib/library/library.h"
#include "lib/library/store.h"

namespace kestrin::library {

// An asset with the folded forms that listing and clash checks compare, computed once when the
// record enters memory instead of on every comparison.
struct AssetSlot {
  AssetManifest asset;
  std::string name_nfc;     // fold(name, false)
  std::string name_folded;  // fold(name, true)
  std::vector<std::string> tags_folded;
};

struct Library::Impl {
  Impl(Path root, Options options, fs::File lock);

  Path root;
  Options options;
  fs::Fs& fs;
  ObjectStore store;
  LibraryInfo info;
  std::vector<std::string> unreadable;
  OpenReport report;
  std::map<std::string, KindRegistration> kinds;
  std::unordered_map<std::string, AssetSlot> assets;
  std::map<std::string, RecycleEntry> entries;
  std::map<std::string, Op> ops;
  std::map<std::string, DeviceInstance> devices;
  std::map<std::string, LegacyMarker> markers;
  fs::File lock;

  std::uint64_t now() const { return options.clock->epoch_millis(); }
  // Tells the opener what a change touched, in order, once it is on disk.
  void tell(const std::vector<Change>& changes) const;
  Path dir(std::string_view folder) const { return root / std::string(folder); }

  // ---- opening ----
  void load_all();
  template <class T>
  std::map<std::string, T> load(std::string_view folder);
  template <class T>
  std::optional<T> read_record(std::string_view folder, std::string_view id) const;
  OpenReport fresh_status() const;

  // ---- record writers: file first, memory after (also when only the folder flush failed) ----
  void write_record(std::string_view folder, const std::string& id, const Json& record,
                    const std::function<void()>& apply);
  void remove_record(std::string_view folder, const std::string& id,
                     const std::function<void()>& apply);
  void put_asset(const AssetManifest& a);
  void put_entry(const RecycleEntry& e);
  void drop_asset(const std::string& id);
  void drop_entry(const std::string& id);
  void put_op(const Op& op);
  void put_device(const DeviceInstance& d);
  void set_asset(AssetManifest a);  // memory only (recovery puts records read from disk)

  AssetManifest get_asset(std::string_view id) const;
  RecycleEntry entry(std::string_view id) const;
  RecycleEntry new_entry(std::string kind, std::string name, RecycleBody body) const;

  // ---- kinds and names ----
  KindRegistration kind(std::string_view id) const;
  NameSet names_in_use(const KindRegistration& k, std::optional<std::string_view> except) const;
  std::optional<std::string> clean_locator(const std::optional<std::string>& locator) const;

  // ---- member checks ----
  void verify_member(const Member& m);
  void verify_members(const std::vector<Member>& ms);
  std::vector<std::string> member_failures(const std::vector<Member>& ms);
  void check_published(const std::vector<Member>& ms) const;

  // ---- journal primitives ----
  Op new_op(OpKind kind, std::optional<std::string> asset_id,
            std::optional<std::string> entry_id) const;
  Op op_create(OpKind kind, std::optional<std::string> asset_id,
               std::optional<std::string> entry_id);
  void op_move(Op& op, OpState state);
  // The first write of a new operation; settles it at once if it landed although the write
  // reported a failure.
  void put_new_op(const Op& op);
  std::set<std::string> held_entries() const;
  std::set<std::string> held_assets() const;
  std::uint64_t claim_entry(const std::string& entry_id);
  std::vector<Op> journal_list(bool unsettled_only) const;
  bool journal_unreadable() const;

  // ---- uploads and the member steps of every flow that takes content in ----
  Path upload_path(std::string_view id) const;
  Path part_path(std::string_view id) const;
  Path staging_dir(std::string_view op_id) const { return root / "staging" / std::string(op_id); }
  std::string stage_begin();
  std::uint64_t stage_append(std::string_view id, std::uint64_t offset,
                             std::span<const std::uint8_t> piece);
  StagedUpload stage_finish(std::string_view id);
  void stage_abort(std::string_view id);
  StagedUpload stage_bytes(std::span<const std::uint8_t> bytes);
  AssetResult import(const ImportRequest& request);
  void check_member_inputs(const std::vector<MemberInput>& inputs, bool moves_allowed);
  std::vector<Member> stage_and_publish_moving(const std::string& op_id,
                                               const std::vector<MemberInput>& inputs,
                                               const std::vector<MoveRecord>& moves);
  void clean_staging(const std::string& op_id, const std::vector<MemberInput>& inputs);

  // ---- recovery ----
  void recover();
  std::optional<RecoveredOp> recover_op(Op op, const std::optional<std::string>& message);
  bool after_failure(const std::string& op_id, const Error& error);
  std::vector<MoveRecord> record_moves(const std::vector<MemberInput>& inputs);
  Op moving_op(OpKind kind, const std::string& entry_id, std::vector<MoveRecord> moves);
  void finish_moves(Op& op);
  std::vector<std::string> remove_moved_sources(const std::vector<MoveRecord>& moves);
  std::optional<std::string> remove_if_unchanged(const Path& path, std::string_view hash);
  std::optional<Error> return_one(const Op& op, const MoveRecord& move);
  Path beside(const Path& path);

  // ---- queries and export ----
  AssetPage list_assets(const AssetQuery& q) const;
  AssetManifest update_asset(std::string_view id, const AssetUpdate& u);
  AssetResult rename_asset(std::string_view id, std::string_view name,
                           std::optional<OnNameClash> on_clash);
  ExportResult export_members(const std::string& name, const std::vector<Member>& members,
                              const Path& dest, OnNameClash on_clash);

  // ---- garbage collection and reads ----
  std::set<std::string> referenced_objects() const;
  std::pair<std::uint64_t, std::uint64_t> remove_unreferenced(
      const std::vector<std::string>& hashes);
  GcReport gc();
  std::vector<std::uint8_t> read_object(std::string_view hash);
  ObjectChunk read_object_chunk(std::string_view hash, std::uint64_t offset, std::uint64_t len);

  // ---- legacy markers ----
  void ensure_marker(const std::string& key, const std::string& entry_id);

  // ---- the recycle bin ----
  RecycleEntry delete_asset(const std::string& id);
  RecycleEntry recycle_pin(const std::string& id, bool pinned);
  BinDeleteReport recycle_delete(const std::string& id);
  BinDeleteReport recycle_empty(std::vector<std::string> ids);
  BinDeleteReport bin_delete(std::vector<std::string> ids, BinDeleteReport report);
  PurgeReport purge_expired();
  AssetResult recycle_restore(const std::string& id, bool refuse);
  RecycleEntry recycle_capture(const CaptureRequest& req);
  RestorePlan plan_restore(const std::string& id, const RestoreContext& ctx) const;
  RecycleEntry assign_device(const std::string& id, const std::string& device);
  void check_restore_device(const std::string& id, const std::optional<std::string>& device) const;
  void finish_capture_restore(const std::string& entry_id, const std::string& op_id);

  // ---- devices ----
  DeviceInstance new_device(std::string family, std::string model, std::string name,
                            std::optional<std::string> serial, DeviceIdentity identity) const;
  DeviceInstance device_sighted(const DeviceSighting& s);
  DeviceInstance device_bind(std::string_view family, std::string_view model,
                             std::string_view name);
  DeviceInstance device_rename(const std::string& id, std::string_view name);

  // ---- app items ----
  RecycleEntry put_app_item(const AppItemRequest& req);
  Op begin_app_restore(const std::string& entry_id);
  Op unsettled_app_restore(const std::string& op_id) const;
  void finish_app_restore(const std::string& entry_id, const std::string& op_id);
  Op cancel_app_restore(const std::string& op_id, const std::optional<std::string>& error);

  // ---- device operations ----
  Op device_op(const std::string& id) const;
  Op journal_begin(const OpBegin& b);
  Op journal_attach_recovery(const std::string& op_id, const std::string& entry_id);
  Op journal_advance(const std::string& op_id, OpState state, const std::optional<Json>& detail);
  Op journal_fail(const std::string& op_id, const std::string& error, bool outcome_known);
  Op journal_resolve(const std::string& op_id, Resolution resolution);

  // ---- legacy import ----
  LegacyResult import_legacy_one(const LegacyEntry& e);
};

// Hashes of members, in member order, repeats kept.
std::vector<std::string> member_hashes(const std::vector<Member>& members);

// Runs an internal operation and turns a thrown Error into a Result.
template <class F>
auto guard(F&& f) -> Result<decltype(f())> {
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const Error& e) {
    return std::unexpected(e);
  }
}

// A public call's result, with what it changed told when it succeeded.
template <class T, class F>
Result<T> telling(const Library::Impl& impl, Result<T> r, F&& changes) {
  if (!r) return r;
  if constexpr (std::is_void_v<T>)
    impl.tell(changes());
  else
    impl.tell(changes(*r));
  return r;
}

template <class T>
T value_or_raise(Result<T> r) {
  if (!r) raise(std::move(r.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The record's JSON text (a json error when a text is not valid UTF-8).
std::string record_text(const Json& record);

}  // namespace kestrin::library
