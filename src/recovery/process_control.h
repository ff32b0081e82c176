#pragma once

#include <atomic>
#include <memory>

#include "platform/core/app_context.h"

namespace kestrin::recovery {

// Ending the program from a recovery dialog: start it again, or quit.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Ends the process and starts it again with the same arguments.
  virtual void restart() = 0;
  virtual void exit(int code) = 0;
};

// Set when a restart was asked for; the shell reads it at exit and starts the program again.
struct RestartRequest {
  std::atomic<bool> requested{false};
};

// Ends the event loop through the context's exit handler; a restart first registers and sets
// `RestartRequest` so the shell's exit handling can start the program again.
std::shared_ptr<ProcessControl> make_context_process_control(AppContext& ctx);

}  // namespace kestrin::recovery
