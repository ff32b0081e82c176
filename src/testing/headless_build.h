#pragma once

#include "platform/core/app.h"
#include "platform/core/permissions.h"

namespace kestrin::testing {

// The App the headless host runs: every plugin of the program in its start-up order (built
// with the device fakes), then the `kestrin-test` plugin with the MIDI test hooks, all granted
// to window `main` on top of `permissions` (the program's own table).
void register_headless_build(Builder& builder, PermissionSet permissions);

}  // namespace kestrin::testing
