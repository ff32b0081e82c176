#pragma once

// The library core: the one object through which the sample and project library on disk is read
// and changed. Its folder holds `library.json` (identity), `library.lock` (held while open), one
// pretty JSON file per record (`assets`, `recycle`, `journal`, `devices`, `legacy`), the staging
// area (`staging`, `staging/uploads`) and the content-addressed object store (`objects`).
//
// Use: open one Library per process and keep it; serialise every call with one mutex (the Library
// starts no threads and takes no locks of its own besides the file lock). Every operation returns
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

#include "lib/library/error.h"
#include "lib/library/forms.h"
#include "lib/library/names.h"
#include "lib/library/types.h"
#include "platform/core/fs/fs.h"

namespace kestrin::library {

// Milliseconds since the Unix epoch.
using Clock = std::function<std::uint64_t()>;
// The system's real-time clock (0 before the epoch).
Clock system_clock();

struct Options {
  std::string app_id;       // stamped on assets the library itself creates (restores)
  std::string app_version;  // likewise
  Clock clock = system_clock();
  std::shared_ptr<fs::Fs> fs = fs::posix_fs();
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

  // ---- listings ----
  std::size_t asset_count() const;
  std::vector<AssetManifest> all_assets() const;  // in id order
  std::vector<Op> journal_list(bool unsettled_only) const;

  struct Impl;

 private:
  explicit Library(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The text form of the detail list of an operation (e.g. "entryIds" of a bin-delete): its text
// items in order; nothing when the detail is not an object with a list under the key.
std::vector<std::string> detail_list(const Op& op, std::string_view key);

}  // namespace kestrin::library
