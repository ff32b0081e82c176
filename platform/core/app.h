#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app_context.h"
#include "platform/core/command.h"
#include "platform/core/permissions.h"
#include "platform/core/plugin.h"

namespace kestrin {

// A built application: its context, plugins, the application command table, and the dispatcher
// through which every bridge call passes.
class App {
 public:
  AppContext& context() { return *ctx_; }
  const std::vector<Plugin>& plugins() const { return plugins_; }
  const PermissionSet& permissions() const { return permissions_; }

  // Dispatches one call. Never throws: every failure, including an exception escaping a command,
  // is answered as an error value. Arguments nested deeper than the bridge allows and raw bodies
  // larger than the command takes are refused before it runs (bridge_body.h).
  void invoke(Invocation invocation, Responder responder);

  // Every command the bridge reaches: the application's, then "plugin:<plugin>|<command>".
  std::vector<std::string> command_names() const;
  // The largest raw body `command` (as the page names it) takes; 0 for JSON-only or unknown.
  std::size_t raw_body_limit(std::string_view command) const;

  // Hand host events to every plugin's hook, in registration order.
  void run_event(const RunEvent& event);
  void page_load(const PageLoad& event);
  void web_content_terminated(const std::string& window);
  // Every plugin's init-script keys, in registration order.
  std::vector<std::string> init_scripts() const;

 private:
  friend class Builder;
  App() = default;
  void run(const Command& command, std::shared_ptr<CommandCall> call, Responder responder);
  // The refusal of the first declared path argument (of those whose check touches the disk, or
  // of the others) that fails its check, or nothing.
  static std::optional<std::string> check_paths(const Command& command, CommandCall& call,
                                                bool touching_disk);
  // The command a page's name leads to, or the refusal text ("Command x not found", …).
  struct Found {
    const Command* command = nullptr;
    std::string plugin;  // empty for an application command
    std::string name;
  };
  std::expected<Found, std::string> find(std::string_view full) const;

  std::unique_ptr<AppContext> ctx_;
  std::vector<Plugin> plugins_;
  CommandTable app_commands_;
  PermissionSet permissions_;
};

class Builder {
 public:
  Builder(AppIdentity identity, AppFolders folders)
      : identity_(std::move(identity)), folders_(std::move(folders)) {}

  Builder& plugin(Plugin plugin);
  // The application's own command table (snake_case names, always allowed).
  Builder& commands(CommandTable table);
  Builder& permissions(PermissionSet permissions);

  // Runs every plugin's set-up hook in registration order; a throwing hook fails the build.
  std::unique_ptr<App> build(MainThread& main_thread, TaskRuntime& runtime, Host& host);

 private:
  AppIdentity identity_;
  AppFolders folders_;
  std::vector<Plugin> plugins_;
  CommandTable app_commands_;
  PermissionSet permissions_;
};

}  // namespace kestrin
