#pragma once

// Save a Copy: copies of library content written outside the library, into a folder the user
// picks (the native folder picker) or into a fresh share folder handed to a host's share sheet.

#include "platform/core/app_context.h"

namespace kestrin::library_plugin::save_copy {

// On the first ready event: when a share sheet is registered, sweeps its share root once on a
// thread of its own. Does nothing otherwise.
void sweep_at_launch(AppContext& ctx);

}  // namespace kestrin::library_plugin::save_copy
