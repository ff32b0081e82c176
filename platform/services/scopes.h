#pragma once

// Folder and URL scopes: what a granted plugin command may touch. Shared by every plugin that
// takes a path or a URL from the page (fs, opener, http, dialog, path).

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app_context.h"
#include "platform/core/app_folders.h"
#include "platform/core/command.h"
#include "platform/core/permissions.h"

namespace kestrin::services {

namespace stdfs = std::filesystem;

// The folders behind the `$` variables of scope patterns and the page's base directories.
class PathVariables {
 public:
  // APP, APPDATA, APPCACHE, APPLOG, APPCONFIG, HOME and the user's folders (DOWNLOAD, DOCUMENT,
  // DESKTOP, AUDIO, PICTURE, VIDEO from user-dirs.dirs), CACHE, CONFIG, DATA, TEMP.
  static PathVariables from(const AppFolders& folders, std::string_view bundle_id,
                            const AppFolders::Env& env);

  // The folder is resolved through links once, here: a folder the page replaces with a link
  // later on does not move the scope to wherever that link leads.
  void set(std::string name, stdfs::path folder);
  std::optional<stdfs::path> get(std::string_view name) const;

  // "$APPDATA/x/**" → "/home/u/.local/share/app.kestrin.desktop/x/**", the folder resolved as it
  // was when set and escaped, so a `*` or `?` in its own name matches only itself; nullopt for an
  // unknown variable. Text without a leading "$" is returned as it is.
  std::optional<std::string> expand(std::string_view pattern) const;

 private:
  struct Folder {
    stdfs::path given;
    stdfs::path resolved;
  };
  std::map<std::string, Folder, std::less<>> vars_;
};

// A folder of the user's `user-dirs.dirs` (key "DOWNLOAD", "DOCUMENTS" …), or `fallback` under
// the home folder when the file does not name it.
stdfs::path xdg_user_dir(const AppFolders& folders, std::string_view key,
                         std::string_view fallback);

// The page's numbered base directories (the web API's `BaseDirectory`): the variable each names.
std::optional<std::string_view> base_directory_variable(int base_dir);

// Glob over absolute paths, component by component: `*` and `?` stay within one component, a
// `**` component matches any number of components, and a trailing `/**` at least one. A
// backslash makes the character after it literal.
bool path_glob_match(std::string_view pattern, std::string_view path);
// A folder's path as literal pattern text: `*`, `?` and `\` escaped.
std::string glob_escape(std::string_view text);

// Whether the final component of a checked path is resolved when it is a link.
enum class FinalLink {
  kFollow,  // open, read, write: the link's target is what is checked and touched
  kKeep,    // remove, rename, stat of the entry itself: only its folder is resolved
};

// Paths allowed at run time because the user picked them in a native dialog: files exactly,
// folders with their direct entries or (recursive) everything below them.
class PickedPaths {
 public:
  void allow_file(const stdfs::path& path);
  void allow_folder(const stdfs::path& path, bool recursive);
  bool allows(const stdfs::path& resolved) const;

 private:
  mutable std::mutex mu_;
  std::vector<stdfs::path> files_;
  std::vector<std::pair<stdfs::path, bool>> folders_;
};

// The path scope of one command call: allow and deny patterns (strings, or objects with a
// `path` key) with `$` variables.
class PathScope {
 public:
  PathScope(const Scope& scope, const PathVariables& vars, const PickedPaths* picked = nullptr);

  // Normalises an absolute path (`.` dropped, `..` refused, the existing prefix resolved through
  // links) and matches it: deny patterns first, then allow patterns. Answers the resolved path,
  // which is the one to touch, or the refusal message.
  std::expected<stdfs::path, std::string> check(const stdfs::path& path,
                                                FinalLink final = FinalLink::kFollow) const;
  // Whether a path already resolved (one reached through descriptors, following no link) is
  // allowed: the same patterns, nothing resolved again.
  bool allows(const stdfs::path& resolved) const;

 private:
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
  const PickedPaths* picked_;
};

// The normalised form of an absolute path without touching the disk beyond resolving links;
// the message when it has a `..` component, is relative, or holds a link that leads nowhere.
std::expected<stdfs::path, std::string> resolve_path(const stdfs::path& path, FinalLink final);

// A URL taken apart. Hierarchical URLs (scheme "://" authority …) fill host, port and path;
// others (mailto:) keep everything after the colon in `opaque`.
struct Url {
  std::string scheme;  // lower case, without ':'
  bool hierarchical = false;
  std::string userinfo;
  std::string host;  // lower case; IPv6 in brackets
  int port = -1;     // -1: not given
  std::string path;  // "/" at least for http(s)
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string opaque;

  int effective_port() const;  // the given port, or the scheme's default (-1 when unknown)
  std::string serialize() const;
};

// Strict parse: no white space or control characters, no backslash in the authority, a valid
// port. `allow_wildcards` lets patterns use `*` in the host.
std::optional<Url> parse_url(std::string_view text, bool allow_wildcards = false);

// The URL scope of one command call: allow and deny patterns (strings, or objects with a `url`
// key) such as "https://*", "mailto:*" or "https://api.example.com/*".
class UrlScope {
 public:
  explicit UrlScope(const Scope& scope);
  // The parsed URL when allowed (pass `serialize()` on, so what was checked is what is used),
  // else nullopt.
  std::optional<Url> check(std::string_view url) const;

 private:
  std::vector<Url> allow_;
  std::vector<Url> deny_;
};

bool url_matches(const Url& pattern, const Url& url);

// What the scope checks of one app share: its path variables and the paths the user picked.
struct ScopeServices {
  PathVariables vars;
  PickedPaths picked;
};
// Created on first use from the app's folders.
ScopeServices& scope_services(AppContext& ctx);

// What the calling window's page may reach through the file-system command `fs_command` (the fs
// plugin's global scope and that command's own) and the paths the user picked during this run.
// Application commands that take a path from the page are held to it, so no command reaches what
// the page could not read itself.
PathScope page_scope(CommandCall& call, std::string_view fs_command);
// The check of a path argument against `page_scope`: the path with its links resolved.
PathCheck within_page_scope(std::string fs_command, FinalLink final = FinalLink::kFollow);

}  // namespace kestrin::services
