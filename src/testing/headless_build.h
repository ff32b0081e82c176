#pragma once

#include <memory>

#include "platform/core/app.h"
#include "platform/core/permissions.h"
#include "src/stems/env.h"

namespace kestrin::testing {

// The App the headless host runs: every plugin of the program in its start-up order (built
// with the device fakes), then the `kestrin-test` plugin with the MIDI test hooks, all granted
// to window `main` on top of `permissions` (the program's own table). `stems` replaces the
// system's stem set-up (null: the program's own).
void register_headless_build(Builder& builder, PermissionSet permissions,
                             std::shared_ptr<const stems::Env> stems = nullptr);

}  // namespace kestrin::testing
