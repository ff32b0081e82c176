#pragma once

// The two gates of write trust. Before anything is written to a mic, or a backup, run or eject
// is started for it, the path the page passed is established afresh as a connected, confirmed
// EP-2350: a volume that merely looks like one (any FAT stick can be named like the mic) is
// never written.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/fs/fs.h"
#include "platform/volumes/volume_system.h"
#include "src/ep2350/usb.h"

namespace kestrin::ep2350 {

struct ResolvedDevice {
  std::string root;  // exactly as the caller wrote it
  UsbIdentity usb;
  std::string generation;
  std::optional<std::string> volume_uuid;
  std::string pairing_id;
};

// A fresh scan must list the path with no blockers; answers the caller's path unchanged.
std::expected<std::string, std::string> resolve_write_root(fs::Fs& fs,
                                                           volumes::VolumeSystem& system,
                                                           std::string_view path);

// The first gate, then the USB facts read again: they must name the EP-2350.
std::expected<ResolvedDevice, std::string> resolve_writable(fs::Fs& fs,
                                                            volumes::VolumeSystem& system,
                                                            std::string_view path);

}  // namespace kestrin::ep2350
