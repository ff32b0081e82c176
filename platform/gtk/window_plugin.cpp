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
  // What the page asks when a second launch or the tray brings it forward. `show` is declared
  // but not granted to the main window; the page carries on when it is refused.
  auto query = [&host](std::string name, bool (GtkHost::*q)(const std::string&) const) {
    return Command::sync(std::move(name), [&host, q](CommandCall& call) {
      auto label = target(call);
      if (!host.has_window(label)) return Response::error("window not found");
      return Response::json((host.*q)(label));
    });
  };
  auto action = [&host](std::string name, bool (GtkHost::*a)(const std::string&)) {
    return Command::sync(std::move(name), [&host, a](CommandCall& call) {
      if (!(host.*a)(target(call))) return Response::error("window not found");
      return Response::null();
    });
  };
  p.commands.add(query("is_visible", &GtkHost::is_visible));
  p.commands.add(query("is_minimized", &GtkHost::is_minimized));
  p.commands.add(action("show", &GtkHost::show));
  p.commands.add(action("unminimize", &GtkHost::unminimize));
  p.commands.add(action("set_focus", &GtkHost::focus));
  p.commands.add(Command::sync("cancel_close", [&host](CommandCall& call) {
    auto label = target(call);
    if (!host.has_window(label)) return Response::error("window not found");
    return Response::json(host.cancel_close(label));
  }));
  return p;
}

}  // namespace kestrin::gtk
