#pragma once

#include "platform/core/app_context.h"
#include "platform/core/plugin.h"

namespace kestrin::shell {

// The application's own initialisation, once, on the first ready event after window `main` was
// built: tray, tray state, application menu, window `main` shown and focused, and the
// `project-library` folder. No failure stops the launch: each is ignored or logged.
void run_setup_step(AppContext& ctx);

// Registered last: runs the set-up step on the first ready event, and at the exit event notes
// whether a restart was asked for.
Plugin setup_plugin();

// Whether the application asked, before its exit event, to be started again.
bool restart_requested_at_exit();

}  // namespace kestrin::shell
