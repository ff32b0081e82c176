/*
 * Gives a test three commands over one shared FaultFs. The usual order is to record, optionally
 * set a crash point, let the page write, and then lose the power.
 */
#include "src/testing/fs_test_hooks.h"

namespace kestrin::testing {

namespace {

// The grant loops over this list, so a new command has to be added here as well as registered.
constexpr const char* kCommands[] = {"fault_fs_record", "fault_fs_crash_at", "fault_fs_lose_power"};

}  // namespace

void add_fs_test_hooks(Plugin& plugin, std::shared_ptr<fs::FaultFs> disk) {
  plugin.commands.add(Command::sync("fault_fs_record", [disk](CommandCall&) {
    disk->disarm();
    disk->reset_count();
    disk->record_for_power_loss();
    return Response::null();
  }));
  plugin.commands.add(Command::sync("fault_fs_crash_at", [disk](CommandCall& c) {
    disk->crash_at(c.args().required<std::uint64_t>("n"));
    return Response::null();
  }));
  // Blocking file work: off the main thread.
  plugin.commands.add(Command::async("fault_fs_lose_power", [disk](CommandCall&) {
    // Read before the rollback, so the answer counts just the calls made since the record.
    const auto mutations = disk->mutations();
    disk->lose_power();
    disk->disarm();
    return Response::json(Json{{"mutations", mutations}});
  }));
}

void grant_fs_test_hooks(PermissionSet& permissions) {
  for (const char* name : kCommands) permissions.grant("kestrin-test", name);
}

}  // namespace kestrin::testing
