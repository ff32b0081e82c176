#include "src/app_plugins.h"

namespace kestrin::app {

void register_plugins(Builder& builder) {
  // Each area adds its plugin here at its place in the start-up order.
  builder.commands(CommandTable{});
}

}  // namespace kestrin::app
