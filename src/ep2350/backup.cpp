/*
 * Keeps checked copies of a volume's files on disk, each backup in its own folder under its
 * pairing id, with the copies below "data" and a JSON manifest beside them. BackupStore::take
 * writes the manifest after all copies are in place, so a folder without a readable one does not
 * count: list skips it and load answers an error. Ids given by callers pass safe_id before they
 * become part of a path. Nothing about the backups is cached; each call reads the disk again.
 * verify and BackupSource::load hash the copies afresh and compare them with the recorded values.
 */
#include "src/ep2350/backup.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>

#include "platform/core/fs/durable.h"
#include "platform/core/strict_json.h"
#include "src/ep2350/app_data.h"
#include "src/ep2350/paths.h"
#include "src/ep2350/record.h"

namespace kestrin::ep2350 {

namespace {

constexpr std::string_view kManifest = "manifest.json";
constexpr std::string_view kManifestTemp = "manifest.json.tmp";
// A manifest lists at most 512 entries; anything far larger is not one of ours.
constexpr std::uint64_t kMaxManifestBytes = 16ull * 1024 * 1024;

// The prefix only makes ids easier to tell apart; the kind itself is read from the manifest and is
// not worked out from an id. The return after the switch covers a value outside the enum.
std::string_view prefix_of(BackupKind kind) {
  switch (kind) {
    case BackupKind::kRecoveryPoint:
      return "rp";
    case BackupKind::kUserBaseline:
      return "base";
    case BackupKind::kTestState:
      return "t0";
  }
  return "rp";
}

std::string invalid_id(std::string_view id) {
  return "'" + std::string(id) + "' is not a valid backup id";
}

// A copy in the store: our own folder, yet a link in it is still never followed.
fs::IoResult<std::string> read_copy(fs::Fs& fs, const fs::Path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer should a FIFO stand at this path.
  return fs::read_file(fs, path, O_NOFOLLOW | O_NONBLOCK, kMaxVolumeBytes);
}

std::expected<BackupManifest, std::string> parse_manifest(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return std::unexpected(value.error().text());
  return manifest_from_json(*value);
}

}  // namespace

// These words are stored in manifests and read back through parse_kind, so changing one makes
// manifests already written with it unreadable.
std::string_view kind_name(BackupKind kind) {
  switch (kind) {
    case BackupKind::kRecoveryPoint:
      return "recovery-point";
    case BackupKind::kUserBaseline:
      return "user-baseline";
    case BackupKind::kTestState:
      return "test-state";
  }
  return "recovery-point";
}

// Compares against kind_name, so reading and writing cannot drift apart. A new kind must be added
// to this list as well, or its manifests would be written but not read back; the match is exact,
// including case.
std::optional<BackupKind> parse_kind(std::string_view name) {
  for (auto k : {BackupKind::kRecoveryPoint, BackupKind::kUserBaseline, BackupKind::kTestState}) {
    if (kind_name(k) == name) return k;
  }
  return std::nullopt;
}

std::string unknown_kind_message(std::string_view name) {
  return "unknown variant `" + std::string(name) +
         "`, expected one of `recovery-point`, `user-baseline`, `test-state`";
}

// The keys must stay the same as those manifest_from_json asks for. Since every field is required
// there, a renamed key would make list drop the backups already on disk.
Json to_json(const BackupManifest& m) {
  Json out = Json::object();
  out["id"] = m.id;
  out["kind"] = kind_name(m.kind);
  out["pairingId"] = m.pairing_id;
  out["generationId"] = m.generation_id;
  out["createdAtSecs"] = m.created_at_secs;
  out["reason"] = m.reason;
  out["inventory"] = to_json(m.inventory);
  out["sourceDigest"] = m.source_digest;
  out["pinned"] = m.pinned;
  return out;
}

std::expected<BackupManifest, std::string> manifest_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected(json_read::invalid_type(v, "struct BackupManifest"));
  BackupManifest m;
  // The target's type picks what read_field is asked for: m.pinned asks for a bool,
  // m.created_at_secs for a 64-bit unsigned number. The target is assigned only after a successful
  // read.
  auto take = [&](auto& out, std::string_view key) -> std::expected<void, std::string> {
    auto x = read_field<std::remove_reference_t<decltype(out)>>(v, key);
    if (!x) return std::unexpected(x.error());
    out = std::move(*x);
    return {};
  };
  std::string kind;
  // The braces run every read before the loop starts, and the loop then returns the first error in
  // the order listed. With both "id" and "kind" wrong, the message is about "id".
  for (auto r : {take(m.id, "id"), take(kind, "kind")}) {
    if (!r) return std::unexpected(r.error());
  }
  // The kind is settled before the remaining fields are read, so an unknown kind is reported ahead
  // of a missing "pairingId".
  auto k = parse_kind(kind);
  if (!k) return std::unexpected(unknown_kind_message(kind));
  m.kind = *k;
  Json inventory;
  for (auto r : {take(m.pairing_id, "pairingId"), take(m.generation_id, "generationId"),
                 take(m.created_at_secs, "createdAtSecs"), take(m.reason, "reason"),
                 take(inventory, "inventory"), take(m.source_digest, "sourceDigest"),
                 take(m.pinned, "pinned")}) {
    if (!r) return std::unexpected(r.error());
  }
  auto inv = inventory_from_json(inventory);
  if (!inv) return std::unexpected(inv.error());
  m.inventory = std::move(*inv);
  return m;
}

BackupSummary summarise(const BackupManifest& m) {
  BackupSummary s;
  s.id = m.id;
  s.kind = m.kind;
  s.reason = m.reason;
  s.created_at_secs = m.created_at_secs;
  s.generation_id = m.generation_id;
  s.source_digest = m.source_digest;
  s.file_count = m.inventory.files.size();
  for (const auto& f : m.inventory.files) {
    // The sum stops at the maximum instead of wrapping round. With s.bytes 5 below the maximum and
    // a file of 10 bytes, 10 > 5 holds and the total becomes the maximum; a file of 5 bytes still
    // adds exactly.
    s.bytes = f.size > std::numeric_limits<std::uint64_t>::max() - s.bytes
                  ? std::numeric_limits<std::uint64_t>::max()
                  : s.bytes + f.size;
    if (is_script(f.path)) s.scripts.push_back(f.path);
  }
  s.has_config = m.inventory.file("config.json") != nullptr;
  s.pinned = m.pinned;
  return s;
}

Json to_json(const BackupSummary& s) {
  Json out = Json::object();
  out["id"] = s.id;
  out["kind"] = kind_name(s.kind);
  out["reason"] = s.reason;
  out["createdAtSecs"] = s.created_at_secs;
  out["generationId"] = s.generation_id;
  out["sourceDigest"] = s.source_digest;
  out["fileCount"] = s.file_count;
  out["bytes"] = s.bytes;
  out["hasConfig"] = s.has_config;
  out["scripts"] = s.scripts;
  out["pinned"] = s.pinned;
  return out;
}

// Works out the path only; the folder comes into being when take creates the folders of a backup.
std::expected<fs::Path, std::string> backup_store(const fs::Path& data_folder) {
  auto dir = app_dir(data_folder);
  if (!dir) return std::unexpected(dir.error());
  return *dir / "ep2350-backups";
}

// Neither a dot nor a slash is allowed, so an id is always a single path step: "rp-1f-0" passes,
// "../x" fails on its first character. The test for empty is needed because all_of is true for an
// empty range, and an empty id would name the parent folder.
bool safe_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

BackupStore::BackupStore(fs::Fs& fs, fs::Path folder, Clock& clock)
    : fs_(fs), folder_(std::move(folder)), clock_(clock) {}

std::expected<fs::Path, std::string> BackupStore::pairing_dir(std::string_view pairing_id) const {
  if (!safe_id(pairing_id)) return std::unexpected(invalid_id(pairing_id));
  return folder_ / std::string(pairing_id);
}

// The pairing id is checked first, so when both ids are bad the message names that one. Nothing
// here looks at whether the folder exists.
std::expected<fs::Path, std::string> BackupStore::backup_dir(std::string_view pairing_id,
                                                             std::string_view backup_id) const {
  auto dir = pairing_dir(pairing_id);
  if (!dir) return dir;
  if (!safe_id(backup_id)) return std::unexpected(invalid_id(backup_id));
  return *dir / std::string(backup_id);
}

std::expected<fs::Path, std::string> BackupStore::data_path(const fs::Path& backup_dir,
                                                            std::string_view path) {
  return resolve_within_root(backup_dir / "data", path);
}

// The counter is shared by all stores in the process, so two ids made in the same nanosecond still
// differ. Prefix "rp", 255 nanoseconds and counter 10 give "rp-ff-a", which safe_id accepts. A
// clock set before 1970 counts as 0 rather than turning into a huge unsigned number.
std::string BackupStore::new_id(std::string_view prefix) const {
  static std::atomic<std::uint64_t> counter{0};
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.wall().time_since_epoch())
          .count();
  return fmt::format("{}-{:x}-{:x}", prefix, ns < 0 ? 0 : static_cast<std::uint64_t>(ns),
                     counter.fetch_add(1));
}

std::expected<BackupManifest, std::string> BackupStore::take(VolumeOps& volume,
                                                             std::string_view pairing_id,
                                                             std::string_view generation_id,
                                                             BackupKind kind,
                                                             std::string_view reason) {
  const std::string id = new_id(prefix_of(kind));
  auto dir = backup_dir(pairing_id, id);
  if (!dir) return std::unexpected(dir.error());

  // All the steps that touch the disk sit in one lambda, so every early return among them reaches
  // the single clean-up below. The id checks come before it, when there is nothing to remove yet.
  auto copy_all = [&]() -> std::expected<BackupManifest, std::string> {
    auto inventory = volume.inventory();
    if (!inventory) return std::unexpected(inventory.error());
    const fs::Path data = *dir / "data";
    if (auto r = fs::create_dirs(fs_, data); !r)
      return std::unexpected("Could not create the backup folder: " + r.error().text());
    // Folders that gained an entry, flushed once every copy is in them.
    std::set<fs::Path> touched{data};
    for (const auto& f : inventory->files) {
      auto bytes = volume.read(f.path);
      if (!bytes) return std::unexpected(bytes.error());
      // The bytes were read after the inventory was made. Unless they still hash to its value, the
      // backup would mix two states of the volume.
      if (sha256_hex(*bytes) != f.sha256)
        return std::unexpected("'" + f.path + "' changed while it was being backed up");
      auto copy = data_path(*dir, f.path);
      if (!copy) return std::unexpected(copy.error());
      if (auto r = fs::create_dirs(fs_, copy->parent_path()); !r)
        return std::unexpected(r.error().text());
      // Climbs from the copy's folder up to "data". For "a/b/c.wav" it adds "data/a/b" and
      // "data/a", while "data" is in the set from the start. has_relative_path ends the climb at
      // the root if "data" is never met.
      for (fs::Path p = copy->parent_path(); p != data && p.has_relative_path();
           p = p.parent_path())
        touched.insert(p);
      if (auto r = ep2350::write_synced(fs_, *copy, *bytes); !r)
        return std::unexpected("Could not save '" + f.path + "': " + r.error().text());
      // The copy is read back from the store and hashed again, so the check covers what was
      // written and not just the bytes in memory.
      auto back = read_copy(fs_, *copy);
      if (!back) return std::unexpected(back.error().text());
      if (sha256_hex(*back) != f.sha256)
        return std::unexpected("The copy of '" + f.path + "' did not verify");
    }
    for (const auto& folder : touched) {
      if (auto r = fs::sync_dir(fs_, folder); !r) return std::unexpected(r.error().text());
    }
    BackupManifest m;
    m.id = id;
    m.kind = kind;
    m.pairing_id = std::string(pairing_id);
    m.generation_id = std::string(generation_id);
    m.created_at_secs = clock_.unix_seconds();
    m.reason = std::string(reason);
    // The digest must be taken before the inventory is moved into the manifest on the next line.
    m.source_digest = digest(*inventory);
    m.inventory = std::move(*inventory);
    // This comes after the copies and their folders are flushed: a stop before this point leaves a
    // folder without a manifest, which list passes over.
    if (auto r = write_manifest(*dir, m); !r) return std::unexpected(r.error());
    // The backup's own folder entry, and a new pairing folder's, must outlive a power cut too.
    for (const auto& folder : {dir->parent_path(), folder_}) {
      if (auto r = fs::sync_dir(fs_, folder); !r) return std::unexpected(r.error().text());
    }
    return m;
  };

  auto taken = copy_all();
  // The outcome of the removal is dropped, so the caller gets the error that stopped the backup
  // and not one from the clean-up.
  if (!taken) (void)fs::remove_tree(fs_, *dir);
  return taken;
}

std::expected<void, std::string> BackupStore::write_manifest(const fs::Path& backup_dir,
                                                             const BackupManifest& manifest) {
  const std::string text = to_json(manifest).dump(2);
  // A temporary left by a stop part-way would block the create-new write for ever.
  (void)fs_.unlink(backup_dir / kManifestTemp);
  if (auto r = fs::write_durable(fs_, backup_dir, kManifest, text, kManifestTemp); !r)
    return std::unexpected("Could not save the backup manifest: " + r.error().text());
  return {};
}

std::expected<std::vector<BackupManifest>, std::string> BackupStore::list(
    std::string_view pairing_id) {
  auto dir = pairing_dir(pairing_id);
  if (!dir) return std::unexpected(dir.error());
  std::vector<BackupManifest> out;
  auto names = fs_.list_dir(*dir);
  // A pairing folder that cannot be listed, such as one for a mic never backed up, gives an empty
  // list and no error.
  if (!names) return out;
  for (const auto& n : *names) {
    auto text = fs::read_file(fs_, *dir / n / kManifest, O_NOFOLLOW, kMaxManifestBytes);
    if (!text) continue;
    auto m = parse_manifest(*text);
    if (m) out.push_back(std::move(*m));
  }
  // prune depends on this order. Ids break ties so that it does not vary between calls: of
  // "rp-a1-0" and "rp-a1-1" taken in the same second, the second comes first.
  std::sort(out.begin(), out.end(), [](const BackupManifest& a, const BackupManifest& b) {
    if (a.created_at_secs != b.created_at_secs) return a.created_at_secs > b.created_at_secs;
    return a.id > b.id;
  });
  return out;
}

// Walks the list from newest to oldest and removes what lies beyond the limit. Other kinds, pinned
// backups and `keep` are passed over without being counted: with 23 unpinned recovery points, one
// of them `keep`, 22 are counted and the oldest 2 go. The first failed removal ends the walk with
// its error, and backups removed before it stay removed.
std::expected<std::vector<std::string>, std::string> BackupStore::prune(std::string_view pairing_id,
                                                                        std::string_view keep) {
  auto all = list(pairing_id);
  if (!all) return std::unexpected(all.error());
  std::vector<std::string> removed;
  std::size_t counted = 0;
  for (const auto& m : *all) {
    if (m.kind != BackupKind::kRecoveryPoint || m.pinned || m.id == keep) continue;
    if (++counted <= kKeptRecoveryPoints) continue;
    if (auto r = remove(pairing_id, m.id); !r) return std::unexpected(r.error());
    removed.push_back(m.id);
  }
  return removed;
}

std::expected<void, std::string> BackupStore::remove(std::string_view pairing_id,
                                                     std::string_view backup_id) {
  auto dir = backup_dir(pairing_id, backup_id);
  if (!dir) return std::unexpected(dir.error());
  auto fail = [&](const fs::IoError& e) {
    return std::unexpected("Could not remove backup " + std::string(backup_id) + ": " + e.text());
  };
  // Removing what is not there is reported: the caller named a backup that does not exist.
  if (auto st = fs_.lstat(*dir); !st) return fail(st.error());
  if (auto r = fs::remove_tree(fs_, *dir); !r) return fail(r.error());
  return {};
}

std::expected<BackupManifest, std::string> BackupStore::load(std::string_view pairing_id,
                                                             std::string_view backup_id) {
  auto dir = backup_dir(pairing_id, backup_id);
  if (!dir) return std::unexpected(dir.error());
  auto text = fs::read_file(fs_, *dir / kManifest, O_NOFOLLOW, kMaxManifestBytes);
  if (!text) return std::unexpected("Backup " + std::string(backup_id) + " was not found");
  auto m = parse_manifest(*text);
  if (!m)
    return std::unexpected("Backup " + std::string(backup_id) + " is unreadable: " + m.error());
  return m;
}

// Finds the folder from the ids inside the manifest and stops at the first file that fails. Only
// files the manifest lists are looked at, so extra files under "data" go unnoticed, and any failed
// read is reported as a missing file.
std::expected<void, std::string> BackupStore::verify(const BackupManifest& manifest) {
  auto dir = backup_dir(manifest.pairing_id, manifest.id);
  if (!dir) return std::unexpected(dir.error());
  for (const auto& f : manifest.inventory.files) {
    auto copy = data_path(*dir, f.path);
    if (!copy) return std::unexpected(copy.error());
    auto bytes = read_copy(fs_, *copy);
    if (!bytes) return std::unexpected("The backup is missing '" + f.path + "'");
    if (sha256_hex(*bytes) != f.sha256)
      return std::unexpected("The backup's copy of '" + f.path + "' is damaged");
  }
  return {};
}

// Rewrites the whole manifest with the flag set; pinning a backup twice does no harm. Fields that
// manifest_from_json does not know are not carried over. The copies are not checked here.
std::expected<void, std::string> BackupStore::set_pinned(std::string_view pairing_id,
                                                         std::string_view backup_id) {
  auto m = load(pairing_id, backup_id);
  if (!m) return std::unexpected(m.error());
  m->pinned = true;
  auto dir = backup_dir(pairing_id, backup_id);
  if (!dir) return std::unexpected(dir.error());
  return write_manifest(*dir, *m);
}

// Only works out the folder. A backup that is gone shows itself at the first load. The source
// keeps a pointer to `fs`, which must outlive it.
std::expected<BackupSource, std::string> BackupSource::open(const BackupStore& store,
                                                            const BackupManifest& manifest,
                                                            fs::Fs& fs) {
  auto dir = store.backup_dir(manifest.pairing_id, manifest.id);
  if (!dir) return std::unexpected(dir.error());
  return BackupSource(fs, std::move(*dir));
}

std::expected<std::string, std::string> BackupSource::load(std::string_view path,
                                                           std::string_view sha256) {
  auto copy = BackupStore::data_path(dir_, path);
  if (!copy) return std::unexpected(copy.error());
  auto bytes = read_copy(*fs_, *copy);
  if (!bytes) return std::unexpected("The backup is missing '" + std::string(path) + "'");
  // The hashes are compared as text, so the caller must pass the form sha256_hex produces, as the
  // inventory holds it.
  if (sha256_hex(*bytes) != sha256)
    return std::unexpected("The backup's copy of '" + std::string(path) + "' is damaged");
  // The move hands the file's bytes over without a second copy of what may be a large string.
  return std::move(*bytes);
}

}  // namespace kestrin::ep2350
