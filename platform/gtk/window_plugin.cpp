#include "platform/gtk/window_plugin.h"

namespace kestrin::gtk {
namespace {

std::string target(CommandCall& call) {
  return call.args().optional<std::string>("label").value_or(call.window());
}

}  // namespace

Plugin window_plugin(GtkHost& host) {
  Plugin p;
  p.name = "window";
  p.commands.add(Command::sync("close", [&host](CommandCall& call) {
    if (!host.request_close(target(call))) return Response::error("window not found");
    return Response::null();
  }));
  p.commands.add(Command::sync("destroy", [&host](CommandCall& call) {
    auto label = target(call);
    if (!host.has_window(label)) return Response::error("window not found");
    // After this answer has gone out: a destroyed page could not receive it.
    call.ctx().main_thread().post([&host, label] { host.destroy_window(label); });
    return Response::null();
  }));
  p.commands.add(Command::sync("cancel_close", [&host](CommandCall& call) {
    auto label = target(call);
    if (!host.has_window(label)) return Response::error("window not found");
    return Response::json(host.cancel_close(label));
  }));
  return p;
}

}  // namespace kestrin::gtk
