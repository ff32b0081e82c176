#pragma once

#include <functional>
#include <string>

#include "platform/core/app_context.h"
#include "platform/core/command.h"

namespace kestrin {

struct RunEvent {
  enum class Kind {
    kReady,          // the event loop started (first ready event)
    kExitRequested,  // the last window closed or exit was asked for
    kExit,           // the loop is ending
    kWindowCloseRequested,
  };
  Kind kind;
  std::string window;
};

// A plugin is a name, a set-up hook run at build time in registration order, a run-event hook and
// a command table addressed as "plugin:<name>|<command>".
struct Plugin {
  std::string name;
  // Throwing fails the build of the application.
  std::function<void(AppContext&)> setup;
  std::function<void(AppContext&, const RunEvent&)> on_event;
  CommandTable commands;
};

}  // namespace kestrin
