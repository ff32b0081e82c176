#pragma once

#include <memory>

#include "platform/core/permissions.h"
#include "platform/core/plugin.h"
#include "platform/volumes/testing/fake_volume_system.h"

namespace kestrin::testing {

// Commands that let end-to-end tests plug a mic into the fake volume layer (test hosts only).
// The mount root is `ep2350-media` in the home folder.
//   ep2350_add_mic {name, disk, serial?, files? {path: text}, silentWavs? {path: frames},
//     measureFree?, sizeBytes?}: a folder standing in for a confirmed mic (FAT, `sizeBytes` or
//     1 MiB, on the EP-2350's USB connection) holding `files` (by default a config.json and
//     1_.wav) and, for each of `silentWavs`, a mono 16-bit 48 kHz WAV of that many frames of
//     silence, its free space following its files when `measureFree`; answers {"path"}.
//   ep2350_queue_eject {kind: "ejected" | "refused" | "not-started", detail}: the next answer of
//     the fake ejector.
void add_ep2350_test_hooks(Plugin& plugin,
                           std::shared_ptr<volumes::testing::FakeVolumeSystem> system,
                           std::shared_ptr<volumes::testing::FakeEjector> ejector);
void grant_ep2350_test_hooks(PermissionSet& permissions);

}  // namespace kestrin::testing
