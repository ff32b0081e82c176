#pragma once

// `plugin:app|…`: the application's own facts for the page, from the AppIdentity.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/core/app_context.h"
#include "platform/core/plugin.h"

namespace kestrin::services {

// The version of this shell (the host framework the application runs on).
std::string shell_version();

struct AppPluginOptions {
  // How the running program was packaged ("deb", "rpm", "appimage" …); none for a build that was
  // not packaged, which is what `bundle_type` answers then.
  std::optional<std::string> bundle_type;
};

// version, name, identifier → text; bundle_type → text or null; supports_multiple_windows →
// true; shell_version → text; register_listener {event, handler} and remove_listener {event,
// channelId}: the page's listeners of this plugin's events, kept by channel id (the handler is
// the channel's id, or its "__CHANNEL__:<id>" form). No event of this plugin occurs on Linux, so
// a listener is kept until it is removed and never called.
Plugin app_plugin(AppPluginOptions options = {});

// The listeners the page has registered, event name → channel ids.
using AppListeners = std::map<std::string, std::set<std::uint64_t>>;
AppListeners app_listeners(AppContext& ctx);

}  // namespace kestrin::services
