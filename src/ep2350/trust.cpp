/*
 * Turns a path from a caller into a writable device in two steps. The path must first match a
 * volume in a new scan that is marked write eligible; the disk and USB facts behind it are then
 * queried a second time and packed with a pairing id. Nothing is kept between calls, and the first
 * failing check ends the work with its own message.
 */
#include "src/ep2350/trust.h"

#include "src/ep2350/discovery.h"

namespace kestrin::ep2350 {

std::expected<std::string, std::string> resolve_write_root(fs::Fs& fs,
                                                           volumes::VolumeSystem& system,
                                                           std::string_view path) {
  auto scan = scan_volumes(fs, system);
  const ScannedVolume* v = find_volume(scan, Path(std::string(path)));
  if (!v) return std::unexpected("'" + std::string(path) + "' is not a connected EP-2350 volume");
  if (!v->identity.write_eligible) {
    std::string blockers;
    // Joined in order, so two blockers "a" and "b" read "a; b".
    for (const auto& b : v->identity.blockers) {
      if (!blockers.empty()) blockers += "; ";
      blockers += b;
    }
    return std::unexpected(
        "'" + v->path +
        "' has not been confirmed as an EP-2350, so writing to it is blocked: " + blockers);
  }
  return std::string(path);
}

std::expected<ResolvedDevice, std::string> resolve_writable(fs::Fs& fs,
                                                            volumes::VolumeSystem& system,
                                                            std::string_view path) {
  auto root = resolve_write_root(fs, system, path);
  if (!root) return std::unexpected(root.error());
  // Read again: the disk may have gone, or another taken its place, since the scan.
  auto signals = usb_signals(system, Path(*root));
  // The generation is tested here too because it is dereferenced below.
  if (!signals.usb || !signals.usb->is_ep2350() || !signals.generation)
    return std::unexpected(std::string("The volume is not on an EP-2350's USB connection"));
  ResolvedDevice d;
  d.root = std::move(*root);
  d.usb = std::move(*signals.usb);
  d.generation = std::move(*signals.generation);
  d.volume_uuid = std::move(signals.volume_uuid);
  // Built from the fields of d, since those in signals have been moved from by now.
  d.pairing_id = pairing_id_for(d.usb, d.generation);
  return d;
}

}  // namespace kestrin::ep2350
