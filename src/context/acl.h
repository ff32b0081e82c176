#pragma once

// The permission table (plugin declarations, scopes and the main window's capability) and its
// resolution into the PermissionSet the dispatcher checks.

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/permissions.h"

namespace kestrin::app {

// A table that names an unknown plugin, permission, command or scope. Building the context fails
// with it, so a typo never ships as a silently missing grant.
class AclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The table compiled into the program (src/context/permissions.json).
const Json& permission_table();

// "list_assets" → "allow-list-assets".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// Resolves the capabilities of the table for each window label: every `allow-` and `default`
// permission grants its commands (with the scope its entry names), every `deny-` permission
// refuses its command for that window whatever else grants it. The `development` section is
// merged in only for development builds.
PermissionSet resolve_permissions(const Json& table, const std::vector<std::string>& windows,
                                  bool development);

// The plugin commands granted to `window` by the table, as "plugin|command" (for tests and
// documentation).
std::set<std::string> granted_commands(const Json& table, std::string_view window,
                                       bool development);

}  // namespace kestrin::app
