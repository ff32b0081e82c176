#pragma once

#include <functional>
#include <string>
#include <vector>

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

struct PageLoad {
  enum class Phase { kStarted, kFinished };
  Phase phase;
  std::string window;
  std::string url;
};

// A plugin is a name, a set-up hook run at build time in registration order, a run-event hook and
// a command table addressed as "plugin:<name>|<command>".
struct Plugin {
  std::string name;
  // Throwing fails the build of the application.
  std::function<void(AppContext&)> setup;
  std::function<void(AppContext&, const RunEvent&)> on_event;
  // Webview hooks: a page of a window starts or finishes loading; its content process died.
  std::function<void(AppContext&, const PageLoad&)> on_page_load;
  std::function<void(AppContext&, const std::string& window)> on_web_content_terminated;
  // Keys of embedded scripts the hosts run at document start in the app's own top frame only.
  std::vector<std::string> init_scripts;
  CommandTable commands;
};

}  // namespace kestrin
