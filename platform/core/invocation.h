#pragma once

#include <optional>
#include <string>

#include "platform/core/json.h"
#include "platform/core/response.h"

namespace kestrin {

// One call over the bridge. Hosts only build these for the app's own page in the top frame of a
// Kestrin window; everything else is refused before it gets here.
struct Invocation {
  std::string command;          // "snake_case" or "plugin:<plugin>|<command>"
  Json args = Json::object();   // named arguments, camelCase keys
  std::optional<Bytes> body;    // raw request body, when the page sent bytes
  std::string window = "main";  // label of the calling window
};

}  // namespace kestrin
