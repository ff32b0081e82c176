/*
 * Tests the assembled context from the outside: its fixed values, the version parser, the security
 * policy text, and the scopes that the permission table gives to the main window. The scope tests
 * take a scope from the built context and feed it to the URL and path matchers, with the folders
 * placed under a temporary home. The final test goes further and sends a fetch command through a
 * running application, with a local server standing by to record whether any request gets out.
 */
#include "src/context/context.h"

#include <gtest/gtest.h>

#include "platform/core/testing/temp_dir.h"
#include "platform/services/http_plugin.h"
#include "platform/services/resources.h"
#include "platform/services/scopes.h"
#include "platform/services/testing/loopback_server.h"
#include "platform/services/testing/service_app.h"

namespace kestrin::app {
namespace {

using services::FinalLink;
using services::PathScope;
using services::PathVariables;
using services::UrlScope;

TEST(Context, CarriesTheConfiguration) {
  auto ctx = build_context(BuildKind::kRelease);
  EXPECT_EQ(ctx.identity.product_name, "Kestrin");
  EXPECT_EQ(ctx.identity.version, "1.9.0");
  EXPECT_EQ(ctx.identity.bundle_id, "app.kestrin.desktop");
  EXPECT_EQ(ctx.version.major, 1);
  EXPECT_EQ(ctx.version.minor, 9);
  EXPECT_EQ(ctx.version.patch, 0);
  EXPECT_TRUE(ctx.version.pre.empty() && ctx.version.build.empty());
  EXPECT_EQ(ctx.package_name, "kestrin");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto* main = ctx.window("main");
  // Stops the test here if the window is absent, since the lines below dereference the pointer.
  ASSERT_TRUE(main);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Kestrin");
  EXPECT_EQ(main->min_width, 1200);
  EXPECT_EQ(main->min_height, 700);
  EXPECT_EQ(main->background, (std::array<std::uint8_t, 4>{13, 13, 13, 255}));
  EXPECT_FALSE(main->devtools);
  EXPECT_EQ(ctx.deep_link_schemes, std::vector<std::string>{"kestrin"});
  EXPECT_EQ(ctx.default_window_icon.width, 32);
  // 32 by 32 pixels with 4 bytes each make 4096.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  // The window wears the default icon.
  EXPECT_EQ(main->icon.width, 32);
  EXPECT_EQ(main->icon.height, 32);
  EXPECT_EQ(main->icon.rgba, ctx.default_window_icon.rgba);
  EXPECT_EQ(ctx.icons.front(), "icons/32x32.png");
  EXPECT_FALSE(ctx.dev_url);
  ASSERT_TRUE(ctx.assets);
}

TEST(Context, ParsesSemanticVersions) {
  // Both suffixes contain a dot, which must not count towards the two that separate the numbers;
  // the parser removes the suffixes before it looks for dots.
  auto v = parse_semver("2.10.3-beta.1+build.7");
  EXPECT_EQ(v.major, 2);
  EXPECT_EQ(v.minor, 10);
  EXPECT_EQ(v.patch, 3);
  EXPECT_EQ(v.pre, "beta.1");
  EXPECT_EQ(v.build, "build.7");
  // In order: too few dots, too many dots, a leading zero, a letter for a number, an empty
  // pre-release part, empty text, and an empty minor number.
  for (const char* bad : {"1.9", "1.9.0.1", "01.9.0", "1.x.0", "1.9.0-", "", "1..0"})
    EXPECT_THROW(parse_semver(bad), std::invalid_argument) << bad;
}

TEST(SecurityPolicy, ReleaseLetsOnlyOwnAndHashedScriptsRun) {
  auto policy = security_policy_for(BuildKind::kRelease, {"'sha256-AAA='", "'sha256-BBB='"});
  // The policy is compared whole, so adding, dropping or reordering a source requires a matching
  // change here.
  EXPECT_EQ(policy,
            "default-src blob: data: filesystem: ws: wss: kestrin-app: 'self'; "
            "img-src 'self' data: blob: https:; "
            "media-src 'self' blob: data: https://network.vantorel.com; "
            "connect-src 'self' kestrin-ipc: https://network.vantorel.com "
            "https://downloads.kestrin.app https://kestrin.app https://telemetry.kestrin.app "
            "https://ingest.telemetry.kestrin.app https://teenage.engineering "
            "https://newsletter.kestrin.app; "
            "script-src 'self' 'sha256-AAA=' 'sha256-BBB='; "
            "style-src 'self' 'unsafe-inline'; "
            "worker-src 'self' blob:");
  // 'unsafe-inline' appears once: for styles.
  EXPECT_EQ(policy.find("'unsafe-inline'"), policy.rfind("'unsafe-inline'"));
  EXPECT_EQ(policy.find("localhost"), std::string::npos);
}

TEST(SecurityPolicy, DevelopmentAddsTheLocalCommunitySite) {
  // With no hashes the script directive must close right after 'self', which the check on
  // "script-src 'self'; " confirms.
  auto policy = security_policy_for(BuildKind::kDevelopment, {});
  EXPECT_NE(policy.find("media-src 'self' blob: data: https://network.vantorel.com "
                        "http://localhost:4321;"),
            std::string::npos);
  // The trailing space in the searched text shows that the local origin is followed by further
  // sources and is not run together with the next one.
  EXPECT_NE(policy.find("connect-src 'self' kestrin-ipc: http://localhost:4321 "),
            std::string::npos);
  EXPECT_NE(policy.find("script-src 'self'; "), std::string::npos);
  auto ctx = build_context(BuildKind::kDevelopment);
  EXPECT_TRUE(ctx.window("main")->devtools);
  EXPECT_EQ(ctx.dev_url, "http://localhost:1420/");
}

TEST(SecurityPolicy, ServedPagesCarryIt) {
  auto ctx = build_context(BuildKind::kRelease);
  // The page is requested as "/" while its hashes are looked up under "/index.html"; the test
  // holds only if both lead to the same page.
  auto answer = ctx.assets->answer("/");
  ASSERT_TRUE(answer.security_policy);
  EXPECT_EQ(*answer.security_policy,
            security_policy_for(BuildKind::kRelease, ctx.assets->csp_hashes("/index.html")));
}

// The main window's scopes, checked with the matcher every plugin uses.
class MainWindowScopes : public ::testing::Test {
 protected:
  // Must be declared before folders and vars: members are initialised in declaration order,
  // folders reads home.path, and vars reads folders.
  kestrin::testing::TempDir home;
  // Only HOME is answered and other variables count as unset, so the environment of the machine
  // running the tests cannot move the folders out of the temporary home.
  AppFolders folders = *AppFolders::resolve("app.kestrin.desktop", [this](std::string_view n) {
    return n == "HOME" ? std::optional<std::string>(home.path.string()) : std::nullopt;
  });
  PathVariables vars = PathVariables::from(folders, "app.kestrin.desktop", [](std::string_view) {
    return std::optional<std::string>();
  });

  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. After a failed
  // check an empty scope is returned, so the test goes on without dereferencing an empty optional.
  Scope scope_of(const ApplicationContext& ctx, const char* plugin, const char* command) {
    auto s = ctx.permissions.check("main", plugin, command);
    EXPECT_TRUE(s) << plugin << "|" << command;
    return s.value_or(Scope{});
  }
};

TEST_F(MainWindowScopes, OpenerUrlsAndPaths) {
  auto ctx = build_context(BuildKind::kRelease);
  UrlScope urls(scope_of(ctx, "opener", "open_url"));
  EXPECT_TRUE(urls.check("mailto:support@kestrin.app"));
  EXPECT_TRUE(urls.check("https://kestrin.app/help"));
  EXPECT_TRUE(urls.check("http://example.com/"));
  EXPECT_FALSE(urls.check("file:///etc/passwd"));
  EXPECT_FALSE(urls.check("kestrin://auth"));

  // Both files exist, so the different answers below come from the folder each one lies in.
  home.write("Downloads/kit/a.wav", "x");
  home.write("Documents/a.txt", "x");
  PathScope paths(scope_of(ctx, "opener", "open_path"), vars);
  EXPECT_TRUE(paths.check(home / "Downloads/kit/a.wav"));
  EXPECT_FALSE(paths.check(home / "Documents/a.txt"));
}

TEST_F(MainWindowScopes, FileSystem) {
  auto ctx = build_context(BuildKind::kRelease);
  home.write("Documents/a.txt", "x");
  home.write("Documents/sub/a.txt", "x");
  std::filesystem::create_directories(folders.data);
  PathScope fs(scope_of(ctx, "fs", "read_file"), vars);
  EXPECT_TRUE(fs.check(home / "Documents/a.txt"));
  // The Documents grant takes in files directly in the folder but not those in its subfolders.
  EXPECT_FALSE(fs.check(home / "Documents/sub/a.txt"));
  EXPECT_TRUE(fs.check(folders.data / "preferences.dat"));
  // The path begins in the permitted data folder but climbs out through "..", so a comparison of
  // prefixes alone would accept it.
  EXPECT_FALSE(fs.check(folders.data / "../x"));
  EXPECT_TRUE(fs.check(folders.cache / "stems/job/vocals.wav"));
  EXPECT_FALSE(fs.check(folders.cache / "webkit/x"));
  // The engine's own copies of what it was given: a model being imported, a split's input.
  EXPECT_FALSE(fs.check(folders.data / "models/.pending-import.bin"));
  EXPECT_FALSE(fs.check(folders.cache / "stems/job/input.wav"));
}

TEST_F(MainWindowScopes, FetchListsTheServicesAndTheLocalSiteOnlyInDevelopment) {
  // A scope is attached to each granted command separately, so all five steps of a fetch are
  // checked; a table entry that left one without its scope would show up here.
  for (const char* cmd :
       {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
    UrlScope release(scope_of(build_context(BuildKind::kRelease), "http", cmd));
    UrlScope dev(scope_of(build_context(BuildKind::kDevelopment), "http", cmd));
    for (const char* origin : {Origins::kProduct, Origins::kDownloads, Origins::kAnalyticsIngest,
                               Origins::kDeviceMaker, Origins::kCommunity}) {
      EXPECT_TRUE(release.check(std::string(origin) + "/api/v1/x")) << cmd << " " << origin;
    }
    // This origin is listed in connect-src of the page's policy but not in the fetch scope: the
    // two lists are kept separately and need not agree.
    EXPECT_FALSE(release.check(std::string(Origins::kAnalyticsSite) + "/"));
    EXPECT_FALSE(release.check("http://localhost:4321/api"));
    EXPECT_TRUE(dev.check("http://localhost:4321/api"));
    EXPECT_FALSE(release.check("https://evil.example/"));
  }
}

TEST(MainWindowFetch, AnUnlistedHostIsRefusedBeforeAnyTraffic) {
  kestrin::testing::LoopbackServer server;
  // The route gives a normal answer, so a request that slipped through would succeed and be
  // noticed, not fail for some unrelated reason.
  server.server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("reached", "text/plain");
  });
  server.start();
  kestrin::testing::TempDir home;
  Builder b(identity(), kestrin::testing::folders_in_home(home.path));
  b.plugin(services::http_plugin());
  b.plugin(services::resources_plugin());
  // Uses the real release permissions, which do not list the loopback server's origin.
  b.permissions(build_context(BuildKind::kRelease).permissions);
  kestrin::testing::TestApp t(std::move(b));
  const std::string url = server.origin() + "/";
  Response r =
      t.call("plugin:http|fetch",
             {{"clientConfig", {{"method", "GET"}, {"url", url}, {"headers", Json::array()}}}});
  EXPECT_EQ(r.value(), Json(services::scope_refusal(url)));
  // The refusal text alone would not show when the check ran; the empty request record shows that
  // nothing was sent first.
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace kestrin::app
