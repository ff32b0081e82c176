/*
 * Assembles an application from its plugins, commands and grants, then carries each bridge call
 * from its name to an answer. A call passes through name lookup, the permission check for plugin
 * commands, the body and depth limits and the path checks, and a refusal at any of these stages is
 * answered and ends it. Path checks that touch the disk run first on a blocking thread, the others
 * just before the handler, and both leave their results in the shared CommandCall. Queued work
 * holds pointers into the App, so the App must outlive it.
 */
#include "platform/core/app.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/core/bridge_body.h"
#include "platform/core/log.h"
#include "platform/core/strict_json.h"

namespace kestrin {

// Names must be unique because a page addresses a plugin by name. The check comes before the move,
// so a refused duplicate leaves the earlier registrations as they were.
Builder& Builder::plugin(Plugin plugin) {
  for (const auto& p : plugins_) {
    if (p.name == plugin.name) throw std::logic_error("plugin registered twice: " + plugin.name);
  }
  plugins_.push_back(std::move(plugin));
  return *this;
}

// Replaces the whole table: a second call drops the commands of the first.
Builder& Builder::commands(CommandTable table) {
  app_commands_ = std::move(table);
  return *this;
}

Builder& Builder::permissions(PermissionSet permissions) {
  permissions_ = std::move(permissions);
  return *this;
}

// Moves the builder's plugins, commands and permissions into the App, so a builder serves for one
// build. The context keeps references to the three services passed in, which must therefore
// outlive the App.
std::unique_ptr<App> Builder::build(MainThread& main_thread, TaskRuntime& runtime, Host& host) {
  std::unique_ptr<App> app(new App());
  app->ctx_ = std::make_unique<AppContext>(identity_, folders_, main_thread, runtime, host);
  app->plugins_ = std::move(plugins_);
  app->app_commands_ = std::move(app_commands_);
  app->permissions_ = std::move(permissions_);
  // The context stores a plain pointer to this member, which stays valid because the App lives on
  // the heap. It is set before the hooks run, so a set-up hook already sees the real grants.
  app->ctx_->set_permissions(&app->permissions_);
  for (auto& p : app->plugins_) {
    if (p.setup) p.setup(*app->ctx_);
  }
  return app;
}

// "plugin:files|open" leads to command "open" of plugin "files", and a name without the prefix is
// looked up in the application's table. The returned command points into tables the App owns, so
// those must not change while calls are running.
std::expected<App::Found, std::string> App::find(std::string_view full) const {
  constexpr std::string_view kPluginPrefix = "plugin:";
  Found found;
  if (!full.starts_with(kPluginPrefix)) {
    found.name = std::string(full);
    found.command = app_commands_.find(full);
    if (!found.command) return std::unexpected(fmt::format("Command {} not found", full));
    return found;
  }
  auto rest = full.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos)
    return std::unexpected(fmt::format("Command {} not found", full));
  // The split is at the first bar, so any later bar stays in the command name.
  auto plugin_name = rest.substr(0, bar);
  found.name = std::string(rest.substr(bar + 1));
  const Plugin* plugin = nullptr;
  for (const auto& p : plugins_) {
    if (p.name == plugin_name) plugin = &p;
  }
  if (!plugin) return std::unexpected(fmt::format("plugin {} not found", plugin_name));
  found.command = plugin->commands.find(found.name);
  if (!found.command) return std::unexpected(fmt::format("Command {} not found", found.name));
  // A filled plugin name is what makes invoke ask for a grant; application commands leave it
  // empty.
  found.plugin = std::string(plugin_name);
  return found;
}

void App::invoke(Invocation invocation, Responder responder) {
  auto found = find(invocation.command);
  if (!found) {
    responder.respond(Response::error(found.error()));
    return;
  }
  Scope scope;
  if (!found->plugin.empty()) {
    auto granted = permissions_.check(invocation.window, found->plugin, found->name);
    if (!granted) {
      responder.respond(Response::error(fmt::format("Command {} not allowed by ACL", found->name)));
      return;
    }
    scope = std::move(*granted);
  }
  // Hosts refuse these before a body is read or parsed; a call made in-process is held to the
  // same limits, since a copy of a value nested this deep overflows a worker's stack.
  const std::size_t limit = found->command->raw_body_limit;
  // A body of exactly the limit passes. With a limit of 0 an empty body still passes and a single
  // byte is refused.
  if (invocation.body && invocation.body->size() > limit) {
    responder.respond(Response::error(body_too_large_message(limit)));
    return;
  }
  if (json_depth(invocation.args) > kMaxArgsDepth) {
    responder.respond(Response::error(nested_too_deep_message()));
    return;
  }
  // Shared ownership keeps the call alive after invoke returns, through the disk checks and the
  // command's own task. The invocation is moved here, so it must not be read below.
  auto call =
      std::make_shared<CommandCall>(*ctx_, std::move(invocation), found->name, std::move(scope));
  const Command* command = found->command;
  const auto& paths = command->path_args;
  // A command with no path arguments, or none that touch the disk, goes straight to run without
  // the extra hop.
  if (std::none_of(paths.begin(), paths.end(), [](const PathArg& a) { return a.touches_disk; })) {
    run(*command, std::move(call), std::move(responder));
    return;
  }
  // Resolving a path touches the disk: never on the main thread or an async worker.
  ctx_->runtime().spawn_blocking([this, command, call = std::move(call), responder] {
    try {
      if (auto refused = check_paths(*command, *call, true)) {
        responder.respond(Response::error(std::move(*refused)));
        return;
      }
    } catch (const std::exception& e) {
      responder.respond(Response::error(e.what()));
      return;
    }
    // This is still the blocking thread; run then moves the command to the thread its mode asks
    // for.
    run(*command, call, responder);
  });
}

std::optional<std::string> App::check_paths(const Command& command, CommandCall& call,
                                            bool touching_disk) {
  const Args& args = call.args();
  for (const PathArg& arg : command.path_args) {
    if (arg.touches_disk != touching_disk) continue;
    const auto refuse = [&](const std::string& reason) {
      return fmt::format("invalid args `{}` for command `{}`: {}", arg.key, args.command(), reason);
    };
    // "options.path": each dot steps into an object.
    const Json* value = &args.all();
    // For "options.path" the first pass takes "options" up to the dot at 7, and the second starts
    // at 8, finds no dot and takes "path". A missing key or a step into something that is not an
    // object makes value null, which ends the walk and counts as missing.
    for (std::size_t start = 0; value;) {
      const auto dot = arg.key.find('.', start);
      const std::string part = arg.key.substr(start, dot - start);
      value = value->is_object() && value->contains(part) ? &(*value)[part] : nullptr;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    std::vector<const Json*> texts;
    if (!value || value->is_null()) {
      if (arg.optional) {
        // An empty list is recorded so that the omitted argument also has its entry in the call.
        call.set_checked_paths(arg.key, {});
        continue;
      }
      return refuse(fmt::format("command {} missing required key {}", args.command(), arg.key));
    }
    if (arg.shape == PathArg::Shape::kList) {
      if (!value->is_array()) return refuse(json_read::invalid_type(*value, "a sequence"));
      for (const Json& item : *value) texts.push_back(&item);
    } else {
      texts.push_back(value);
    }
    // The shape of the whole argument first, as the argument readers report it.
    for (const Json* text : texts)
      if (!text->is_string()) return refuse(json_read::invalid_type(*text, "a string"));
    std::vector<std::filesystem::path> checked;
    for (const Json* text : texts) {
      const std::string& given = text->get_ref<const std::string&>();
      // The system would read the name only up to the NUL and open another file.
      if (given.find('\0') != std::string::npos) return refuse("the path holds a NUL character");
      auto path = arg.check(call, given);
      if (!path) return refuse(path.error());
      checked.push_back(std::move(*path));
    }
    // Reached only after every item has passed, so a list with one bad path records nothing.
    call.set_checked_paths(arg.key, std::move(checked));
  }
  return std::nullopt;
}

std::vector<std::string> App::command_names() const {
  std::vector<std::string> out = app_commands_.names();
  for (const auto& p : plugins_)
    for (const auto& c : p.commands.names()) out.push_back("plugin:" + p.name + "|" + c);
  return out;
}

std::size_t App::raw_body_limit(std::string_view command) const {
  auto found = find(command);
  return found ? found->command->raw_body_limit : 0;
}

void App::run(const Command& command, std::shared_ptr<CommandCall> call, Responder responder) {
  // The command is captured by reference because it lives in the App's tables; the call and the
  // responder are copied, since the body may run after this method has returned.
  auto body = [&command, call, responder]() {
    try {
      if (auto refused = check_paths(command, *call, false)) {
        responder.respond(Response::error(std::move(*refused)));
        return;
      }
      if (command.deferred) {
        // A deferred command takes over the responder and may answer later. An exception that it
        // throws before returning is still answered by the handlers below.
        command.deferred(*call, responder);
      } else {
        responder.respond(command.handler(*call));
      }
    } catch (const ArgError& e) {
      // ArgError derives from std::runtime_error, so it has to be caught before std::exception, or
      // bad arguments would also be logged as command failures.
      responder.respond(Response::error(e.what()));
    } catch (const std::exception& e) {
      log::error("kestrin::bridge", "command {} failed: {}", call->invocation().command, e.what());
      responder.respond(Response::error(e.what()));
    } catch (...) {
      responder.respond(Response::error("the command failed with an unknown error"));
    }
  };
  if (command.mode == CommandMode::kAsync) {
    ctx_->runtime().spawn(std::move(body));
  } else if (command.mode == CommandMode::kBlocking) {
    ctx_->runtime().spawn_blocking(std::move(body));
  } else if (ctx_->main_thread().is_current()) {
    // Runs inline, so on the main thread the answer may be sent before invoke returns.
    body();
  } else {
    ctx_->main_thread().post(std::move(body));
  }
}

void App::run_event(const RunEvent& event) {
  // The flag is raised before the hooks, so a plugin handling the exit event, and any work that
  // polls the flag, already sees the program stopping.
  if (event.kind == RunEvent::Kind::kExit) ctx_->set_stopping();
  for (auto& p : plugins_) {
    if (p.on_event) p.on_event(*ctx_, event);
  }
}

void App::page_load(const PageLoad& event) {
  for (auto& p : plugins_) {
    if (p.on_page_load) p.on_page_load(*ctx_, event);
  }
}

void App::web_content_terminated(const std::string& window) {
  for (auto& p : plugins_) {
    if (p.on_web_content_terminated) p.on_web_content_terminated(*ctx_, window);
  }
}

std::vector<std::string> App::init_scripts() const {
  std::vector<std::string> out;
  for (const auto& p : plugins_)
    out.insert(out.end(), p.init_scripts.begin(), p.init_scripts.end());
  return out;
}

}  // namespace kestrin
