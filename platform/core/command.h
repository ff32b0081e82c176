#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app_context.h"
#include "platform/core/args.h"
#include "platform/core/invocation.h"
#include "platform/core/permissions.h"
#include "platform/core/response.h"

namespace kestrin {

// One running command: its arguments, raw body, scopes and the app context.
class CommandCall {
 public:
  CommandCall(AppContext& ctx, Invocation invocation, std::string name, Scope scope)
      : ctx_(ctx),
        invocation_(std::move(invocation)),
        args_(std::move(name), invocation_.args),
        scope_(std::move(scope)) {}

  AppContext& ctx() { return ctx_; }
  const Args& args() const { return args_; }
  const Invocation& invocation() const { return invocation_; }
  // The raw request body, or nullptr when the page sent JSON arguments.
  const Bytes* body() const { return invocation_.body ? &*invocation_.body : nullptr; }
  Bytes take_body() { return invocation_.body ? std::move(*invocation_.body) : Bytes{}; }
  const Scope& scope() const { return scope_; }
  const std::string& window() const { return invocation_.window; }

  // A path argument the command declared (`Command::with_paths`), as its check answered it: the
  // only form of it a command touches. Asking for a key that was not declared is a programming
  // error (std::logic_error); an optional key the page left out reads as an empty list.
  const std::filesystem::path& path(std::string_view key) const;
  const std::vector<std::filesystem::path>& paths(std::string_view key) const;
  // Set by the dispatcher once the checks passed.
  void set_checked_paths(std::string key, std::vector<std::filesystem::path> paths);

 private:
  AppContext& ctx_;
  Invocation invocation_;
  Args args_;
  Scope scope_;
  std::map<std::string, std::vector<std::filesystem::path>, std::less<>> checked_paths_;
};

// Checks one path the page names and answers the path to touch (links resolved where the rule
// resolves them), or why it is refused.
using PathCheck = std::function<std::expected<std::filesystem::path, std::string>(
    CommandCall&, const std::string& text)>;

// One argument that names a path: its key ("options.path" reaches into an object), how it is
// checked, and whether it is one path or a list of them. A check that touches the disk runs on
// the blocking pool before the command is queued; one that does not (a lexical rule) runs where
// the command runs, just before it, so the call keeps its place among the others.
struct PathArg {
  enum class Shape { kOne, kList };
  std::string key;
  PathCheck check;
  Shape shape = Shape::kOne;
  bool optional = false;
  bool touches_disk = true;
};

enum class CommandMode {
  kMain,      // runs on the main thread; blocks the event loop until it answers
  kAsync,     // runs on the task runtime's small pool: for work that never waits
  kBlocking,  // runs on the blocking pool: disk, the session bus, anything that may wait
};

struct Command {
  using Handler = std::function<Response(CommandCall&)>;
  // For commands that answer later (dialogs, long jobs): answer through the Responder.
  using DeferredHandler = std::function<void(CommandCall&, Responder)>;

  std::string name;
  CommandMode mode = CommandMode::kMain;
  Handler handler;
  DeferredHandler deferred;
  // The largest raw request body the command takes; 0: it takes JSON arguments only. Hosts
  // refuse a bigger body from its length, before reading it.
  std::size_t raw_body_limit = 0;
  // The arguments that name paths: the dispatcher checks each before the command runs and refuses
  // the call when one is refused, so no command ever sees a path its rule does not allow.
  std::vector<PathArg> path_args;

  Command with_raw_body(std::size_t limit) && {
    raw_body_limit = limit;
    return std::move(*this);
  }
  Command with_paths(std::vector<PathArg> args) && {
    path_args = std::move(args);
    return std::move(*this);
  }

  static Command sync(std::string name, Handler h) {
    return Command{std::move(name), CommandMode::kMain, std::move(h), nullptr, 0, {}};
  }
  static Command async(std::string name, Handler h) {
    return Command{std::move(name), CommandMode::kAsync, std::move(h), nullptr, 0, {}};
  }
  static Command blocking(std::string name, Handler h) {
    return Command{std::move(name), CommandMode::kBlocking, std::move(h), nullptr, 0, {}};
  }
  static Command later(std::string name, CommandMode mode, DeferredHandler h) {
    return Command{std::move(name), mode, nullptr, std::move(h), 0, {}};
  }
};

// Commands matched by exact, case-sensitive name.
class CommandTable {
 public:
  CommandTable() = default;
  CommandTable(std::initializer_list<Command> commands) {
    for (const auto& c : commands) add(c);
  }
  // A second command of the same name replaces nothing: it is a programming error.
  void add(Command command);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace kestrin
