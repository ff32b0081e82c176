#pragma once

#include "platform/core/plugin.h"

namespace kestrin::shell {

// `ks-stems`: the phone and tablet stems plugin; on the desktop it has no commands and its
// set-up does nothing (the stem commands are application commands here).
Plugin stems_placeholder_plugin();

}  // namespace kestrin::shell
