#pragma once

#include "src/app_plugins.h"

namespace kestrin::app::testing {

// The desktop facilities of a test host: nothing opens a browser, shows a notification or
// touches the user's keyring.
PlatformBackends fake_platform_backends();

}  // namespace kestrin::app::testing
