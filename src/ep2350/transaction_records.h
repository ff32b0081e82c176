#pragma once

// The two records a write transaction on a mic leaves in `ep2350-transactions`: the journal,
// which exists while the transaction is unfinished and says how far it got, and the snapshot
// manifest, which describes the stored copies of the old files. Both are pretty-printed JSON with
// keys in a fixed order; the readers are strict (a key given twice makes a record unreadable).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"
#include "platform/volumes/volume_system.h"

namespace kestrin::ep2350 {

struct Ep2350Journal {
  std::string transaction_id;
  std::string volume;
  std::optional<std::string> pairing_id;
  std::optional<std::string> generation_id;
  std::uint64_t started_at_secs = 0;
  std::vector<std::string> snapshotted;
  std::string last_step;
  bool operator==(const Ep2350Journal&) const = default;
};

struct Ep2350SnapshotEntry {
  std::string target;
  std::optional<std::string> stored_as;
  bool originally_absent = false;
  bool created_by_transaction = false;
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  bool operator==(const Ep2350SnapshotEntry&) const = default;
};

struct Ep2350Manifest {
  std::string transaction_id;
  std::string volume_path;
  std::string volume_name;
  std::optional<std::uint64_t> volume_total_bytes;
  std::optional<std::string> pairing_id;
  std::optional<std::string> generation_id;
  std::vector<Ep2350SnapshotEntry> entries;
  bool operator==(const Ep2350Manifest&) const = default;
};

// 64-bit FNV-1a of the stored copies.
std::uint64_t fnv1a64(std::string_view bytes);

Json to_json(const Ep2350Journal& j);
Json to_json(const Ep2350SnapshotEntry& e);
Json to_json(const Ep2350Manifest& m);

// The file form: two-space indentation, no newline after the closing brace.
std::string record_text(const Json& record);

// An object with the keys, or an array of the values in key order; unknown keys are ignored.
std::expected<Ep2350Journal, std::string> journal_from_json(const Json& v);
std::expected<Ep2350Manifest, std::string> snapshot_manifest_from_json(const Json& v);
// Strict parse of a whole file, then the record.
std::expected<Ep2350Journal, std::string> parse_journal(std::string_view text);
std::expected<Ep2350Manifest, std::string> parse_snapshot_manifest(std::string_view text);

// The application data folder joined with "ep2350-transactions" (not created), or "Could not
// resolve the app data directory: {err}".
std::expected<fs::Path, std::string> transaction_root(const fs::Path& data_folder);
fs::Path journal_path(const fs::Path& root, std::string_view id);
fs::Path manifest_path(const fs::Path& root, std::string_view id);

// Writes `.{id}.tmp`, flushes it, renames it over `{id}.json` and flushes the folder: without
// that last flush a power cut could take the journal of a half-written mic away with it.
std::expected<void, std::string> write_journal(fs::Fs& fs, const fs::Path& root,
                                               const Ep2350Journal& journal);
// Writes `{id}/manifest.json` in place, flushed, and flushes the snapshot folder, so the stored
// copies' entries and the manifest outlive a power cut before the journal names them.
std::expected<void, std::string> write_manifest(fs::Fs& fs, const fs::Path& root,
                                                const Ep2350Manifest& manifest);

// Every journal in the folder, in listing order (a missing folder holds none). The first file
// that cannot be read or parsed fails the whole reading, so a damaged journal blocks every write.
std::expected<std::vector<Ep2350Journal>, std::string> read_all_journals(fs::Fs& fs,
                                                                         const fs::Path& root);
// "There is no saved copy for that change." when it cannot be read, "The saved copy's manifest
// could not be read: {err}" when it cannot be parsed.
std::expected<Ep2350Manifest, std::string> read_manifest(fs::Fs& fs, const fs::Path& root,
                                                         std::string_view id);

// Snapshots stay while a journal names them, or while one of the newest 20 and younger than 30
// days; the others go, with the journal's temporary file of any of them. Failures are ignored:
// what is left is tried again next time.
void prune_snapshots(fs::Fs& fs, const fs::Path& root, std::chrono::system_clock::time_point now);

struct VolumeInfo {
  std::string name;
  std::optional<std::uint64_t> total_bytes;
};
// What a fresh scan reports for the volume whose path equals `path` byte for byte; an empty name
// and no size when it lists none.
VolumeInfo scan_ep2350_volume_info(fs::Fs& fs, volumes::VolumeSystem& system,
                                   std::string_view path);

}  // namespace kestrin::ep2350
