/*
 * Builds the kestrin-test plugin, whose small commands each exercise one path of the command
 * bridge: JSON and raw bodies sent back, an event, an error answer, an exception and a call
 * without permission.
 */
#include "src/testing/test_hooks_plugin.h"

#include <stdexcept>

namespace kestrin::testing {

Plugin test_hooks_plugin() {
  Plugin p;
  p.name = "kestrin-test";
  p.commands.add(
      Command::async("echo", [](CommandCall& c) { return Response::json(c.args().all()); }));
  p.commands.add(Command::async("echo_bytes", [](CommandCall& c) {
    if (!c.body()) return Response::error("echo_bytes needs a raw body");
    return Response::bytes(c.take_body());
  }));
  p.commands.add(Command::sync("emit", [](CommandCall& c) {
    c.ctx().events().emit(c.args().required<std::string>("event"),
                          c.args().optional<Json>("payload").value_or(nullptr));
    return Response::null();
  }));
  p.commands.add(Command::sync(
      "fail", [](CommandCall& c) { return Response::error(c.args().required<Json>("error")); }));
  // The return type is spelled out because a body that only throws would be deduced as returning
  // void.
  p.commands.add(Command::sync(
      "throw", [](CommandCall&) -> Response { throw std::runtime_error("test command threw"); }));
  // Missing from the list in grant_test_hooks, so a call should meet the permission check and not
  // this answer.
  p.commands.add(Command::sync("forbidden", [](CommandCall&) { return Response::null(); }));
  return p;
}

void grant_test_hooks(PermissionSet& permissions) {
  for (const char* name : {"echo", "echo_bytes", "emit", "fail", "throw"})
    permissions.grant("kestrin-test", name);
}

}  // namespace kestrin::testing
