#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/app_context.h"
#include "platform/core/assets.h"
#include "platform/core/host.h"
#include "platform/core/permissions.h"

namespace kestrin::app {

struct SemVer {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build metadata, empty when none
};
// Throws std::invalid_argument for text that is not a semantic version.
SemVer parse_semver(std::string_view text);

enum class BuildKind { kRelease, kDevelopment };

// The origins the program talks to; the security policy and the fetch scope name these.
struct Origins {
  static constexpr const char* kAppScheme = "kestrin-app";  // the app's own pages
  static constexpr const char* kIpcScheme = "kestrin-ipc";  // the desktop host's command bridge
  static constexpr const char* kProduct = "https://kestrin.app";
  static constexpr const char* kDownloads = "https://downloads.kestrin.app";
  static constexpr const char* kCommunity = "https://network.vantorel.com";
  static constexpr const char* kAnalyticsSite = "https://telemetry.kestrin.app";
  static constexpr const char* kAnalyticsIngest = "https://ingest.telemetry.kestrin.app";
  static constexpr const char* kDeviceMaker = "https://teenage.engineering";
  static constexpr const char* kNewsletter = "https://newsletter.kestrin.app";
  // Development builds only.
  static constexpr const char* kCommunityDev = "http://localhost:4321";
  static constexpr const char* kDevServer = "http://localhost:1420/";
};

// The generated application context: one value compiled into the program.
struct ApplicationContext {
  BuildKind build = BuildKind::kRelease;
  AppIdentity identity;
  SemVer version;
  std::string package_name;  // "kestrin"
  std::string description;
  std::vector<WindowConfig> windows;  // what the hosts build: window `main`
  std::vector<std::string> icons;     // packaging, in order
  std::string minimum_system_version;
  RgbaImage default_window_icon;
  std::vector<std::string> deep_link_schemes;
  std::optional<std::string> dev_url;    // development builds only
  PermissionSet permissions;             // window `main`
  std::shared_ptr<AssetService> assets;  // the embedded interface

  const WindowConfig* window(std::string_view label) const;
};

// The context of this build (release unless built with KESTRIN_DEVELOPMENT).
ApplicationContext build_context();
ApplicationContext build_context(BuildKind kind);

AppIdentity identity();
// The link schemes the program answers ("kestrin").
std::vector<std::string> deep_link_schemes();
// The content security policy of every served page, with the script hashes added: of a build
// kind, and of this build (one name only, so it can be passed as a function).
std::string security_policy_for(BuildKind kind, const std::vector<std::string>& script_hashes);
std::string security_policy(const std::vector<std::string>& script_hashes);

}  // namespace kestrin::app
