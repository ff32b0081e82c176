#pragma once

#include "platform/core/app_context.h"
#include "platform/services/single_instance.h"

namespace kestrin::shell {

// The single-instance callback, in the running instance: emits `newInstance` with the second
// launch's arguments (program path first) and working folder to every listener. The interface
// brings its window forward and looks for deep links among the arguments.
void on_second_instance(AppContext& ctx, const services::SingleInstancePayload& payload);

}  // namespace kestrin::shell
