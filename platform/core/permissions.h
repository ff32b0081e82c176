#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"

namespace kestrin {

// What a granted plugin command may touch: the union of the scopes of its matching grants and its
// plugin's global scope. Entries are plugin-defined (URL or path patterns); the plugin checks its
// own arguments against them.
struct Scope {
  std::vector<Json> allow;
  std::vector<Json> deny;
  bool empty() const { return allow.empty() && deny.empty(); }
};

// The resolved grants of every window, fixed when the program is built.
class PermissionSet {
 public:
  // Grants `plugin|command` to windows whose label matches one of the glob patterns.
  void grant(const std::string& plugin, const std::string& command,
             std::vector<std::string> window_patterns = {"main"},
             std::optional<Scope> command_scope = std::nullopt);
  void set_global_scope(const std::string& plugin, Scope scope);

  // The scope the command receives, or nullopt when no grant matches the window.
  std::optional<Scope> check(std::string_view window, std::string_view plugin,
                             std::string_view command) const;

  bool granted(std::string_view window, std::string_view plugin, std::string_view command) const {
    return check(window, plugin, command).has_value();
  }

 private:
  struct Grant {
    std::vector<std::string> windows;
    std::optional<Scope> scope;
  };
  std::map<std::string, std::vector<Grant>, std::less<>> grants_;  // "plugin|command"
  std::map<std::string, Scope, std::less<>> global_;
};

// Glob over window labels: '*' any run, '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace kestrin
