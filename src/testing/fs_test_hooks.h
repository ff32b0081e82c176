#pragma once

#include <memory>

#include "platform/core/fs/fault_fs.h"
#include "platform/core/permissions.h"
#include "platform/core/plugin.h"

namespace kestrin::testing {

// Commands that let end-to-end tests cut the power under the page's file writes (test hosts
// only; the fs plugin writes through `disk`):
//   fault_fs_record {}: from now on only what is flushed survives a power loss; the count of
//     mutating calls starts again from 0.
//   fault_fs_crash_at {n}: mutating call n (from 0) and every later one fail, as if the machine
//     stopped there.
//   fault_fs_lose_power {}: the disk goes back to what was flushed, and the faults are disarmed.
//     Answers {"mutations"}: the mutating calls seen since the record.
void add_fs_test_hooks(Plugin& plugin, std::shared_ptr<fs::FaultFs> disk);
void grant_fs_test_hooks(PermissionSet& permissions);

}  // namespace kestrin::testing
