#pragma once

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

// Ends the event loop through the context's exit handler; a restart first asks the context for
// one (`AppContext::request_restart`), so the shell's exit handling starts the program again.
std::shared_ptr<ProcessControl> make_context_process_control(AppContext& ctx);

}  // namespace kestrin::recovery
