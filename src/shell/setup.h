#pragma once

#include "platform/core/app_context.h"
#include "platform/core/plugin.h"
#include "src/stems/env.h"

namespace kestrin::shell {

// The application's own initialisation, once, on the first ready event after window `main` was
// built: tray, tray state, application menu, window `main` shown and focused, the stem engine,
// and the `project-library` folder. No failure stops the launch: each is ignored or logged.
void run_setup_step(AppContext& ctx, const stems::Env& stems_env);

// Registered last: runs the set-up step on the first ready event; at the exit event kills the
// stem engine's external programs and notes whether a restart was asked for.
Plugin setup_plugin(std::shared_ptr<const stems::Env> stems_env = stems::system_env());

// Whether the application asked, before its exit event, to be started again.
bool restart_requested_at_exit();

}  // namespace kestrin::shell
