#pragma once

#include "platform/core/app.h"

namespace kestrin::app {

// Registers every plugin and the application command table in the fixed start-up order. Both
// hosts call this, so the headless host runs exactly the desktop program's App.
void register_plugins(Builder& builder);

}  // namespace kestrin::app
