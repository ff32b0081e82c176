#include "src/context/context.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestrin::app {

AppIdentity identity() {
  return AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"};
}

std::string security_policy(const std::vector<std::string>& script_hashes) {
  // Scripts only from the app's own origin (plus the hashed ones); inline styles stay allowed.
  return fmt::format(
      "default-src 'self' blob: data: kestrin:; img-src 'self' data: blob: https:; "
      "media-src 'self' blob: data:; connect-src 'self' ipc: kestrin-ipc:; "
      "script-src 'self'{}{}; style-src 'self' 'unsafe-inline'",
      script_hashes.empty() ? "" : " ", fmt::join(script_hashes, " "));
}

namespace {

// The web MIDI bridge script reaches the `midi` plugin through these five, from window `main`.
void grant_midi(PermissionSet& permissions) {
  for (const char* command :
       {"open_input", "close_input", "open_output", "close_output", "output_send"})
    permissions.grant("midi", command);
}

}  // namespace

ApplicationContext build_context() {
  ApplicationContext ctx;
  ctx.identity = identity();
  ctx.assets = std::make_shared<AssetService>(embedded_assets(), security_policy);
  grant_midi(ctx.permissions);
  return ctx;
}

}  // namespace kestrin::app
