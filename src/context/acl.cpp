/*
 * Turns a JSON permission table into the grants of each window. The table is first copied with its
 * development section merged in or dropped; then the capabilities whose window patterns match are
 * expanded, entry by entry, into two collections, allows and denies. The denies are subtracted
 * only after a whole window has been collected, so a deny wins wherever it stands in the table.
 * Names that do not resolve throw AclError on the way, and no partial set is returned.
 */
#include "src/context/acl.h"

#include <map>
#include <optional>

#include <fmt/format.h>

namespace kestrin::app {

// A const at namespace scope has internal linkage by default; extern lets this name refer to a
// definition outside this source file.
extern const std::string_view kPermissionTableText;

namespace {

std::string kebab(std::string_view snake) {
  std::string out(snake);
  for (auto& c : out)
    if (c == '_') c = '-';
  return out;
}

struct Entry {
  std::string plugin;
  std::string command;
  std::optional<std::string> scope;
};

// Holds the result for one window. A command keeps a list of entries because several permissions
// may grant it with different scopes, while a deny has no scope and removes the command whole.
struct Resolved {
  std::map<std::string, std::vector<Entry>> allows;  // "plugin|command"
  std::set<std::string> denies;
};

const Json& member(const Json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) throw AclError(fmt::format("{}: missing `{}`", where, key));
  return *it;
}

std::vector<std::string> plugin_commands(const Json& table, const std::string& plugin) {
  const Json& plugins = member(table, "plugins", "permission table");
  auto it = plugins.find(plugin);
  if (it == plugins.end()) throw AclError(fmt::format("unknown plugin `{}`", plugin));
  return member(*it, "commands", plugin).get<std::vector<std::string>>();
}

// One permission of one plugin ("allow-x", "deny-x", "default") into allows or denies.
void apply(const Json& table, const std::string& plugin, const std::string& name,
           const std::optional<std::string>& scope, Resolved& out, int depth = 0) {
  // Stops a default set that lists "default" again: such a set is entered at depth 0, 1 and 2 and
  // throws at 3. A normal set needs only depth 0 for itself and 1 for its members.
  if (depth > 2) throw AclError(fmt::format("`{}:{}` refers to itself", plugin, name));
  auto commands = plugin_commands(table, plugin);
  if (name == "default") {
    // Indexing a const Json by an absent key is undefined; plugin_commands has already thrown for
    // an unknown plugin, so it must stay ahead of this line.
    const Json& decl = table["plugins"][plugin];
    auto it = decl.find("default");
    if (it == decl.end())
      throw AclError(fmt::format("plugin `{}` has no default permission set", plugin));
    if (it->is_string() && it->get<std::string>() == "all") {
      for (const auto& c : commands)
        apply(table, plugin, allow_permission(c), scope, out, depth + 1);
      return;
    }
    for (const auto& p : *it) {
      std::string text = p.get<std::string>();
      // Defaults may name their permissions with or without the plugin prefix.
      if (text.starts_with(plugin + ":")) text = text.substr(plugin.size() + 1);
      apply(table, plugin, text, scope, out, depth + 1);
    }
    return;
  }
  // Permission names are built from the declared commands and compared, not parsed back, because
  // kebab loses information: "a_b" and "a-b" both become "a-b".
  for (const auto& c : commands) {
    if (name == allow_permission(c)) {
      out.allows[plugin + "|" + c].push_back(Entry{plugin, c, scope});
      return;
    }
    if (name == deny_permission(c)) {
      out.denies.insert(plugin + "|" + c);
      return;
    }
  }
  throw AclError(fmt::format("unknown permission `{}:{}`", plugin, name));
}

// Accepts a bare string such as "fs:allow-remove" or an object with an identifier and an optional
// scope. A scope given with a default set is handed to each command the set expands to.
void apply_entry(const Json& table, const Json& entry, Resolved& out) {
  std::string identifier;
  std::optional<std::string> scope;
  if (entry.is_string()) {
    identifier = entry.get<std::string>();
  } else {
    identifier = member(entry, "identifier", "permission entry").get<std::string>();
    if (auto s = entry.find("scope"); s != entry.end()) scope = s->get<std::string>();
  }
  auto colon = identifier.find(':');
  if (colon == std::string::npos)
    throw AclError(fmt::format("permission `{}` names no plugin", identifier));
  if (scope && !table["scopes"].contains(*scope))
    throw AclError(fmt::format("unknown scope `{}`", *scope));
  apply(table, identifier.substr(0, colon), identifier.substr(colon + 1), scope, out);
}

Scope to_scope(const Json& s) {
  Scope out;
  if (auto a = s.find("allow"); a != s.end())
    for (const auto& e : *a) out.allow.push_back(e);
  if (auto d = s.find("deny"); d != s.end())
    for (const auto& e : *d) out.deny.push_back(e);
  return out;
}

// The table with the development section merged in, or without it.
Json effective_table(const Json& table, bool development) {
  // The merge works on a copy, so the table shared through permission_table stays as parsed. The
  // section is erased from the copy and read from the original.
  Json t = table;
  t.erase("development");
  if (!development || !table.contains("development")) return t;
  const Json& dev = table["development"];
  if (auto s = dev.find("scopes"); s != dev.end()) {
    for (auto it = s->begin(); it != s->end(); ++it) {
      // Indexing creates a scope the base table lacks, and push_back turns a missing list into an
      // array, so the section can add whole scopes as well as extend existing ones.
      Json& target = t["scopes"][it.key()];
      for (const char* key : {"allow", "deny"}) {
        if (!it->contains(key)) continue;
        for (const auto& e : (*it)[key]) target[key].push_back(e);
      }
    }
  }
  if (auto p = dev.find("permissions"); p != dev.end()) {
    for (auto& cap : t["capabilities"])
      for (const auto& e : *p) cap["permissions"].push_back(e);
  }
  return t;
}

Resolved resolve_window(const Json& t, std::string_view window) {
  Resolved r;
  for (const auto& cap : member(t, "capabilities", "permission table")) {
    bool matches = false;
    for (const auto& pat : member(cap, "windows", "capability"))
      matches = matches || glob_match(pat.get<std::string>(), window);
    if (!matches) continue;
    for (const auto& entry : member(cap, "permissions", "capability")) apply_entry(t, entry, r);
  }
  return r;
}

}  // namespace

const Json& permission_table() {
  // Parsed on the first call and kept for the life of the program, so callers may hold the
  // reference.
  static const Json table = Json::parse(kPermissionTableText);
  return table;
}

std::string allow_permission(std::string_view command) {
  return "allow-" + kebab(command);
}
std::string deny_permission(std::string_view command) {
  return "deny-" + kebab(command);
}

PermissionSet resolve_permissions(const Json& table, const std::vector<std::string>& windows,
                                  bool development) {
  const Json t = effective_table(table, development);
  PermissionSet set;
  // Windows are resolved separately, so a deny that applies to one label leaves the same command
  // granted to another.
  for (const auto& window : windows) {
    Resolved r = resolve_window(t, window);
    for (const auto& [key, entries] : r.allows) {
      if (r.denies.contains(key)) continue;
      for (const auto& e : entries) {
        std::optional<Scope> scope;
        if (e.scope) scope = to_scope(t["scopes"][*e.scope]);
        set.grant(e.plugin, e.command, {window}, std::move(scope));
      }
    }
  }
  if (auto g = t.find("global_scopes"); g != t.end()) {
    for (auto it = g->begin(); it != g->end(); ++it) {
      // The value is the name of a scope, not the scope itself. It is checked first because t is
      // const and must not be indexed by a missing key.
      std::string id = it->get<std::string>();
      if (!t["scopes"].contains(id)) throw AclError(fmt::format("unknown scope `{}`", id));
      set.set_global_scope(it.key(), to_scope(t["scopes"][id]));
    }
  }
  return set;
}

std::set<std::string> granted_commands(const Json& table, std::string_view window,
                                       bool development) {
  Resolved r = resolve_window(effective_table(table, development), window);
  std::set<std::string> out;
  for (const auto& [key, entries] : r.allows)
    if (!r.denies.contains(key)) out.insert(key);
  return out;
}

}  // namespace kestrin::app
