#pragma once

// The small platform plugins: log, os, process and path.

#include <string>
#include <vector>

#include "platform/core/app_context.h"
#include "platform/core/plugin.h"

namespace kestrin::services {

// `plugin:log|log` {level 1–5 (trace … error), message, location?, file?, line?, keyValues?}:
// the page's lines go into the native log with the target "webview:<location>".
Plugin log_plugin();

// `plugin:os|…`: platform, os_type, family, arch, exe_extension, version, locale, hostname.
Plugin os_plugin();
struct OsInfo {
  std::string platform, os_type, family, arch, exe_extension, version;
  std::optional<std::string> locale;
  std::string hostname;
};
OsInfo os_info();
// "en-US" from a POSIX locale name ("en_US.UTF-8"); nullopt for "C", "POSIX" or nothing.
std::optional<std::string> bcp47_locale(std::string_view posix);

// `plugin:process|exit` {code} and `plugin:process|restart`: both end the event loop; a restart
// first asks the context for one, and the start-up routine starts the program again once the
// loop and the exit work are done.
Plugin process_plugin();
void request_restart(AppContext& ctx);
bool restart_requested(AppContext& ctx);
// The running program's arguments, its path first (from /proc/self/cmdline).
std::vector<std::string> own_arguments();

// `plugin:path|…`: resolve_directory {directory, path?}, resolve {paths}, normalize {path},
// join {paths}, dirname {path}, extname {path}, basename {path, ext?}, is_absolute {path}.
Plugin path_plugin();

}  // namespace kestrin::services
