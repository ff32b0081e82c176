/*
 * Returns a plugin with only its name filled in.
 */
#include "src/shell/stems_plugin.h"

namespace kestrin::shell {

Plugin stems_placeholder_plugin() {
  Plugin p;
  p.name = "ks-stems";
  return p;
}

}  // namespace kestrin::shell
