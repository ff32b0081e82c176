/*
 * Turns the journal and the snapshot manifest of a write transaction into JSON text and back, and
 * keeps them on disk under one transaction folder. On the way out a record passes through to_json
 * and record_text and then a verified write; on the way in, the text goes through the strict
 * parser, is brought to object form and is read field by field, the first bad field ending the
 * read with its message. A transaction id links the pieces: it names the journal, the journal's
 * temporary file and the snapshot folder that holds the manifest. Pruning relies on those names to
 * keep any snapshot that still has a journal.
 */
#include "src/ep2350/transaction_records.h"

#include <fcntl.h>

#include <initializer_list>
#include <set>

#include "platform/core/fs/durable.h"
#include "platform/core/strict_json.h"
#include "platform/core/utf8.h"
#include "src/ep2350/app_data.h"
#include "src/ep2350/discovery.h"
#include "src/ep2350/record.h"
#include "src/ep2350/write_keys.h"

namespace kestrin::ep2350 {

namespace {

// None becomes an explicit null, so the key stays in the record; read_optional turns that null
// back into none.
Json optional_text(const std::optional<std::string>& s) {
  return s ? Json(*s) : Json(nullptr);
}

// The record as an object: an array is read as the values in the order of the keys.
std::expected<Json, std::string> as_object(const Json& v, std::initializer_list<const char*> keys,
                                           std::string_view what) {
  if (v.is_object()) return v;
  if (!v.is_array())
    return std::unexpected(json_read::invalid_type(v, "struct " + std::string(what)));
  // A longer array is refused, but a shorter one passes: the keys it does not reach are left out
  // of the object, and the field readers then decide whether each may be missing.
  if (v.size() > keys.size())
    return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct " +
                           std::string(what) + " with " + std::to_string(keys.size()) +
                           " elements");
  Json out = Json::object();
  std::size_t i = 0;
  // Pairs values with keys by position, so the order of each caller's key list is part of the
  // format. For example, ["a.wav", null, true] read as a snapshot entry sets target, storedAs and
  // originallyAbsent, and leaves createdByTransaction, size and hash absent.
  for (const char* k : keys) {
    if (i == v.size()) break;
    out[k] = v[i++];
  }
  return out;
}

// An optional key: absent or null reads as none.
template <class T>
std::expected<std::optional<T>, std::string> read_optional(const Json& o, std::string_view key) {
  // A key that is present with the wrong type is still an error, not none.
  if (!o.contains(key)) return std::optional<T>{};
  return read_field<std::optional<T>>(o, key);
}

// Leaves `var` as the expected itself, so users dereference it for the value. It expands to two
// statements, the first a declaration, and so needs braces when it stands under an `if`.
#define KESTRIN_TRY_FIELD(var, expr) \
  auto var = (expr);                 \
  if (!var) return std::unexpected(std::move(var.error()))

std::expected<Ep2350SnapshotEntry, std::string> entry_from_json(const Json& v) {
  auto o = as_object(
      v, {"target", "storedAs", "originallyAbsent", "createdByTransaction", "size", "hash"},
      "Ep2350SnapshotEntry");
  if (!o) return std::unexpected(o.error());
  KESTRIN_TRY_FIELD(target, read_field<std::string>(*o, "target"));
  KESTRIN_TRY_FIELD(stored_as, read_optional<std::string>(*o, "storedAs"));
  KESTRIN_TRY_FIELD(absent, read_field<bool>(*o, "originallyAbsent"));
  bool created = false;  // absent or null: a name the transaction only deleted
  if (auto it = o->find("createdByTransaction"); it != o->end() && !it->is_null()) {
    KESTRIN_TRY_FIELD(flag, read_field<bool>(*o, "createdByTransaction"));
    created = *flag;
  }
  KESTRIN_TRY_FIELD(size, read_field<std::uint64_t>(*o, "size"));
  KESTRIN_TRY_FIELD(hash, read_field<std::uint64_t>(*o, "hash"));
  // The values are matched to members by position. Neighbours of one type, such as size and hash,
  // would compile just as well if swapped.
  return Ep2350SnapshotEntry{*target, *stored_as, *absent, created, *size, *hash};
}

std::expected<Json, std::string> parse_file(std::string_view text) {
  auto v = parse_strict_json(text);
  if (!v) return std::unexpected(v.error().text());
  return std::move(*v);
}

}  // namespace

// FNV-1a over 64 bits: the xor comes before the multiplication, and the product wraps modulo 2^64.
// Empty input gives the starting value, and "a" gives 0xaf63dc4c8601ec8c. Manifests on disk hold
// 64-bit hashes, so changing a constant or the order would make newly computed values disagree
// with stored ones.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Unsigned on purpose: as a signed char, byte 0x80 would be sign-extended and flip the upper 56
  // bits of the hash too.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

Json to_json(const Ep2350Journal& j) {
  Json out = Json::object();
  out["transactionId"] = j.transaction_id;
  out["volume"] = j.volume;
  out["pairingId"] = optional_text(j.pairing_id);
  out["generationId"] = optional_text(j.generation_id);
  out["startedAtSecs"] = j.started_at_secs;
  out["snapshotted"] = j.snapshotted;
  out["lastStep"] = j.last_step;
  return out;
}

Json to_json(const Ep2350SnapshotEntry& e) {
  Json out = Json::object();
  out["target"] = e.target;
  out["storedAs"] = optional_text(e.stored_as);
  out["originallyAbsent"] = e.originally_absent;
  out["createdByTransaction"] = e.created_by_transaction;
  out["size"] = e.size;
  // Kept as an integer, because a hash can use all 64 bits and a double holds every whole number
  // exactly only up to 2^53.
  out["hash"] = e.hash;
  return out;
}

Json to_json(const Ep2350Manifest& m) {
  Json out = Json::object();
  out["transactionId"] = m.transaction_id;
  out["volumePath"] = m.volume_path;
  out["volumeName"] = m.volume_name;
  out["volumeTotalBytes"] = m.volume_total_bytes ? Json(*m.volume_total_bytes) : Json(nullptr);
  out["pairingId"] = optional_text(m.pairing_id);
  out["generationId"] = optional_text(m.generation_id);
  Json entries = Json::array();
  for (const auto& e : m.entries) entries.push_back(to_json(e));
  out["entries"] = std::move(entries);
  return out;
}

// Indented by two spaces. With the replace handler a string that is not valid UTF-8 gets U+FFFD
// for its bad bytes; the default handler would throw instead, and a volume path or file name need
// not be valid UTF-8.
std::string record_text(const Json& record) {
  return record.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::expected<Ep2350Journal, std::string> journal_from_json(const Json& v) {
  auto o = as_object(v,
                     {"transactionId", "volume", "pairingId", "generationId", "startedAtSecs",
                      "snapshotted", "lastStep"},
                     "Ep2350Journal");
  if (!o) return std::unexpected(o.error());
  KESTRIN_TRY_FIELD(id, read_field<std::string>(*o, "transactionId"));
  KESTRIN_TRY_FIELD(volume, read_field<std::string>(*o, "volume"));
  KESTRIN_TRY_FIELD(pairing, read_optional<std::string>(*o, "pairingId"));
  KESTRIN_TRY_FIELD(generation, read_optional<std::string>(*o, "generationId"));
  KESTRIN_TRY_FIELD(started, read_field<std::uint64_t>(*o, "startedAtSecs"));
  KESTRIN_TRY_FIELD(snapshotted, read_field<std::vector<std::string>>(*o, "snapshotted"));
  KESTRIN_TRY_FIELD(step, read_field<std::string>(*o, "lastStep"));
  return Ep2350Journal{*id, *volume, *pairing, *generation, *started, *snapshotted, *step};
}

std::expected<Ep2350Manifest, std::string> snapshot_manifest_from_json(const Json& v) {
  auto o = as_object(v,
                     {"transactionId", "volumePath", "volumeName", "volumeTotalBytes", "pairingId",
                      "generationId", "entries"},
                     "Ep2350Manifest");
  if (!o) return std::unexpected(o.error());
  KESTRIN_TRY_FIELD(id, read_field<std::string>(*o, "transactionId"));
  KESTRIN_TRY_FIELD(path, read_field<std::string>(*o, "volumePath"));
  KESTRIN_TRY_FIELD(name, read_field<std::string>(*o, "volumeName"));
  KESTRIN_TRY_FIELD(total, read_optional<std::uint64_t>(*o, "volumeTotalBytes"));
  KESTRIN_TRY_FIELD(pairing, read_optional<std::string>(*o, "pairingId"));
  KESTRIN_TRY_FIELD(generation, read_optional<std::string>(*o, "generationId"));
  // Read by hand rather than through read_field, so that each element goes through entry_from_json
  // and may itself be an object or an array. One bad entry refuses the whole manifest; an empty
  // array is accepted.
  auto it = o->find("entries");
  if (it == o->end()) return std::unexpected(std::string("missing field `entries`"));
  if (!it->is_array())
    return std::unexpected(json_read::invalid_type(*it, "a sequence") + " for field `entries`");
  Ep2350Manifest m{*id, *path, *name, *total, *pairing, *generation, {}};
  for (const auto& e : *it) {
    auto entry = entry_from_json(e);
    if (!entry) return std::unexpected(entry.error());
    m.entries.push_back(std::move(*entry));
  }
  return m;
}

#undef KESTRIN_TRY_FIELD

std::expected<Ep2350Journal, std::string> parse_journal(std::string_view text) {
  auto v = parse_file(text);
  if (!v) return std::unexpected(v.error());
  return journal_from_json(*v);
}

std::expected<Ep2350Manifest, std::string> parse_snapshot_manifest(std::string_view text) {
  auto v = parse_file(text);
  if (!v) return std::unexpected(v.error());
  return snapshot_manifest_from_json(*v);
}

// Only works out the path; write_journal is what creates the folder.
std::expected<fs::Path, std::string> transaction_root(const fs::Path& data_folder) {
  auto dir = app_dir(data_folder);
  if (!dir) return std::unexpected(dir.error());
  return *dir / "ep2350-transactions";
}

// prune_snapshots gets the id back as the stem of this name ("ab12.json" gives "ab12") and
// read_all_journals picks journals by the extension, so a change of the naming has to reach both.
fs::Path journal_path(const fs::Path& root, std::string_view id) {
  return root / (std::string(id) + ".json");
}

fs::Path manifest_path(const fs::Path& root, std::string_view id) {
  return root / std::string(id) / "manifest.json";
}

// Replaces the journal as a whole: the new text is written and verified beside it, then renamed
// over it, so a stop midway leaves the former journal, or none, under the real name. May be called
// again for the same id as the step advances.
std::expected<void, std::string> write_journal(fs::Fs& fs, const fs::Path& root,
                                               const Ep2350Journal& journal) {
  if (auto r = fs::create_dirs(fs, root); !r)
    return std::unexpected("Could not create the transaction folder: " + r.error().text());
  // Ends in ".tmp", so read_all_journals passes over a leftover one. It lies in the same folder as
  // the journal, which keeps the rename within one file system.
  const fs::Path tmp = root / ("." + journal.transaction_id + ".tmp");
  if (auto r = write_and_verify(fs, tmp, record_text(to_json(journal))); !r)
    return std::unexpected(r.error());
  if (auto r = fs.rename(tmp, journal_path(root, journal.transaction_id)); !r)
    return std::unexpected("Could not record the transaction: " + r.error().text());
  // The rename changes the folder's entries, so the folder is flushed too; without that a power
  // loss could bring back the former journal.
  if (auto r = fs::sync_dir(fs, root); !r)
    return std::unexpected("Could not record the transaction: " + r.error().text());
  return {};
}

// Writes straight to the final name, with no temporary file or rename, then flushes the snapshot's
// own folder so that the new entry lasts.
std::expected<void, std::string> write_manifest(fs::Fs& fs, const fs::Path& root,
                                                const Ep2350Manifest& manifest) {
  const fs::Path path = manifest_path(root, manifest.transaction_id);
  if (auto r = write_and_verify(fs, path, record_text(to_json(manifest))); !r)
    return std::unexpected(r.error());
  if (auto r = fs::sync_dir(fs, path.parent_path()); !r)
    return std::unexpected("Could not record the snapshot manifest: " + r.error().text());
  return {};
}

// All or nothing: one journal that cannot be read or parsed fails the call, since leaving it out
// would make an unfinished change look settled.
std::expected<std::vector<Ep2350Journal>, std::string> read_all_journals(fs::Fs& fs,
                                                                         const fs::Path& root) {
  auto names = fs.list_dir(root);
  if (!names) {
    // No folder means that no journal was ever recorded here, which is an empty list; any other
    // listing failure leaves the answer unknown and is an error.
    if (names.error().not_found()) return std::vector<Ep2350Journal>{};
    return std::unexpected("The record of unfinished changes could not be read (" +
                           names.error().text() +
                           "), so it is not known whether this device is settled");
  }
  std::vector<Ep2350Journal> out;
  for (const auto& name : *names) {
    if (fs::Path(name).extension() != ".json") continue;
    const fs::Path path = root / name;
    // O_NOFOLLOW refuses a journal name that is itself a symbolic link, and the size limit bounds
    // how much is read.
    auto text = fs::read_file(fs, path, O_NOFOLLOW, kMaxRecordBytes);
    if (!text)
      return std::unexpected("An unfinished-change record (" + lossy_utf8(path.native()) +
                             ") could not be read: " + text.error().text());
    auto journal = parse_journal(*text);
    if (!journal)
      return std::unexpected("An unfinished-change record (" + lossy_utf8(path.native()) +
                             ") is damaged and cannot be read: " + journal.error() +
                             ". A damaged record usually means a write was interrupted, so "
                             "nothing will be written until it is resolved.");
    out.push_back(std::move(*journal));
  }
  return out;
}

std::expected<Ep2350Manifest, std::string> read_manifest(fs::Fs& fs, const fs::Path& root,
                                                         std::string_view id) {
  auto text = fs::read_file(fs, manifest_path(root, id), O_NOFOLLOW, kMaxRecordBytes);
  if (!text) return std::unexpected(std::string("There is no saved copy for that change."));
  auto manifest = parse_snapshot_manifest(*text);
  if (!manifest)
    return std::unexpected("The saved copy's manifest could not be read: " + manifest.error());
  return std::move(*manifest);
}

// Works on a best-effort basis: a failed listing ends it quietly, and failed removals are ignored.
// The listing is gone through completely before anything is removed, because a folder may be
// listed ahead of the journal that protects it.
void prune_snapshots(fs::Fs& fs, const fs::Path& root, std::chrono::system_clock::time_point now) {
  constexpr Retention kSnapshots{20, std::chrono::hours(24 * 30)};
  auto names = fs.list_dir(root);
  if (!names) return;
  std::vector<std::string> snapshots;
  std::set<std::string> named;  // by a journal, readable or not
  for (const auto& n : *names) {
    const fs::Path name(n);
    if (name.extension() == ".json") {
      // Uses lstat, so a symbolic link to a folder is not taken for a snapshot.
      named.insert(name.stem().string());
    } else if (auto st = fs.lstat(root / n); st && st->is_dir()) {
      snapshots.push_back(n);
    }
  }
  for (const auto& id : expired_ids(std::move(snapshots), kSnapshots, now)) {
    // A journal's snapshot is what a restore needs, so it stays however old it is. Such ids are
    // still passed to expired_ids and are held back only here.
    if (named.contains(id)) continue;
    (void)fs::remove_tree(fs, root / id);
    (void)fs.unlink(root / ("." + id + ".tmp"));
  }
  (void)fs::sync_dir(fs, root);
}

// Takes the first volume whose path equals `path` exactly, so another spelling of the same place
// does not match. With no match the result is a default VolumeInfo; with a match of unknown
// capacity the total stays none, which the manifest writes as null.
VolumeInfo scan_ep2350_volume_info(fs::Fs& fs, volumes::VolumeSystem& system,
                                   std::string_view path) {
  for (const auto& v : scan_volumes(fs, system).volumes) {
    if (v.path != path) continue;
    VolumeInfo info{v.name, std::nullopt};
    if (v.capacity) info.total_bytes = v.capacity->total_bytes;
    return info;
  }
  return {};
}

}  // namespace kestrin::ep2350
