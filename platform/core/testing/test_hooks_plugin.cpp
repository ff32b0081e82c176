/*
 * Builds a plugin whose commands echo data, emit events, fail in chosen ways and steer the dialogs
 * of a FakeHost. `queue_dialog_answers` fills the queues the host's dialogs pop from, and
 * `dialog_requests` reads back what was asked. Building the plugin grants nothing:
 * `grant_test_hooks` does that separately, by name.
 */
#include "platform/core/testing/test_hooks_plugin.h"

#include <stdexcept>

#include "platform/core/testing/fake_host.h"

namespace kestrin::testing {

Plugin test_hooks_plugin() {
  Plugin p;
  // Must match the plugin name in `grant_test_hooks`, or the grants miss these commands.
  p.name = "kestrin-test";
  p.commands.add(
      Command::async("echo", [](CommandCall& c) { return Response::json(c.args().all()); }));
  p.commands.add(Command::async("echo_bytes", [](CommandCall& c) {
                   if (!c.body()) return Response::error("echo_bytes needs a raw body");
                   return Response::bytes(c.take_body());
                 }).with_raw_body(std::size_t(64) << 20));
  // A missing payload is emitted as JSON null.
  p.commands.add(Command::sync("emit", [](CommandCall& c) {
    c.ctx().events().emit(c.args().required<std::string>("event"),
                          c.args().optional<Json>("payload").value_or(nullptr));
    return Response::null();
  }));
  p.commands.add(Command::sync(
      "fail", [](CommandCall& c) { return Response::error(c.args().required<Json>("error")); }));
  // The return type is spelled out because a body that only throws would deduce void.
  p.commands.add(Command::sync(
      "throw", [](CommandCall&) -> Response { throw std::runtime_error("test command threw"); }));
  p.commands.add(Command::sync("forbidden", [](CommandCall&) { return Response::null(); }));
  // Native dialogs of a test host answer from a script: `pick` (each a list of paths, or null
  // for a cancelled picker) and `message` (each true or false).
  p.commands.add(Command::sync("queue_dialog_answers", [](CommandCall& c) {
    auto* host = dynamic_cast<FakeHost*>(&c.ctx().host());
    if (!host) return Response::error("this host shows real dialogs");
    auto picks = c.args().optional<std::vector<std::optional<std::vector<std::string>>>>("pick");
    auto messages = c.args().optional<std::vector<bool>>("message");
    // Taken after the arguments are read, so a malformed argument throws before either queue
    // changes. New answers go behind those still waiting.
    std::lock_guard lock(host->mu);
    for (const auto& pick : picks.value_or(decltype(picks)::value_type{})) {
      if (!pick) {
        host->pick_answers.push_back(std::nullopt);
        continue;
      }
      std::vector<std::filesystem::path> paths(pick->begin(), pick->end());
      host->pick_answers.push_back(std::move(paths));
    }
    for (bool m : messages.value_or(std::vector<bool>{})) host->message_answers.push_back(m);
    return Response::null();
  }));
  // The file dialogs asked for so far: {title, defaultPath}.
  p.commands.add(Command::sync("dialog_requests", [](CommandCall& c) {
    auto* host = dynamic_cast<FakeHost*>(&c.ctx().host());
    if (!host) return Response::error("this host shows real dialogs");
    // The record is read without being cleared, so a later call lists the earlier requests again.
    std::lock_guard lock(host->mu);
    Json out = Json::array();
    for (const auto& d : host->picks)
      out.push_back(
          Json{{"title", d.title},
               {"defaultPath", d.default_path ? Json(d.default_path->string()) : Json()}});
    return Response::json(std::move(out));
  }));
  return p;
}

// A new command needs its name here too. `forbidden` is left out so that tests have a registered
// command without a grant.
void grant_test_hooks(PermissionSet& permissions) {
  for (const char* name :
       {"echo", "echo_bytes", "emit", "fail", "throw", "queue_dialog_answers", "dialog_requests"})
    permissions.grant("kestrin-test", name);
}

}  // namespace kestrin::testing
