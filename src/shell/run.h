#pragma once

#include <cstddef>
#include <functional>

#include "platform/core/app.h"
#include "src/context/context.h"

namespace kestrin::shell {

// The host's part of a launch: build the application from the builder, run the event loop
// (handing its run events to the plugins) and answer the exit status once the loop has ended and
// the windows are gone. A build error is thrown.
using HostLoop = std::function<int(Builder& builder, app::ApplicationContext& context)>;

// The whole life of the process: crash hook, log configuration, every plugin in start-up order,
// the generated context (on a thread with an 8 MiB stack), then the host's loop; afterwards a
// requested restart starts the program again with the same arguments. Never returns.
[[noreturn]] void run(int argc, char** argv, const HostLoop& host_loop);

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Builds the generated context on a thread of its own with an 8 MiB stack and joins it. When the
// builder throws, the crash is recorded, one line goes to standard error and the process exits
// with status 101.
app::ApplicationContext build_context_on_large_stack(
    const std::function<app::ApplicationContext()>& build);

}  // namespace kestrin::shell
