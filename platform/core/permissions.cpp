/*
 * Decides whether a window may call a plugin command and which scope it gets. Grants are looked up
 * by the joined plugin and command, then the window label is matched against their patterns.
 * Without a matching grant the answer is nullopt, whatever the plugin's global scope holds.
 */
#include "platform/core/permissions.h"

#include <fmt/format.h>

namespace kestrin {

bool glob_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      // Falls back to the last star, which takes one more character: for *b against abb, b first
      // matches at index 1 but text remains, so the retry starts at index 2 and reaches the end.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

void PermissionSet::grant(const std::string& plugin, const std::string& command,
                          std::vector<std::string> window_patterns,
                          std::optional<Scope> command_scope) {
  grants_[fmt::format("{}|{}", plugin, command)].push_back(
      Grant{std::move(window_patterns), std::move(command_scope)});
}

void PermissionSet::set_global_scope(const std::string& plugin, Scope scope) {
  global_[plugin] = std::move(scope);
}

std::optional<Scope> PermissionSet::check(std::string_view window, std::string_view plugin,
                                          std::string_view command) const {
  auto it = grants_.find(fmt::format("{}|{}", plugin, command));
  if (it == grants_.end()) return std::nullopt;
  bool matched = false;
  Scope scope;
  for (const auto& g : it->second) {
    bool window_ok = false;
    for (const auto& pat : g.windows) window_ok = window_ok || glob_match(pat, window);
    if (!window_ok) continue;
    matched = true;
    // A matching grant without a scope still permits the command; it just adds no entries.
    if (g.scope) {
      scope.allow.insert(scope.allow.end(), g.scope->allow.begin(), g.scope->allow.end());
      scope.deny.insert(scope.deny.end(), g.scope->deny.begin(), g.scope->deny.end());
    }
  }
  if (!matched) return std::nullopt;
  if (auto gs = global_.find(plugin); gs != global_.end()) {
    scope.allow.insert(scope.allow.end(), gs->second.allow.begin(), gs->second.allow.end());
    scope.deny.insert(scope.deny.end(), gs->second.deny.begin(), gs->second.deny.end());
  }
  return scope;
}

}  // namespace kestrin
