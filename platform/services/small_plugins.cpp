/*
 * Builds the log, os, process and path plugins, each a named set of commands that read their
 * arguments from the call and answer with JSON, null or an error. The os commands share `os_info`,
 * which gathers the facts afresh on each call. The path commands work on path text and mostly pass
 * their result through `normalized`, without checking that the path exists. `own_arguments` serves
 * other code, such as the single-instance hand-over.
 */
#include "platform/services/small_plugins.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "platform/core/fs/durable.h"
#include "platform/core/log.h"
#include "platform/services/file_util.h"
#include "platform/services/scopes.h"

namespace kestrin::services {

// ---- log --------------------------------------------------------------------------------------

Plugin log_plugin() {
  Plugin p;
  p.name = "log";
  p.commands.add(Command::async("log", [](CommandCall& call) {
    const auto& a = call.args();
    auto level = a.required<std::uint8_t>("level");
    auto message = a.required<std::string>("message");
    auto location = a.optional<std::string>("location");
    static constexpr log::Level kLevels[] = {log::Level::kTrace, log::Level::kDebug,
                                             log::Level::kInfo, log::Level::kWarn,
                                             log::Level::kError};
    // The range is checked before the table is indexed: level 1 maps to entry 0 (trace) and 5 to
    // entry 4 (error), while 0 would index before the start.
    if (level < 1 || level > 5)
      a.fail("level", fmt::format("invalid value: integer `{}`, expected 1 to 5", level));
    // The prefix marks messages that come from the page; a missing or empty location leaves the
    // bare "webview".
    std::string target = location && !location->empty() ? "webview:" + *location : "webview";
    log::write(kLevels[level - 1], target, message);
    return Response::null();
  }));
  return p;
}

// ---- os ---------------------------------------------------------------------------------------

std::optional<std::string> bcp47_locale(std::string_view posix) {
  auto cut = posix.find_first_of(".@");
  std::string name(posix.substr(0, cut));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  for (auto& c : name)
    if (c == '_') c = '-';
  return name;
}

namespace {

// Takes the distribution's version if the file has one, else the kernel release, else "unknown".
std::string os_release_version() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    // "VERSION_ID=" is 11 characters long. The value may be quoted, so `"24.04"` loses its first
    // and last character and becomes 24.04.
    std::string v = line.substr(11);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    return v;
  }
  utsname u{};
  if (uname(&u) == 0) return u.release;
  return "unknown";
}

// Decided at compile time, so it names the architecture the program was built for; only targets
// not listed ask the kernel.
std::string arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv)
  return "riscv64";
#else
  utsname u{};
  return uname(&u) == 0 ? u.machine : "unknown";
#endif
}

}  // namespace

OsInfo os_info() {
  OsInfo i;
  i.platform = "linux";
  i.os_type = "linux";
  i.family = "unix";
  i.arch = arch_name();
  i.exe_extension = "";
  i.version = os_release_version();
  // The first variable that is set and not empty decides, even if it yields no locale: LC_ALL=C
  // with LANG=de_DE.UTF-8 leaves `locale` unset, matching the precedence of the C library.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      i.locale = bcp47_locale(v);
      break;
    }
  }
  // One byte less than the buffer is offered, so the zeroed last byte ends the string even if the
  // name is truncated.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) i.hostname = host;
  return i;
}

Plugin os_plugin() {
  Plugin p;
  p.name = "os";
  // Registers a command that answers with one field of `os_info`. The command outlives this
  // function, so it captures `field` by value; `add` itself may hold `p` by reference because it
  // is used only here.
  auto add = [&](const char* name, std::function<Json(const OsInfo&)> field) {
    p.commands.add(
        Command::async(name, [field](CommandCall&) { return Response::json(field(os_info())); }));
  };
  add("platform", [](const OsInfo& i) { return Json(i.platform); });
  add("os_type", [](const OsInfo& i) { return Json(i.os_type); });
  add("family", [](const OsInfo& i) { return Json(i.family); });
  add("arch", [](const OsInfo& i) { return Json(i.arch); });
  add("exe_extension", [](const OsInfo& i) { return Json(i.exe_extension); });
  add("version", [](const OsInfo& i) { return Json(i.version); });
  add("locale", [](const OsInfo& i) { return i.locale ? Json(*i.locale) : Json(nullptr); });
  add("hostname", [](const OsInfo& i) { return Json(i.hostname); });
  return p;
}

// ---- process ----------------------------------------------------------------------------------

void request_restart(AppContext& ctx) {
  ctx.request_restart();
}
bool restart_requested(AppContext& ctx) {
  return ctx.restart_requested();
}

// Reads the arguments from the kernel, so code without access to `main` can get them. The result
// is empty when the file cannot be read.
std::vector<std::string> own_arguments() {
  std::vector<std::string> out;
  auto text = fs::read_file(*fs::posix_fs(), "/proc/self/cmdline");
  if (!text) return out;
  std::size_t i = 0;
  while (i < text->size()) {
    // Each argument ends with a NUL, so "a\0\0b\0" gives "a", "" and "b": empty arguments are
    // kept, and the final NUL adds no extra entry. Text after the last NUL still counts as an
    // argument.
    auto end = text->find('\0', i);
    if (end == std::string::npos) end = text->size();
    out.emplace_back(text->substr(i, end - i));
    i = end + 1;
  }
  return out;
}

Plugin process_plugin() {
  Plugin p;
  p.name = "process";
  p.commands.add(Command::sync("exit", [](CommandCall& call) {
    call.ctx().exit(call.args().optional<std::int32_t>("code").value_or(0));
    return Response::null();
  }));
  // The restart is recorded before the exit is requested, so whoever handles the exit can already
  // see it through `restart_requested`.
  p.commands.add(Command::sync("restart", [](CommandCall& call) {
    request_restart(call.ctx());
    call.ctx().exit(0);
    return Response::null();
  }));
  return p;
}

// ---- path -------------------------------------------------------------------------------------

namespace {

namespace stdfs = std::filesystem;

// Works on text alone and follows no links: "a/./b/../" becomes "a". The trailing slash goes,
// except for the root, and an empty path becomes ".".
std::string normalized(const std::string& path) {
  if (path.empty()) return ".";
  std::string out = stdfs::path(path).lexically_normal().string();
  if (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out.empty() ? "." : out;
}

}  // namespace

Plugin path_plugin() {
  Plugin p;
  p.name = "path";
  p.commands.add(Command::async("resolve_directory", [](CommandCall& call) {
    auto dir = call.args().required<int>("directory");
    auto name = base_directory_variable(dir);
    // Both an unknown number and a variable without a folder end up as nullopt here and give the
    // same error.
    auto folder = name ? scope_services(call.ctx()).vars.get(*name) : std::nullopt;
    if (!folder) return Response::error(fmt::format("unknown path: base directory {}", dir));
    auto rel = call.args().optional<std::string>("path");
    stdfs::path out = *folder;
    if (rel && !rel->empty()) out /= *rel;
    return Response::json(normalized(out.string()));
  }));
  p.commands.add(Command::async("resolve", [](CommandCall& call) {
    auto paths = call.args().required<std::vector<std::string>>("paths");
    // Starts at the working folder and goes left to right; an absolute part discards what came
    // before it, so "a", "/b", "c" gives "/b/c". Empty parts are skipped.
    stdfs::path out = stdfs::current_path();
    for (const auto& s : paths) {
      if (s.empty()) continue;
      out = stdfs::path(s).is_absolute() ? stdfs::path(s) : out / s;
    }
    return Response::json(normalized(out.string()));
  }));
  p.commands.add(Command::async("normalize", [](CommandCall& call) {
    return Response::json(normalized(call.args().required<std::string>("path")));
  }));
  p.commands.add(Command::async("join", [](CommandCall& call) {
    // Unlike "resolve", this starts from nothing, so relative parts stay relative; no parts at all
    // give ".".
    stdfs::path out;
    for (const auto& s : call.args().required<std::vector<std::string>>("paths"))
      if (!s.empty()) out /= s;
    return Response::json(normalized(out.string()));
  }));
  p.commands.add(Command::async("dirname", [](CommandCall& call) {
    stdfs::path path(normalized(call.args().required<std::string>("path")));
    // The root has no relative part and so no parent. A single name such as "a" has an empty
    // parent, answered as ".".
    if (!path.has_relative_path()) return Response::error("path does not have a parent");
    auto parent = path.parent_path().string();
    return Response::json(parent.empty() ? std::string(".") : parent);
  }));
  p.commands.add(Command::async("extname", [](CommandCall& call) {
    // Only the last extension counts, and it is returned without its dot: "a.tar.gz" gives "gz". A
    // name like ".bashrc" has no extension in the standard library's sense and gives the error.
    auto ext = stdfs::path(call.args().required<std::string>("path")).extension().string();
    if (ext.empty()) return Response::error("path does not have an extension");
    return Response::json(ext.substr(1));
  }));
  p.commands.add(Command::async("basename", [](CommandCall& call) {
    // Normalising first removes a trailing slash, so "/a/b/" gives "b" and not an empty name.
    auto name =
        stdfs::path(normalized(call.args().required<std::string>("path"))).filename().string();
    if (name.empty() || name == "/") return Response::error("path does not have a file name");
    // The suffix is compared as plain text, dot included: "notes.txt" with ".txt" gives "notes",
    // with "txt" it gives "notes.". A suffix that does not match is ignored.
    if (auto ext = call.args().optional<std::string>("ext"); ext && name.ends_with(*ext))
      name.resize(name.size() - ext->size());
    return Response::json(name);
  }));
  p.commands.add(Command::async("is_absolute", [](CommandCall& call) {
    return Response::json(stdfs::path(call.args().required<std::string>("path")).is_absolute());
  }));
  return p;
}

}  // namespace kestrin::services
