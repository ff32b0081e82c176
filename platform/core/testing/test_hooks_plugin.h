#pragma once

#include "platform/core/permissions.h"
#include "platform/core/plugin.h"

namespace kestrin::testing {

// Commands that let end-to-end tests exercise the bridge itself (test hosts only):
// echo, echo_bytes, emit, fail and throw are granted to `main`; `forbidden` never is.
Plugin test_hooks_plugin();
void grant_test_hooks(PermissionSet& permissions);

}  // namespace kestrin::testing
