/*
 * Decides which file paths and URLs a page may reach. Path patterns have their leading `$NAME`
 * replaced by a resolved folder when a PathScope is built; a path to check is resolved through its
 * links and then compared, part by part, with the deny patterns, the allow patterns and the
 * entries of PickedPaths. URLs and URL patterns go through one parser and are compared field by
 * field, deny before allow. The folder variables and the picks sit in one ScopeServices object per
 * app, made on first use.
 */
#include "platform/services/scopes.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "platform/core/ascii_case.h"

namespace kestrin::services {

namespace {

// The folder itself when it can be resolved through links, so patterns and checked paths are
// compared in the same (resolved) form.
stdfs::path resolved_folder(const stdfs::path& folder) {
  auto r = resolve_path(folder, FinalLink::kFollow);
  return r ? *r : folder.lexically_normal();
}

// Splits on `/` and drops empty parts, so `/a//b/` gives `a`, `b`, the same as `/a/b`. The views
// point into `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// One component: `*` any run of characters, `?` one, `\x` the character x itself.
bool component_match(std::string_view p, std::string_view t) {
  // On a mismatch the last `*` takes one character more and matching resumes after it. For `*.c`
  // against `a.b.c`, the `*` holding `a` lets `.` fit, then `c` fails on `b`, so the `*` grows
  // until it holds `a.b`. Only the latest `*` is retried, as an earlier one gains nothing by
  // taking more.
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
      continue;
    }
    if (pi < p.size()) {
      bool escaped = p[pi] == '\\' && pi + 1 < p.size();
      char want = escaped ? p[pi + 1] : p[pi];
      if ((!escaped && want == '?') || want == t[ti]) {
        pi += escaped ? 2 : 1;
        ++ti;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    pi = star + 1;
    ti = ++mark;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool match_components(const std::vector<std::string_view>& pat, std::size_t pi,
                      const std::vector<std::string_view>& txt, std::size_t ti) {
  while (pi < pat.size()) {
    if (pat[pi] == "**") {
      // A trailing `**` stands for the entries below the folder: at least one component.
      if (pi + 1 == pat.size()) return ti < txt.size();
      for (std::size_t k = ti; k <= txt.size(); ++k) {
        if (match_components(pat, pi + 1, txt, k)) return true;
      }
      return false;
    }
    if (ti >= txt.size() || !component_match(pat[pi], txt[ti])) return false;
    ++pi;
    ++ti;
  }
  return ti == txt.size();
}

std::optional<std::string> entry_text(const Json& entry, const char* key) {
  if (entry.is_string()) return entry.get<std::string>();
  if (entry.is_object()) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// Compares whole components, so `/srv/apple` does not count as under `/srv/app`. A folder counts
// as under itself.
bool is_under(const stdfs::path& path, const stdfs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

// ---- variables --------------------------------------------------------------------------------

namespace {

// Whether `folder` is the home folder or one of its ancestors, by name or once links resolve.
bool holds_home(const stdfs::path& folder, const stdfs::path& home) {
  // The relative path from outer to inner starts with `..` when inner lies outside: from
  // `/home/u/Downloads` to `/home/u` it is `..`, from `/home` it is `u`, and for equal paths it is
  // `.`, so the last two count as holding home.
  auto contains = [](const stdfs::path& outer, const stdfs::path& inner) {
    auto rel = inner.lexically_normal().lexically_relative(outer.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
  };
  if (contains(folder, home)) return true;
  // The second comparison catches a folder that reaches home through a link. If either path cannot
  // be resolved, only the comparison by name counts.
  std::error_code e1, e2;
  auto real_folder = stdfs::weakly_canonical(folder, e1);
  auto real_home = stdfs::weakly_canonical(home, e2);
  return !e1 && !e2 && contains(real_folder, real_home);
}

}  // namespace

stdfs::path xdg_user_dir(const AppFolders& folders, std::string_view key,
                         std::string_view fallback) {
  std::ifstream in(folders.config / "user-dirs.dirs");
  std::string line;
  std::string wanted = fmt::format("XDG_{}_DIR=", key);
  std::optional<stdfs::path> named;
  while (std::getline(in, line)) {
    if (!line.starts_with(wanted)) continue;
    std::string value = line.substr(wanted.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      // The slashes after `$HOME` must go: appending an absolute path replaces the left side, so
      // home / "/Music" would be `/Music`.
      auto rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      named = rest.empty() ? folders.home : folders.home / rest;
      break;
    }
    if (!value.empty() && value.front() == '/') {
      named = value;
      break;
    }
  }
  // Setting a user folder to the home folder is how xdg-user-dirs turns it off. Taken as the
  // folder itself, "$DOWNLOAD/**" would open the whole home folder (~/.ssh, ~/.bashrc) to the
  // page, so such a folder, or one above home, counts as not named.
  if (named && !holds_home(*named, folders.home)) return *named;
  return folders.home / fallback;
}

PathVariables PathVariables::from(const AppFolders& folders, std::string_view bundle_id,
                                  const AppFolders::Env& env) {
  PathVariables v;
  v.set("APPDATA", folders.data);
  v.set("APPLOCALDATA", folders.data);
  v.set("APP", folders.data);
  v.set("APPCACHE", folders.cache);
  v.set("APPLOG", folders.log);
  v.set("APPCONFIG", folders.config / bundle_id);
  v.set("HOME", folders.home);
  v.set("DATA", folders.data.parent_path());
  v.set("LOCALDATA", folders.data.parent_path());
  v.set("CACHE", folders.cache.parent_path());
  v.set("CONFIG", folders.config);
  v.set("DOWNLOAD", xdg_user_dir(folders, "DOWNLOAD", "Downloads"));
  v.set("DOCUMENT", xdg_user_dir(folders, "DOCUMENTS", "Documents"));
  v.set("DESKTOP", xdg_user_dir(folders, "DESKTOP", "Desktop"));
  v.set("AUDIO", xdg_user_dir(folders, "MUSIC", "Music"));
  v.set("PICTURE", xdg_user_dir(folders, "PICTURES", "Pictures"));
  v.set("VIDEO", xdg_user_dir(folders, "VIDEOS", "Videos"));
  auto tmp = env("TMPDIR");
  v.set("TEMP", tmp && !tmp->empty() && tmp->front() == '/' ? stdfs::path(*tmp) : "/tmp");
  return v;
}

// Keeps both forms: get() answers the folder as given, expand() builds patterns from the resolved
// one, fixed at this call.
void PathVariables::set(std::string name, stdfs::path folder) {
  stdfs::path resolved = resolved_folder(folder);
  vars_[std::move(name)] = Folder{std::move(folder), std::move(resolved)};
}

std::optional<stdfs::path> PathVariables::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second.given;
}

std::optional<std::string> PathVariables::expand(std::string_view pattern) const {
  if (!pattern.starts_with('$')) return std::string(pattern);
  auto end = pattern.find('/');
  auto name = pattern.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  // The folder is escaped so that a `*` or `?` in its real name stays literal; what follows the
  // variable keeps its wildcards.
  std::string out = glob_escape(it->second.resolved.string());
  if (end != std::string_view::npos) {
    if (!out.ends_with('/')) out += '/';
    out += pattern.substr(end + 1);
  }
  return out;
}

std::optional<std::string_view> base_directory_variable(int base_dir) {
  static constexpr std::string_view kNames[] = {
      "",         "AUDIO",  "CACHE",   "CONFIG",   "DATA", "LOCALDATA", "DOCUMENT", "DOWNLOAD",
      "PICTURE",  "PUBLIC", "VIDEO",   "RESOURCE", "TEMP", "APPCONFIG", "APPDATA",  "APPLOCALDATA",
      "APPCACHE", "APPLOG", "DESKTOP", "EXE",      "FONT", "HOME",      "RUNTIME",  "TEMPLATE"};
  // Index 0 is a placeholder, so 1 gives AUDIO and 23 TEMPLATE. A name from this table need not
  // have a folder: PathVariables::from sets none for PUBLIC or EXE, for example.
  if (base_dir < 1 || base_dir >= static_cast<int>(std::size(kNames))) return std::nullopt;
  return kNames[base_dir];
}

// ---- paths ------------------------------------------------------------------------------------

std::string glob_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The backslash is escaped too, or one already in a name would swallow the character after it.
    // `a*b` becomes `a\*b`.
    if (c == '*' || c == '?' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool path_glob_match(std::string_view pattern, std::string_view path) {
  if (!pattern.starts_with('/') || !path.starts_with('/')) return false;
  return match_components(components(pattern), 0, components(path), 0);
}

std::expected<stdfs::path, std::string> resolve_path(const stdfs::path& path, FinalLink final) {
  std::string text = path.string();
  if (!path.is_absolute()) return std::unexpected(fmt::format("forbidden path: {}", text));
  std::vector<std::string> parts;
  for (auto c : components(text)) {
    if (c == ".") continue;
    // After a link, the parent is that of the link's target, so removing `..` by text alone could
    // name a different folder from the one the system would open.
    if (c == "..")
      return std::unexpected(
          fmt::format("forbidden path: {} (parent folder components are not allowed)", text));
    parts.emplace_back(c);
  }
  // The longest prefix that exists is resolved through every link in it; the rest does not exist
  // yet, so it cannot hold a link.
  stdfs::path existing = "/";
  std::size_t n = 0;
  const std::size_t last = parts.size();
  for (; n < last; ++n) {
    stdfs::path next = existing / parts[n];
    struct stat st;
    // lstat sees the link itself, so one whose target is gone still counts as existing; realpath
    // below then fails and the path is refused instead of being taken for a new file's name.
    if (lstat(next.c_str(), &st) != 0) break;
    if (n + 1 == last && final == FinalLink::kKeep) {
      // The entry itself is kept as it is; only its folder is resolved.
      break;
    }
    existing = std::move(next);
  }
  char buf[PATH_MAX];
  if (!realpath(existing.c_str(), buf))
    return std::unexpected(fmt::format("forbidden path: {} (a link in it leads nowhere)", text));
  stdfs::path out = buf;
  // Puts back what was not resolved: the parts that do not exist, or the kept last entry. With
  // `/tmp/l/new` and `l` a link to `/data`, existing is `/tmp/l`, n is 2 and the result is
  // `/data/new`.
  for (std::size_t i = n; i < last; ++i) out /= parts[i];
  return out;
}

void PickedPaths::allow_file(const stdfs::path& path) {
  auto r = resolve_path(path, FinalLink::kFollow);
  std::lock_guard lock(mu_);
  files_.push_back(r ? *r : path);
}

void PickedPaths::allow_folder(const stdfs::path& path, bool recursive) {
  auto r = resolve_path(path, FinalLink::kFollow);
  std::lock_guard lock(mu_);
  folders_.emplace_back(r ? *r : path, recursive);
}

bool PickedPaths::allows(const stdfs::path& resolved) const {
  std::lock_guard lock(mu_);
  if (std::find(files_.begin(), files_.end(), resolved) != files_.end()) return true;
  return std::any_of(folders_.begin(), folders_.end(), [&](const auto& f) {
    if (f.second) return is_under(resolved, f.first);
    return resolved == f.first || resolved.parent_path() == f.first;
  });
}

PathScope::PathScope(const Scope& scope, const PathVariables& vars, const PickedPaths* picked)
    : picked_(picked) {
  // An entry naming an unknown variable matches nothing rather than everything.
  for (const auto& e : scope.allow) {
    if (auto t = entry_text(e, "path"))
      if (auto x = vars.expand(*t)) allow_.push_back(std::move(*x));
  }
  for (const auto& e : scope.deny) {
    if (auto t = entry_text(e, "path"))
      if (auto x = vars.expand(*t)) deny_.push_back(std::move(*x));
  }
}

// The returned path is the form the patterns were compared with, so it is the one to open. The
// refusal names the path as the caller gave it, not where its links lead.
std::expected<stdfs::path, std::string> PathScope::check(const stdfs::path& path,
                                                         FinalLink final) const {
  auto resolved = resolve_path(path, final);
  if (!resolved) return resolved;
  if (!allows(*resolved)) return std::unexpected(fmt::format("forbidden path: {}", path.string()));
  return resolved;
}

bool PathScope::allows(const stdfs::path& resolved) const {
  const std::string text = resolved.string();
  // Deny comes first and also overrules a picked path. With no allow pattern and no pick,
  // everything is refused.
  for (const auto& d : deny_) {
    if (path_glob_match(d, text)) return false;
  }
  for (const auto& a : allow_) {
    if (path_glob_match(a, text)) return true;
  }
  return picked_ && picked_->allows(resolved);
}

// ---- URLs -------------------------------------------------------------------------------------

int Url::effective_port() const {
  if (port >= 0) return port;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (!hierarchical) return out + opaque;
  out += "//";
  if (!userinfo.empty()) out += userinfo + "@";
  out += host;
  if (port >= 0) out += ":" + std::to_string(port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view text, bool allow_wildcards) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Url u;
  u.scheme = ascii_lower(text.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(u.scheme[0]))) return std::nullopt;
  for (char c : u.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) {
    u.opaque = std::string(rest);
    return u;
  }
  u.hierarchical = true;
  rest.remove_prefix(2);
  auto auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  // Parsers disagree on backslashes in the authority; refuse them rather than guess.
  if (authority.find('\\') != std::string_view::npos) return std::nullopt;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 address holds colons of its own, so the port is looked for only after the
  // `]`: `[::1]:8080` gives host `[::1]` and port 8080.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty() && (u.scheme == "http" || u.scheme == "https")) return std::nullopt;
  for (char c : host) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
              c == '[' || c == ']' || c == ':' || (allow_wildcards && c == '*');
    if (!ok) return std::nullopt;
  }
  u.host = ascii_lower(host);
  if (!port.empty()) {
    // At most 5 digits keeps the sum at 99999 or less, so p cannot overflow before the range
    // check. A colon with nothing after it counts as no port.
    if (port.size() > 5) return std::nullopt;
    int p = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return std::nullopt;
    u.port = p;
  }
  // The fragment is cut before the query, since a `?` after `#` belongs to the fragment: `/a#b?c`
  // has no query.
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  u.path = std::string(rest);
  if (u.path.empty() && !allow_wildcards) u.path = "/";
  return u;
}

bool url_matches(const Url& pattern, const Url& url) {
  if (pattern.scheme != url.scheme || pattern.hierarchical != url.hierarchical) return false;
  if (!pattern.hierarchical) return glob_match(pattern.opaque, url.opaque);
  if (!glob_match(pattern.host, url.host)) return false;
  if (pattern.port >= 0) {
    if (pattern.port != url.effective_port()) return false;
  } else if (pattern.host != "*" && url.effective_port() != pattern.effective_port()) {
    // A named host without a port means the scheme's own port.
    return false;
  }
  if (pattern.path.empty()) return true;
  // Path and query are matched as one text, so `/a?x=1` is what the pattern's path has to cover.
  // Userinfo and fragment are not compared.
  std::string rest = url.path;
  if (url.query) rest += "?" + *url.query;
  return glob_match(pattern.path, rest);
}

UrlScope::UrlScope(const Scope& scope) {
  for (const auto& e : scope.allow) {
    if (auto t = entry_text(e, "url"))
      if (auto p = parse_url(*t, true)) allow_.push_back(std::move(*p));
  }
  for (const auto& e : scope.deny) {
    if (auto t = entry_text(e, "url"))
      if (auto p = parse_url(*t, true)) deny_.push_back(std::move(*p));
  }
}

// The text is parsed without wildcards, and nullopt stands for both an unreadable URL and a
// refused one. Returning the parsed Url lets the caller use exactly what was checked.
std::optional<Url> UrlScope::check(std::string_view text) const {
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  for (const auto& d : deny_) {
    if (url_matches(d, *url)) return std::nullopt;
  }
  for (const auto& a : allow_) {
    if (url_matches(a, *url)) return url;
  }
  return std::nullopt;
}

PathScope page_scope(CommandCall& call, std::string_view fs_command) {
  // When the permission check yields no scope, an empty one takes its place: no patterns, so only
  // picked paths can pass.
  Scope scope = call.ctx().permissions().check(call.window(), "fs", fs_command).value_or(Scope{});
  ScopeServices& services = scope_services(call.ctx());
  // The scope keeps its own copy of the patterns; the variables and picks live in the app.
  return PathScope(scope, services.vars, &services.picked);
}

PathCheck within_page_scope(std::string fs_command, FinalLink final) {
  // The closure owns the command name, since page_scope takes only a view of it. The scope is
  // built afresh on each call, for the window that made the call.
  return [fs_command = std::move(fs_command), final](CommandCall& call, const std::string& text) {
    return page_scope(call, fs_command).check(stdfs::path(text), final);
  };
}

ScopeServices& scope_services(AppContext& ctx) {
  // The variables are worked out once, on the first call; later calls return the same object, so
  // `user-dirs.dirs` and TMPDIR are not read again here.
  if (auto s = ctx.try_state<ScopeServices>()) return *s;
  auto s = std::make_shared<ScopeServices>();
  s->vars = PathVariables::from(ctx.folders(), ctx.identity().bundle_id, AppFolders::process_env());
  ctx.manage(std::move(s));
  return ctx.state<ScopeServices>();
}

}  // namespace kestrin::services
