#pragma once

// The library core: the one object through which the sample and project library on disk is read
// and changed. Its folder holds `library.json` (identity), `library.lock` (held while open), one
// pretty JSON file per record (`assets`, `recycle`, `journal`, `devices`, `legacy`), the staging
// area (`staging`, `staging/uploads`) and the content-addressed object store (`objects`).
//
// Use: open one Library per process and keep it; serialise every call with one mutex (the Library
// starts no threads and takes no locks of its own besides the file lock; it lends work to the
// caller's pool, Options::blocking, and waits for it within the call). Every operation returns
// a Result: the value, or an Error whose `serialize()` is the {code, message} object the command
// boundary sends. Records are written to disk first and applied in memory after; every file call
// goes through Options::fs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/library/changes.h"
#include "lib/library/error.h"
#include "lib/library/forms.h"
#include "lib/library/names.h"
#include "lib/library/shared_work.h"
#include "lib/library/types.h"
#include "platform/core/clock.h"
#include "platform/core/fs/fs.h"

namespace kestrin::library {

struct Options {
  std::string app_id;       // stamped on assets the library itself creates (restores)
  std::string app_version;  // likewise
  std::shared_ptr<Clock> clock = make_system_clock();  // its wall clock stamps the records
  std::shared_ptr<fs::Fs> fs = fs::posix_fs();
  // Told what each successful change touched (see changes.h); nothing when empty.
  ChangeListener on_change;
  // The caller's blocking pool: opening reads records on it and staging re-reads a copy there
  // while the copy runs. Empty: all of it on the calling thread.
  BlockingPool blocking;
};

class Library {
 public:
  // Locks the folder (`locked` when another open holds it), makes the layout, reads or creates
  // `library.json`, loads every record (setting aside the files it cannot use) and settles the
  // operations a stop left unfinished.
  static Result<std::unique_ptr<Library>> open(const std::filesystem::path& root, Options options);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::filesystem::path& root() const;
  const LibraryInfo& info() const;
  // The report made at open.
  const OpenReport& open_report() const;
  // The open report with `recoveryRequired` and `corrupt` taken afresh.
  OpenReport status() const;
  // Labels ("journal/<file>") of the record files set aside at open.
  const std::vector<std::string>& unreadable() const;
  // True when a journal record could not be read at open.
  bool journal_unreadable() const;

  // ---- kinds and names ----
  Result<void> register_kinds(const std::vector<KindRegistration>& kinds);
  Result<KindRegistration> kind(std::string_view id) const;
  // Folded names of the assets of a kind (leaving one asset out, for renames).
  NameSet names_in_use(const KindRegistration& kind,
                       std::optional<std::string_view> except = std::nullopt) const;
  // Reduces a source locator to its last component when it is an existing absolute path or lies
  // under the home folder (HOME, else USERPROFILE), so no full path of the user's folders is kept.
  std::optional<std::string> clean_locator(const std::optional<std::string>& locator) const;

  // ---- record lookups and writers ----
  Result<AssetManifest> get_asset(std::string_view id) const;
  Result<RecycleEntry> entry(std::string_view id) const;
  Result<void> put_asset(const AssetManifest& asset);
  Result<void> put_entry(const RecycleEntry& entry);
  Result<void> drop_asset(std::string_view id);
  Result<void> drop_entry(std::string_view id);
  // A new bin entry (not stored): new id, deleted now, expiring 30 days later.
  RecycleEntry new_entry(std::string kind, std::string name, RecycleBody body) const;
  // The record as it is on disk (nothing when missing, unreadable, of another id or newer).
  std::optional<AssetManifest> read_asset_record(std::string_view id) const;
  std::optional<RecycleEntry> read_entry_record(std::string_view id) const;

  // ---- member checks against the store ----
  // Re-hashes the member's object (quarantining a damaged one) and compares its size.
  Result<void> verify_member(const Member& member);
  Result<void> verify_members(const std::vector<Member>& members);
  // "{path}: {message}" for every member that fails verify_member.
  std::vector<std::string> member_failures(const std::vector<Member>& members);
  // Objects exist with the members' sizes (no re-hash).
  Result<void> check_published(const std::vector<Member>& members) const;

  // ---- uploads (staging/uploads) ----
  // Begins an upload: an empty part file. Returns the upload id.
  Result<std::string> stage_begin();
  // Appends a piece (at most 1 MiB) at `offset`, which must equal the bytes so far (so a piece
  // sent twice is refused). Returns the new size. An upload over 512 MiB is dropped (too-large).
  Result<std::uint64_t> stage_append(std::string_view id, std::uint64_t offset,
                                     std::span<const std::uint8_t> piece);
  // Turns the part file into the finished, flushed and re-read upload.
  Result<StagedUpload> stage_finish(std::string_view id);
  // Drops an unfinished upload (an unknown one is fine).
  Result<void> stage_abort(std::string_view id);
  // A whole upload in one call.
  Result<StagedUpload> stage_bytes(std::span<const std::uint8_t> bytes);
  // `staging/uploads/<id>`; invalid "staged upload id {}" unless the id is canonical.
  Result<std::filesystem::path> upload_path(std::string_view id) const;

  // ---- import ----
  // Turns uploaded or outside files into a new asset under a journaled "import" operation.
  Result<AssetResult> import(const ImportRequest& request);

  // ---- queries, updates, export ----
  // Filters (kind and device exactly, tag and search folded), sorts stably, pages. Reads no file.
  AssetPage list_assets(const AssetQuery& query) const;
  Result<AssetManifest> update_asset(std::string_view id, const AssetUpdate& update);
  Result<AssetResult> rename_asset(std::string_view id, std::string_view name,
                                   std::optional<OnNameClash> on_clash = std::nullopt);
  // Copies the members, verified against their hashes, into a new file (one member) or folder
  // (several) named after the asset in `dest` (an existing absolute folder).
  Result<ExportResult> export_asset(std::string_view id, const std::filesystem::path& dest,
                                    std::optional<OnNameClash> on_clash = std::nullopt);
  Result<ExportResult> export_recycle_entry(std::string_view id, const std::filesystem::path& dest,
                                            std::optional<OnNameClash> on_clash = std::nullopt);

  // ---- garbage collection and object reads ----
  // Removes unreferenced objects, stale staging folders and uploads older than 24 hours; removes
  // nothing while any record is unreadable.
  Result<GcReport> gc();
  // The object's whole content, checked against its hash; too-large over kWholeReadLimit (such
  // an object is read in chunks).
  Result<std::vector<std::uint8_t>> read_object(std::string_view hash);
  // Up to min(length, 1 MiB) bytes from `offset` and the object's size; the whole object is
  // re-hashed when offset is 0.
  Result<ObjectChunk> read_object_chunk(std::string_view hash, std::uint64_t offset,
                                        std::uint64_t length);

  // ---- the recycle bin ----
  // Moves an asset into the bin (journaled "delete-to-bin"); its objects stay in the store.
  Result<RecycleEntry> delete_asset(std::string_view id);
  Result<RecycleEntry> recycle_pin(std::string_view entry_id, bool pinned);
  // Deletes one entry for good, pinned or not, and the objects nothing else references.
  Result<BinDeleteReport> recycle_delete(std::string_view entry_id);
  // Deletes a list of entries for good, leaving held and pinned ones (reported).
  Result<BinDeleteReport> recycle_empty(const std::vector<std::string>& entry_ids);
  // Removes unpinned entries past their expiry (30 days, or the imported expiry).
  Result<PurgeReport> purge_expired();
  // Restores a deleted asset, a device capture or an app item (where its kind allows) into the
  // library (journaled "restore-from-bin"). `refuse_name_clash`: a taken name fails instead of
  // being numbered (the undo of a delete).
  Result<AssetResult> recycle_restore(std::string_view entry_id, bool refuse_name_clash);

  // ---- device captures ----
  // Keeps a device's item in the bin before the device copy is replaced or deleted.
  Result<RecycleEntry> recycle_capture(const CaptureRequest& request);
  // Where a capture can go back on the connected device. Changes nothing.
  Result<RestorePlan> recycle_plan_restore(std::string_view entry_id,
                                           const RestoreContext& context) const;
  // Gives an "unassigned" capture its device.
  Result<RecycleEntry> recycle_assign_device(std::string_view entry_id,
                                             std::string_view device_instance_id);
  // The capture belongs to `device` (restore-refused DeviceNotConnected otherwise).
  Result<void> check_restore_device(std::string_view entry_id,
                                    std::optional<std::string_view> device) const;
  // After a committed device-restore operation: takes the capture out of the bin unless another
  // operation has claimed it since.
  Result<void> recycle_finish_capture_restore(std::string_view entry_id, std::string_view op_id);

  // ---- device instances ----
  Result<DeviceInstance> device_sighted(const DeviceSighting& sighting);
  Result<DeviceInstance> device_bind(std::string_view family_id, std::string_view model_id,
                                     std::string_view name);
  Result<DeviceInstance> device_rename(std::string_view id, std::string_view name);
  // By creation time, then id.
  std::vector<DeviceInstance> devices_list() const;

  // ---- app items ----
  // Keeps an item of the interface's own stores in the bin (its files moved, copied or
  // uploaded in); the same item with the same content gives the entry already there.
  Result<RecycleEntry> recycle_put_app_item(const AppItemRequest& request);
  // Claims the entry and returns the "app-restore" operation (writing) naming its objects.
  Result<Op> recycle_begin_app_restore(std::string_view entry_id);
  // The app has the item back: the entry leaves the bin.
  Result<void> recycle_finish_app_restore(std::string_view entry_id, std::string_view op_id);
  // The app gave up: the entry stays; the operation is interrupted with `error` (or
  // "cancelled by the app").
  Result<Op> recycle_cancel_app_restore(std::string_view op_id,
                                        std::optional<std::string> error = std::nullopt);

  // ---- device operations, run by the application and reported through the journal ----
  Result<Op> journal_begin(const OpBegin& begin);
  // Attaches a verified recovery copy (a device capture in the bin); destructive operations
  // need one before they may write.
  Result<Op> journal_attach_recovery(std::string_view op_id, std::string_view entry_id);
  Result<Op> journal_advance(std::string_view op_id, OpState state,
                             std::optional<Json> detail = std::nullopt);
  Result<Op> journal_fail(std::string_view op_id, std::string error, bool outcome_known);
  Result<Op> journal_resolve(std::string_view op_id, Resolution resolution);

  // ---- the older bin's entries ----
  // Imports each entry once (remembered by its legacy key); one entry's failure is reported in
  // its result and does not stop the others. Only an injected fault fails the whole call.
  Result<std::vector<LegacyResult>> recycle_import_legacy(const std::vector<LegacyEntry>& entries);

  // ---- legacy markers ----
  // Writes the marker of a legacy key unless it exists (never rewritten).
  Result<void> ensure_marker(const std::string& legacy_key, const std::string& entry_id);
  std::vector<LegacyMarker> markers() const;

  // ---- listings ----
  // Every bin entry, newest deletion first (ties by id).
  std::vector<RecycleEntry> recycle_list() const;
  std::size_t asset_count() const;
  std::vector<AssetManifest> all_assets() const;  // in id order
  // Sorted by creation time, then id.
  std::vector<Op> journal_list(bool unsettled_only) const;
  Result<Op> op(std::string_view id) const;

  struct Impl;

 private:
  explicit Library(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Free space of the volume holding `base`/`path` (a path relative to base that must not lead
// out of it). Needs no open library.
Result<Space> free_space(const std::filesystem::path& base, const std::optional<std::string>& path,
                         fs::Fs& fs = *fs::posix_fs());

// The id of a legacy key's marker: the first 32 hex digits of the SHA-256 of the key's bytes,
// laid out 8-4-4-4-12.
std::string marker_id(std::string_view legacy_key);

// The text form of the detail list of an operation (e.g. "entryIds" of a bin-delete): its text
// items in order; nothing when the detail is not an object with a list under the key.
std::vector<std::string> detail_list(const Op& op, std::string_view key);

}  // namespace kestrin::library
