/*
 * Builds the "app" plugin, whose commands report the app's identity and record which channel ids
 * listen to which event. Its setup step puts a ListenerState into the context, and the two
 * listener commands change that state under its mutex. Other code reads it through app_listeners,
 * which returns a copy that can be walked without the lock.
 */
#include "platform/services/app_plugin.h"

#include <charconv>
#include <memory>
#include <mutex>

#ifndef KESTRIN_SHELL_VERSION
#error "KESTRIN_SHELL_VERSION names the shell's version"
#endif

namespace kestrin::services {

namespace {

struct ListenerState {
  std::mutex mu;
  AppListeners listeners;
};

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The whole text must be a decimal number that fits 64 bits: "42" gives 42, while "", "-1" and
// "42a" give nothing.
std::optional<std::uint64_t> digits(std::string_view text) {
  std::uint64_t id = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// A channel named by its id or by the "__CHANNEL__:<id>" text the page's channels serialise to.
std::uint64_t channel_id(const Args& args, std::string_view key) {
  auto v = args.required<Json>(key);
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_string()) {
    // A view into v, so it is valid only while v lives. "__CHANNEL__:42" gives 42; a bare "42" has
    // no prefix and is refused.
    std::string_view text = v.get_ref<const std::string&>();
    if (text.starts_with(kChannelPrefix))
      if (auto id = digits(text.substr(kChannelPrefix.size()))) return *id;
  }
  // A non-negative number may also be stored as a signed integer; negative ones fall through to
  // the failure.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  args.fail(key, "expected a channel id");
}

}  // namespace

std::string shell_version() {
  return KESTRIN_SHELL_VERSION;
}

Plugin app_plugin(AppPluginOptions options) {
  Plugin p;
  p.name = "app";
  p.setup = [](AppContext& ctx) { ctx.manage(std::make_shared<ListenerState>()); };
  // Captures p by reference, so it is usable only while this function runs. The command holds its
  // own copy of field, as it outlives the call, and reads the identity afresh each time.
  auto text = [&](const char* name, std::function<std::string(const AppIdentity&)> field) {
    p.commands.add(Command::sync(
        name, [field](CommandCall& call) { return Response::json(field(call.ctx().identity())); }));
  };
  text("version", [](const AppIdentity& id) { return id.version; });
  text("name", [](const AppIdentity& id) { return id.product_name; });
  text("identifier", [](const AppIdentity& id) { return id.bundle_id; });
  text("shell_version", [](const AppIdentity&) { return shell_version(); });
  p.commands.add(Command::sync("bundle_type", [bundle = options.bundle_type](CommandCall&) {
    return Response::json(bundle ? Json(*bundle) : Json(nullptr));
  }));
  p.commands.add(Command::sync("supports_multiple_windows",
                               [](CommandCall&) { return Response::json(true); }));
  p.commands.add(Command::sync("register_listener", [](CommandCall& call) {
    auto event = call.args().required<std::string>("event");
    auto id = channel_id(call.args(), "handler");
    auto& state = call.ctx().state<ListenerState>();
    std::lock_guard lock(state.mu);
    // The first listener of an event creates its entry.
    state.listeners[event].insert(id);
    return Response::null();
  }));
  p.commands.add(Command::sync("remove_listener", [](CommandCall& call) {
    auto event = call.args().required<std::string>("event");
    // The id comes under "channelId" here but under "handler" when registering.
    auto id = channel_id(call.args(), "channelId");
    auto& state = call.ctx().state<ListenerState>();
    std::lock_guard lock(state.mu);
    // Removing a listener that is already gone changes nothing: the page may unlisten twice.
    if (auto it = state.listeners.find(event); it != state.listeners.end()) {
      it->second.erase(id);
      // Dropping the empty entry keeps events without listeners out of the copies app_listeners
      // returns.
      if (it->second.empty()) state.listeners.erase(it);
    }
    return Response::null();
  }));
  return p;
}

AppListeners app_listeners(AppContext& ctx) {
  auto state = ctx.try_state<ListenerState>();
  // Without the state that setup adds, there are simply no listeners.
  if (!state) return {};
  std::lock_guard lock(state->mu);
  return state->listeners;
}

}  // namespace kestrin::services
