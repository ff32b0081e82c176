#pragma once

#include <string>
#include <vector>

#include "platform/core/app_context.h"
#include "platform/core/json.h"

namespace kestrin::shell {

// What a second launch hands to the running instance: its arguments (program path first) and
// its working folder.
struct SingleInstancePayload {
  std::vector<std::string> args;
  std::string cwd;
  Json to_json() const;
};

// The single-instance callback, in the running instance: emits `newInstance` to every listener.
// The interface brings its window forward and looks for deep links among the arguments.
void on_second_instance(AppContext& ctx, std::vector<std::string> args, std::string cwd);

}  // namespace kestrin::shell
