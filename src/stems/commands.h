#pragma once
// The stem engine's application commands (snake_case, always allowed) that this build serves:
// `stems_runtime`, `stems_model_status` and `stems_cancel`. Each failure is a plain text.

#include <memory>
#include <vector>

#include "platform/core/command.h"
#include "src/stems/env.h"

namespace kestrin::stems {

std::vector<Command> commands(std::shared_ptr<const Env> env);

}  // namespace kestrin::stems
