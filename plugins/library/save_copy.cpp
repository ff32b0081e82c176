#include "plugins/library/save_copy.h"

#include "plugins/library/frame.h"

namespace kestrin::library_plugin {

namespace save_copy {

void sweep_at_launch(AppContext&) {}

}  // namespace save_copy

void add_save_copy_commands(std::vector<Command>&) {}

}  // namespace kestrin::library_plugin
