/*
 * Assembles the single context value that a host starts from: identity, version, window, icon,
 * permissions and embedded assets. The build kind decides the differences between release and
 * development, such as the page address, the devtools and the local origins in the security
 * policy. The windows are filled in before the permissions, because the permission table is
 * resolved for the labels found there. The asset service receives a callback that turns script
 * hashes into the policy of the same build kind.
 */
#include "src/context/context.h"

#include <charconv>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/context/acl.h"

namespace kestrin::app {

namespace {

// The macro only picks the default kind. Either kind can be built by any binary through the
// overloads that take one.
constexpr BuildKind kThisBuild =
#ifdef KESTRIN_DEVELOPMENT
    BuildKind::kDevelopment;
#else
    BuildKind::kRelease;
#endif

// Accepts "0" but not "01". Values too large for an int come back from from_chars as an error, and
// a leftover such as the "x" in "1x" leaves p short of the end; both throw. A minus sign cannot
// arrive here, since parse_semver cuts the text at the first dash.
int parse_number(std::string_view s, std::string_view whole) {
  int v = 0;
  // Leading zeros are not allowed in a semantic version's numbers.
  if (s.empty() || (s.size() > 1 && s[0] == '0'))
    throw std::invalid_argument(fmt::format("invalid version `{}`", whole));
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size())
    throw std::invalid_argument(fmt::format("invalid version `{}`", whole));
  return v;
}

// The window icon: the splash tile (a dark rounded square with a 3 by 4 grid of keys, one lit
// orange) drawn at 32 by 32.
RgbaImage window_icon() {
  // The buffer starts as zeros, which is fully transparent, so the corner pixels skipped below
  // stay see-through.
  RgbaImage img{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  auto put = [&](int x, int y, std::array<std::uint8_t, 4> c) {
    auto* p = &img.rgba[(y * 32 + x) * 4];
    for (int i = 0; i < 4; ++i) p[i] = c[i];
  };
  auto inside_rounded = [](int x, int y, int x0, int y0, int w, int h, int r) {
    if (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h) return false;
    // Moves the point to the nearest corner centre, or keeps it on the straight parts, where the
    // distance is then 0. For the 32 pixel tile with radius 7, pixel (0,0) gets centre (7,7) and
    // 49 + 49 exceeds 49, so it is outside; (0,7) gives exactly 49 and is inside.
    int cx = x < x0 + r ? x0 + r : (x >= x0 + w - r ? x0 + w - r - 1 : x);
    int cy = y < y0 + r ? y0 + r : (y >= y0 + h - r ? y0 + h - r - 1 : y);
    int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= r * r;
  };
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (!inside_rounded(x, y, 0, 0, 32, 32, 7)) continue;
      // Runs from 0x2b in the top row to 0x14 in the bottom one. The multiplication has to come
      // before the integer division, because y / 31 alone would be 0 for all rows but the last.
      auto shade = static_cast<std::uint8_t>(0x2b - (0x2b - 0x14) * y / 31);
      put(x, y, {shade, shade, static_cast<std::uint8_t>(shade + 5), 255});
    }
  }
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      std::array<std::uint8_t, 4> c{255, 255, 255, 255};
      if (col == 0 && row != 1) continue;  // the outlined keys of the splash stay dark
      if (col == 0 && row == 1) c = {0xf5, 0x92, 0x1e, 255};
      // Keys are 4 pixels wide at a pitch of 5, which leaves a gap of 1. The last column starts at
      // 22 and ends at 25, inside the tile.
      int x0 = 7 + col * 5, y0 = 7 + row * 5;
      for (int y = y0; y < y0 + 4; ++y)
        for (int x = x0; x < x0 + 4; ++x) put(x, y, c);
    }
  }
  return img;
}

}  // namespace

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // Build metadata is cut off before the dash is looked for, because it may contain dashes itself:
  // "1.0.0+a-b" has build "a-b" and no pre-release part.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (v.build.empty()) throw std::invalid_argument(fmt::format("invalid version `{}`", text));
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (v.pre.empty()) throw std::invalid_argument(fmt::format("invalid version `{}`", text));
  }
  auto d1 = rest.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos || rest.find('.', d2 + 1) != std::string_view::npos)
    throw std::invalid_argument(fmt::format("invalid version `{}`", text));
  v.major = parse_number(rest.substr(0, d1), text);
  v.minor = parse_number(rest.substr(d1 + 1, d2 - d1 - 1), text);
  v.patch = parse_number(rest.substr(d2 + 1), text);
  return v;
}

AppIdentity identity() {
  return AppIdentity{"Kestrin", "1.9.0", "app.kestrin.desktop"};
}

std::vector<std::string> deep_link_schemes() {
  return {"kestrin"};
}

// The hashes are inserted as given, joined by spaces, so callers pass complete source tokens with
// their single quotes, as in 'sha256-AAA='.
std::string security_policy_for(BuildKind kind, const std::vector<std::string>& script_hashes) {
  const bool dev = kind == BuildKind::kDevelopment;
  // The leading space belongs to the value, so a release policy closes up with no gap where the
  // local origin would stand.
  const std::string dev_community = dev ? fmt::format(" {}", Origins::kCommunityDev) : "";
  // Scripts come only from the app's own origin and the hashed assets: data: and blob: script
  // URLs and injected inline scripts never run. Inline styles stay allowed.
  return fmt::format(
      "default-src blob: data: filesystem: ws: wss: {app}: 'self'; "
      "img-src 'self' data: blob: https:; "
      "media-src 'self' blob: data: {community}{dev_community}; "
      "connect-src 'self' {ipc}:{dev_community} {community} {downloads} {product} {analytics} "
      "{ingest} {maker} {newsletter}; "
      "script-src 'self'{hashes}; "
      "style-src 'self' 'unsafe-inline'; "
      "worker-src 'self' blob:",
      fmt::arg("app", Origins::kAppScheme), fmt::arg("ipc", Origins::kIpcScheme),
      fmt::arg("community", Origins::kCommunity), fmt::arg("dev_community", dev_community),
      fmt::arg("downloads", Origins::kDownloads), fmt::arg("product", Origins::kProduct),
      fmt::arg("analytics", Origins::kAnalyticsSite), fmt::arg("ingest", Origins::kAnalyticsIngest),
      fmt::arg("maker", Origins::kDeviceMaker), fmt::arg("newsletter", Origins::kNewsletter),
      fmt::arg("hashes", script_hashes.empty()
                             ? std::string()
                             : fmt::format(" {}", fmt::join(script_hashes, " "))));
}

std::string security_policy(const std::vector<std::string>& script_hashes) {
  return security_policy_for(kThisBuild, script_hashes);
}

// The pointer refers into the windows vector: it is valid only while this context lives and the
// vector is unchanged. An unknown label gives null.
const WindowConfig* ApplicationContext::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

ApplicationContext build_context(BuildKind kind) {
  const bool dev = kind == BuildKind::kDevelopment;
  ApplicationContext ctx;
  ctx.build = kind;
  ctx.identity = identity();
  ctx.version = parse_semver(ctx.identity.version);
  ctx.package_name = "kestrin";
  ctx.description = ctx.identity.product_name;

  WindowConfig main;
  main.label = "main";
  main.url = dev ? Origins::kDevServer : "index.html";
  main.title = ctx.identity.product_name;
  main.width = 800;
  main.height = 600;
  main.min_width = 1200;
  main.min_height = 700;
  main.background = {13, 13, 13, 255};
  main.devtools = dev;
  main.icon = window_icon();
  ctx.windows.push_back(main);
  if (dev) ctx.dev_url = Origins::kDevServer;

  ctx.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
               "icons/icon.ico"};
  ctx.minimum_system_version = "10.13";
  ctx.default_window_icon = main.icon;
  ctx.deep_link_schemes = deep_link_schemes();

  // Labels are read back from the windows, so one added above gets its permissions too. An
  // AclError from the table leaves build_context unhandled.
  std::vector<std::string> labels;
  for (const auto& w : ctx.windows) labels.push_back(w.label);
  ctx.permissions = resolve_permissions(permission_table(), labels, dev);
  // The callback holds kind by value because the service outlives this call. The served policy
  // therefore follows the kind passed in, even where it differs from kThisBuild.
  ctx.assets = std::make_shared<AssetService>(
      embedded_assets(),
      [kind](const std::vector<std::string>& hashes) { return security_policy_for(kind, hashes); });
  return ctx;
}

ApplicationContext build_context() {
  return build_context(kThisBuild);
}

}  // namespace kestrin::app
