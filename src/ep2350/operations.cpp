/*
 * Carries out single commands on a connected mic and its backups: reading a file, preserving the
 * configuration, ejecting, and taking or listing backups. Commands that touch the mic look the
 * volume up afresh instead of relying on the path they are given. Reading and preserving need it
 * to appear in a new scan, while eject_mic and take_backup go through resolve_writable and then
 * take a VolumeLock. list_backups works from the backup store alone. The first step that fails
 * ends the command with a message.
 */
#include "src/ep2350/operations.h"

#include <fcntl.h>

#include "platform/core/fs/durable.h"
#include "platform/core/utf8.h"
#include "src/ep2350/app_data.h"
#include "src/ep2350/discovery.h"
#include "src/ep2350/paths.h"
#include "src/ep2350/trust.h"
#include "src/ep2350/write_keys.h"

namespace kestrin::ep2350 {

namespace {

std::string not_connected(std::string_view volume) {
  return "'" + std::string(volume) + "' is not a connected EP-2350 volume";
}

// Preserved configs stay while one of the newest 20 and younger than 180 days. Failures are
// ignored: what is left is tried again with the next copy.
void prune_quarantine(fs::Fs& fs, const fs::Path& folder,
                      std::chrono::system_clock::time_point now) {
  constexpr Retention kPreserved{20, std::chrono::hours(24 * 180)};
  auto names = fs.list_dir(folder);
  if (!names) return;
  std::vector<std::string> ids;
  for (const auto& n : *names) {
    const fs::Path name(n);
    // Only the stems are passed on, without file times, so an id itself has to tell expired_ids
    // how old its copy is. Files with another extension are left alone.
    if (name.extension() == ".json") ids.push_back(name.stem().string());
  }
  for (const auto& id : expired_ids(std::move(ids), kPreserved, now))
    (void)fs.unlink(folder / (id + ".json"));
  (void)fs::sync_dir(fs, folder);
}

}  // namespace

// The name is split and checked before the volumes are scanned, so a malformed one is refused
// without touching a disk.
std::expected<std::string, std::string> read_volume_file_command(Env& env, std::string_view volume,
                                                                 std::string_view name) {
  auto segments = safe_relative_segments(name);
  if (!segments) return std::unexpected(segments.error());
  auto scan = scan_volumes(*env.fs, *env.volumes);
  const Path root{std::string(volume)};
  if (!find_volume(scan, root)) return std::unexpected(not_connected(volume));
  // Only success matters here; the read below goes by the root and the checked segments, not by
  // the resolved path.
  if (auto r = resolve_within_root(root, name); !r) return std::unexpected(r.error());
  auto bytes = read_volume_file(*env.fs, root, *segments);
  if (!bytes)
    return std::unexpected("Failed to read '" + std::string(name) + "': " + bytes.error().text());
  return std::move(*bytes);
}

Json to_json(const QuarantinedConfig& q) {
  Json out = Json::object();
  out["id"] = q.id;
  out["path"] = q.path;
  out["bytes"] = q.bytes;
  return out;
}

// Copies the mic's config.json into the data folder under a fresh id and returns where it went. It
// succeeds only once the copy and its directory entry have been flushed, so a caller may replace
// the original after that and not before.
std::expected<QuarantinedConfig, std::string> quarantine_config(Env& env,
                                                                const fs::Path& data_folder,
                                                                std::string_view volume) {
  auto scan = scan_volumes(*env.fs, *env.volumes);
  const Path root{std::string(volume)};
  if (!find_volume(scan, root)) return std::unexpected(not_connected(volume));
  const std::vector<std::string> config{"config.json"};
  const std::string none = "There is no config on this device to preserve.";
  auto bytes = read_volume_file(*env.fs, root, config);
  if (!bytes) {
    // Missing, a folder, or a link (never followed): nothing of the mic's own to keep.
    switch (bytes.error().code) {
      case ENOENT:
      case ENOTDIR:
      case EISDIR:
      case ELOOP:
      case EINVAL:
        return std::unexpected(none);
      // With other codes, such as EIO, a config may well exist, so the message must not claim
      // there is nothing to preserve.
      default:
        return std::unexpected("Could not read the config to preserve it: " + bytes.error().text());
    }
  }
  // Reached only with the config in memory, so a mic without one leaves no empty quarantine folder
  // behind.
  auto dir = app_dir(data_folder);
  if (!dir) return std::unexpected(dir.error());
  const fs::Path folder = *dir / "ep2350-quarantine";
  if (auto r = fs::create_dirs(*env.fs, folder); !r)
    return std::unexpected("Could not create the folder to preserve it in: " + r.error().text());
  QuarantinedConfig q;
  q.id = new_transaction_id(env.clock->wall(), env.pid);
  const fs::Path copy = folder / (q.id + ".json");
  if (auto r = write_and_flush(*env.fs, copy, *bytes); !r) return std::unexpected(r.error());
  // The copy is what the page falls back on once the mic's config is replaced: its name must
  // outlive a power cut as well as its bytes.
  if (auto r = fs::sync_dir(*env.fs, folder); !r)
    return std::unexpected("Could not flush '" + lossy_utf8(folder.native()) +
                           "' to the device: " + r.error().text());
  q.path = lossy_utf8(copy.native());
  q.bytes = bytes->size();
  // Runs after the new copy is flushed, so a failed attempt does not cost an older copy.
  prune_quarantine(*env.fs, folder, env.clock->wall());
  return q;
}

// The lock is held until the function returns, so it covers the eject itself. A lock that cannot
// be acquired ends the command before the disk is touched.
std::expected<void, std::string> eject_mic(Env& env, std::string_view path) {
  auto device = resolve_writable(*env.fs, *env.volumes, path);
  if (!device) return std::unexpected(device.error());
  auto lock = VolumeLock::acquire(env.keys, device->root);
  if (!lock) return std::unexpected(lock.error());
  const std::string& disk = device->usb.whole_disk;
  // The eject is addressed to the disk and not to the volume, so an identifier that names
  // something smaller, such as a partition, is refused here.
  if (!env.volumes->is_whole_disk(disk))
    return std::unexpected("'" + disk + "' is not a whole disk");
  auto result = env.ejector->eject(disk);
  switch (result.kind) {
    case volumes::EjectResult::Kind::kEjected:
      return {};
    case volumes::EjectResult::Kind::kNotStarted:
      return std::unexpected("Could not ask the system to eject the mic: " + result.detail);
    // Leaves the switch for the code below, which words a refusal according to its detail.
    case volumes::EjectResult::Kind::kRefused:
      break;
  }
  const std::string detail = lossy_utf8(result.detail);
  // The lower-cased copy serves the search alone; the message to the user keeps the original
  // spelling. Folding A to Z by hand does not depend on the locale.
  std::string lower = detail;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // "busy" is sought in the lower-cased copy, so "Resource Busy" matches too, while "dissented" is
  // sought as written. Other refusals are passed on with their detail.
  if (lower.find("busy") != std::string::npos || detail.find("dissented") != std::string::npos) {
    return std::unexpected(std::string(
        "The mic's disk is busy, so it could not be ejected. Close any file manager window or "
        "app using it and try again."));
  }
  return std::unexpected("The mic could not be ejected: " + detail);
}

// Needs no connected mic: the caller names the pairing, and the summaries keep the order in which
// the store lists its manifests.
std::expected<std::vector<BackupSummary>, std::string> list_backups(Env& env,
                                                                    const fs::Path& data_folder,
                                                                    std::string_view pairing_id) {
  auto folder = backup_store(data_folder);
  if (!folder) return std::unexpected(folder.error());
  BackupStore store(*env.fs, *folder, *env.clock);
  auto manifests = store.list(pairing_id);
  if (!manifests) return std::unexpected(manifests.error());
  std::vector<BackupSummary> out;
  for (const auto& m : *manifests) out.push_back(summarise(m));
  return out;
}

// The pairing id and generation come from the device just resolved, not from the caller, so the
// backup is filed under the mic that is actually connected. The lock is taken before the store
// reads the volume and is held to the end.
std::expected<BackupSummary, std::string> take_backup(Env& env, const fs::Path& data_folder,
                                                      std::string_view path, BackupKind kind,
                                                      std::string_view reason) {
  auto device = resolve_writable(*env.fs, *env.volumes, path);
  if (!device) return std::unexpected(device.error());
  auto lock = VolumeLock::acquire(env.keys, device->root);
  if (!lock) return std::unexpected(lock.error());
  auto folder = backup_store(data_folder);
  if (!folder) return std::unexpected(folder.error());
  BackupStore store(*env.fs, *folder, *env.clock);
  RealVolume volume(Path(device->root), *env.fs, *env.volumes);
  auto m = store.take(volume, device->pairing_id, device->generation, kind, reason);
  if (!m) return std::unexpected(m.error());
  // By now the backup has been taken, so an error from pinning, or from the load below, does not
  // mean that no backup exists.
  if (kind == BackupKind::kUserBaseline) {
    if (auto r = store.set_pinned(device->pairing_id, m->id); !r) return std::unexpected(r.error());
  }
  // `m` dates from before the pin was set, so the summary is built from the manifest as the store
  // now holds it.
  auto loaded = store.load(device->pairing_id, m->id);
  if (!loaded) return std::unexpected(loaded.error());
  return summarise(*loaded);
}

}  // namespace kestrin::ep2350
