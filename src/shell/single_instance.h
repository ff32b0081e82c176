#pragma once

#include "platform/core/app_context.h"
#include "platform/services/single_instance.h"

namespace kestrin::shell {

// The single-instance callback, in the running instance: emits `newInstance` with the second
// launch's arguments (program path first) and working folder to every listener, after keeping
// the sound files among them for the page (`OpenedFiles`). The interface brings its window
// forward, looks for deep links among the arguments and takes the files into the Sample Editor.
void on_second_instance(AppContext& ctx, const services::SingleInstancePayload& payload);

}  // namespace kestrin::shell
