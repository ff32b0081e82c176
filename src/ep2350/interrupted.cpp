/*
 * Lists, undoes or dismisses changes to a mic that stopped before they finished. Each such change
 * has a journal and a snapshot under the transaction folder. A restore locks the mic, checks that
 * the snapshot belongs to it, loads and verifies all the saved contents, and only then writes to
 * the volume; the journal goes last. Dismissing leaves the mic's own files as they are, clears
 * staging files if it can, and removes the journal. Both paths take the volume's lock before
 * reading the live key, and the pairing lock after it, because the key supplies the pairing id.
 */
#include "src/ep2350/interrupted.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>

#include "platform/core/fs/durable.h"
#include "src/ep2350/paths.h"
#include "src/ep2350/text.h"
#include "src/ep2350/trust.h"
#include "src/ep2350/write_keys.h"

namespace kestrin::ep2350 {

namespace {

std::string in_quotes(std::string_view s) {
  return "'" + std::string(s) + "'";
}

// Ids are made of hexadecimal digits and "-"; anything that could name another file names no
// change at all.
bool names_a_change(std::string_view id) {
  // Used for transaction ids and for stored file names, both of which are joined to a folder path.
  // A NUL is refused because it would end the path early in a system call.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

// A snapshot's stored copy is at most what a mic holds.
constexpr std::uint64_t kMaxStoredBytes = kMaxVolumeBytes;

// Clears the staging files of the journal's mic, when that mic is connected, is the one the
// journal names and no other change holds it; otherwise leaves them for its next change.
void clear_staging_of(Env& env, const fs::Path& journal_file) {
  auto text = fs::read_file(*env.fs, journal_file, O_NOFOLLOW, kMaxVolumeBytes);
  if (!text) return;
  auto journal = parse_journal(*text);
  if (!journal) return;
  auto root = resolve_write_root(*env.fs, *env.volumes, journal->volume);
  if (!root) return;
  auto volume_lock = VolumeLock::acquire(env.keys, journal->volume);
  if (!volume_lock) return;
  auto key = live_key(env, journal->volume);
  // A journal with a pairing id needs the same id on the live mic, and a live mic without one
  // counts as different. A journal without a pairing id accepts the mic now at its volume path.
  if (!key || (journal->pairing_id && key->pairing_id != journal->pairing_id)) return;
  // The prefix keeps pairing keys apart from the volume paths locked in the same `keys`. Mics
  // without a pairing id share the bare key "pairing:".
  auto pairing_lock = VolumeLock::acquire(env.keys, "pairing:" + key->pairing_id.value_or(""));
  if (!pairing_lock) return;
  const fs::Path mic(*root);
  (void)remove_stale_staging(*env.fs, mic, stale_staging_files(*env.fs, mic));
}

}  // namespace

std::expected<std::vector<Ep2350Journal>, std::string> list_ep2350_interrupted(
    Env& env, const fs::Path& data_folder) {
  auto root = transaction_root(data_folder);
  if (!root) return std::unexpected(root.error());
  auto journals = read_all_journals(*env.fs, *root);
  if (!journals) return std::unexpected(journals.error());
  // Newest first; journals started in the same second keep the order they were read in.
  std::stable_sort(journals->begin(), journals->end(), [](const auto& a, const auto& b) {
    return a.started_at_secs > b.started_at_secs;
  });
  return std::move(*journals);
}

// Decides whether the snapshot belongs to the connected mic. A recorded pairing id settles it
// alone, so the mic may come back under another path or name. Without one, the path must match,
// and so must the name and size where they were recorded.
std::expected<void, std::string> check_snapshot_matches(const Ep2350Manifest& m,
                                                        std::string_view volume,
                                                        const DeviceKey& key,
                                                        const VolumeInfo& live) {
  if (m.pairing_id) {
    if (!key.pairing_id || *key.pairing_id != *m.pairing_id)
      return std::unexpected(std::string("That saved copy came from a different mic"));
    // A snapshot that recorded no generation is accepted on the pairing id alone. One that did is
    // refused when the live generation differs or is unknown.
    if (!m.generation_id || (key.generation_id && *key.generation_id == *m.generation_id))
      return {};
    return std::unexpected(std::string(
        "That saved copy is from before the disk was reformatted, so there is nothing to put "
        "back. Dismiss it."));
  }
  if (volume != m.volume_path)
    return std::unexpected("That saved copy came from " + in_quotes(m.volume_path) +
                           ", not from this device");
  if (!m.volume_name.empty() && m.volume_name != live.name)
    return std::unexpected("That saved copy came from a volume named " + in_quotes(m.volume_name) +
                           ", but this one is " + in_quotes(live.name));
  if (m.volume_total_bytes && live.total_bytes != m.volume_total_bytes)
    return std::unexpected(std::string("That saved copy came from a differently sized volume"));
  return {};
}

// Loads and verifies every entry into memory without writing, so one missing or damaged copy stops
// the restore before the mic is touched.
std::expected<RestorePlan, std::string> plan_restore(
    fs::Fs& fs, const std::vector<Ep2350SnapshotEntry>& entries, const fs::Path& snapshot_folder) {
  RestorePlan plan;
  for (const auto& e : entries) {
    if (e.originally_absent) {
      // A file that was absent before is removed only if the change itself created it. Otherwise
      // it came from elsewhere and stays.
      if (e.created_by_transaction) plan.removals.push_back(e.target);
      continue;
    }
    if (!e.stored_as)
      return std::unexpected("The saved copy is incomplete: " + in_quotes(e.target) +
                             " was recorded but its contents are missing");
    // The stored name comes from a file on disk: it must name a file in the snapshot folder.
    if (!names_a_change(*e.stored_as))
      return std::unexpected("Could not read the saved " + in_quotes(e.target) +
                             ": it is not stored in the snapshot folder");
    auto bytes = fs::read_file(fs, snapshot_folder / *e.stored_as, O_NOFOLLOW, kMaxStoredBytes);
    if (!bytes)
      return std::unexpected("Could not read the saved " + in_quotes(e.target) + ": " +
                             bytes.error().text());
    // Size and hash must both match the manifest, which catches a stored copy that was cut short
    // or altered.
    if (bytes->size() != e.size || fnv1a64(*bytes) != e.hash)
      return std::unexpected("The saved copy of " + in_quotes(e.target) +
                             " is damaged, so it will not be written back");
    // The configuration is held apart, whatever the case of its name, so that apply_restore can
    // write it after the other files.
    if (equals_ignoring_ascii_case(e.target, "config.json"))
      plan.config = std::move(*bytes);
    else
      plan.files.emplace_back(e.target, std::move(*bytes));
  }
  return plan;
}

// Writes the files, then the configuration, then does the removals, and returns what it handled.
// The first failure ends it with earlier steps left in place; a repeat passes over files already
// put back.
std::expected<std::vector<std::string>, std::string> apply_restore(Env& env, const fs::Path& root,
                                                                   const RestorePlan& plan,
                                                                   std::string_view file_stage,
                                                                   std::string_view config_stage) {
  fs::Fs& fs = *env.fs;
  auto put_back = [&](const std::string& target, const std::string& bytes, std::string_view stage,
                      const ContentCheck& check) -> std::expected<void, std::string> {
    auto path = resolve_on_volume(fs, root, target);
    if (!path) return std::unexpected(path.error());
    if (auto st = fs.lstat(*path); st && st->is_regular()) {
      auto segments = safe_relative_segments(target);
      // Contents that already match are not written again, though the caller still lists the file
      // as restored.
      if (auto now = read_volume_file(fs, root, *segments); now && *now == bytes) return {};
      auto capacity = volume_capacity(*env.volumes, root);
      // Staging puts a second copy beside the old file. When that does not fit, the old file is
      // removed first to free its room; the snapshot still holds what is being put back. With an
      // unknown capacity the old file stays and staging is simply tried.
      if (capacity && in_clusters(bytes.size(), capacity->cluster_bytes) > capacity->free_bytes) {
        if (auto r = fs.unlink(*path); !r && !r.error().not_found())
          return std::unexpected("Could not make room for " + in_quotes(target) + ": " +
                                 r.error().text());
        sync_directory(fs, path->parent_path());
      }
    }
    return stage_and_commit(fs, root, stage, target, bytes, check);
  };
  std::vector<std::string> result;
  for (const auto& [target, bytes] : plan.files) {
    if (auto r = put_back(target, bytes, file_stage, nullptr); !r)
      return std::unexpected(r.error());
    result.push_back(target);
  }
  // The configuration follows the files, so it does not come back before the samples restored with
  // it. It alone is staged with config_check.
  if (plan.config) {
    if (auto r = put_back("config.json", *plan.config, config_stage, config_check); !r)
      return std::unexpected(r.error());
    result.emplace_back("config.json");
  }
  // Removals wait until any saved configuration is back, so files the change added do not vanish
  // while its configuration is still in place. A name already gone is passed over and not
  // reported.
  for (const auto& name : plan.removals) {
    auto path = resolve_on_volume(fs, root, name);
    if (!path) return std::unexpected(path.error());
    auto st = fs.lstat(*path);
    if (!st || !st->is_regular()) continue;
    if (auto r = fs.unlink(*path); !r && !r.error().not_found())
      return std::unexpected("Could not remove " + in_quotes(name) + ": " + r.error().text());
    result.push_back("removed " + name);
  }
  sync_directory(fs, root);
  return result;
}

std::expected<std::vector<std::string>, std::string> restore_ep2350_snapshot(
    Env& env, const fs::Path& data_folder, std::string_view transaction_id,
    std::string_view volume) {
  fs::Fs& fs = *env.fs;
  auto root = resolve_write_root(fs, *env.volumes, volume);
  if (!root) return std::unexpected(root.error());
  // The lock comes before live_key, so the identity is read while other changes using the same
  // keys are held off this volume.
  auto volume_lock = VolumeLock::acquire(env.keys, std::string(volume));
  if (!volume_lock) return std::unexpected(volume_lock.error());
  auto key = live_key(env, volume);
  if (!key) return std::unexpected(key.error());
  // Declared after the volume's key, so it is released first.
  auto pairing_lock = VolumeLock::acquire(env.keys, "pairing:" + key->pairing_id.value_or(""));
  if (!pairing_lock) return std::unexpected(pairing_lock.error());
  if (env.ensure_no_unfinished_run)
    if (auto r = env.ensure_no_unfinished_run(key->pairing_id.value_or("")); !r)
      return std::unexpected(r.error());
  // A new id, not the one being restored, names this run's two staging files.
  const std::string id = new_transaction_id(env.clock->wall(), env.pid);
  const std::string file_stage = temp_name("kss", id);
  const std::string config_stage = temp_name("ksc", id);
  auto folder = transaction_root(data_folder);
  if (!folder) return std::unexpected(folder.error());
  // Must come before read_manifest and the path join below, which build paths from the id.
  if (!names_a_change(transaction_id))
    return std::unexpected(std::string("There is no saved copy for that change."));
  auto manifest = read_manifest(fs, *folder, transaction_id);
  if (!manifest) return std::unexpected(manifest.error());
  const VolumeInfo live = scan_ep2350_volume_info(fs, *env.volumes, volume);
  if (auto r = check_snapshot_matches(*manifest, volume, *key, live); !r)
    return std::unexpected(r.error());
  // Up to here nothing on the mic has been written, so each earlier return leaves it as it was.
  auto plan = plan_restore(fs, manifest->entries, *folder / std::string(transaction_id));
  if (!plan) return std::unexpected(plan.error());
  // What a stopped write or an earlier restore left staged goes first, and its room with it.
  if (auto r = remove_stale_staging(fs, fs::Path(*root), stale_staging_files(fs, fs::Path(*root)));
      !r)
    return std::unexpected(r.error());
  auto result = apply_restore(env, fs::Path(*root), *plan, file_stage, config_stage);
  // Returning here keeps the journal, so the change stays listed and the restore can be tried
  // again.
  if (!result) return std::unexpected(result.error());
  // A journal that cannot be removed keeps blocking writes until it is dismissed.
  (void)fs.unlink(journal_path(*folder, transaction_id));
  sync_directory(fs, *folder);
  prune_snapshots(fs, *folder, env.clock->wall());
  return result;
}

// Gives up on undoing a change by removing its journal. An id that names no change, or one whose
// journal is already gone, counts as success, so dismissing twice is harmless.
std::expected<void, std::string> dismiss_ep2350_interrupted(Env& env, const fs::Path& data_folder,
                                                            std::string_view transaction_id) {
  auto folder = transaction_root(data_folder);
  if (!folder) return std::unexpected(folder.error());
  if (!names_a_change(transaction_id)) return {};
  const fs::Path path = journal_path(*folder, transaction_id);
  if (!env.fs->lstat(path)) return {};
  // Has to run before the journal is removed, since it reads the volume and pairing id from it.
  clear_staging_of(env, path);
  bool removed = false;
  // An error reported after the file is gone, such as a failed flush of the folder, is not passed
  // on; only a journal that is still there is a failure.
  if (auto r = fs::remove_durable(*env.fs, path, &removed); !r && !removed)
    return std::unexpected(
        "Could not clear the record of the unfinished change, so it is still blocking writes: " +
        r.error().text());
  prune_snapshots(*env.fs, *folder, env.clock->wall());
  return {};
}

}  // namespace kestrin::ep2350
