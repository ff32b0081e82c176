// The commands for the journal, device instances, the recycle bin, app items and the older bin.

#include "plugins/library/frame.h"

namespace kestrin::library_plugin {

void add_bin_commands(std::vector<Command>&) {}

}  // namespace kestrin::library_plugin
