/*
 * Checks which paths and URLs a scope lets through, using real folders and links in temporary
 * homes. PathVariables fixes where the user's folders are, and PathScope puts them into its
 * patterns, resolves the links of a requested path and matches the result, answering the resolved
 * path or a refusal text. UrlScope parses a URL first and compares the parts, so a look-alike
 * spelling does not pass. The fixture takes its variables before it fills the home, and tests that
 * change a folder afterwards depend on that order.
 */
#include "platform/services/scopes.h"

#include <gtest/gtest.h>

#include "platform/core/testing/temp_dir.h"

namespace kestrin::services {
namespace {

using kestrin::testing::TempDir;

// Only HOME is set in this environment, so the folders follow from the temporary home and not from
// the settings of the machine running the tests.
AppFolders folders_in(const stdfs::path& home) {
  auto env = [home](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home.string();
    return std::nullopt;
  };
  return *AppFolders::resolve("app.kestrin.desktop", env);
}

// With no variable set, the user folders come from the `user-dirs.dirs` file in the home or from
// the defaults.
AppFolders::Env no_env() {
  return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
}

// The main window's file-system scope.
Scope fs_scope() {
  return Scope{
      {"$APPCACHE/stems-inputs", "$APPCACHE/stems-inputs/**", "$APPCACHE/stems",
       "$APPCACHE/stems/**", Json{{"path", "$DOWNLOAD"}}, Json{{"path", "$DOWNLOAD/**"}}, "$APP/*",
       "$APPLOG", "$APPLOG/**", "$APPDATA", "$APPDATA/**", "$DOCUMENT/*", "$DOWNLOAD/*"},
      {}};
}

TEST(PathGlob, MatchesComponentByComponent) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/a/*", "/a/b", true},
      {"/a/*", "/a/b/c", false},
      {"/a/*", "/a", false},
      {"/a/**", "/a/b/c/d", true},
      {"/a/**", "/a/b", true},
      {"/a/**", "/a", false},
      {"/a/**/z", "/a/z", true},
      {"/a/**/z", "/a/b/c/z", true},
      {"/a/**/z", "/a/b/c/y", false},
      {"/a/*.txt", "/a/notes.txt", true},
      {"/a/*.txt", "/a/notes.wav", false},
      {"/a/?", "/a/bc", false},
      {"/a", "/a", true},
      {"/a", "/ab", false},
      {"/a/*", "/a/.hidden", true},
      {"a/*", "a/b", false},  // relative paths never match
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_glob_match(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
  }
}

class PathScopeTest : public ::testing::Test {
 protected:
  TempDir home;
  TempDir outside;
  // Members are initialised in the order they are declared: `folders` needs `home`, and `vars`
  // needs `folders`.
  AppFolders folders = folders_in(home.path);
  // Taken before SetUp makes the folders and links, as the state at start. The test that swaps the
  // data folder for a link needs this earlier value.
  PathVariables vars = PathVariables::from(folders, "app.kestrin.desktop", no_env());
  stdfs::path docs = home / "Documents";
  stdfs::path downloads = home / "Downloads";

  void SetUp() override {
    home.write("Documents/a.txt", "a");
    home.write("Documents/sub/a.txt", "b");
    home.write("Downloads/in/song.wav", "w");
    home.write("secret.txt", "s");
    outside.write("elsewhere.txt", "e");
    stdfs::create_directories(folders.data);
    stdfs::create_directories(folders.cache / "stems");
    // Four kinds of link: one leaves the home, one leads from Documents to a file in the home that
    // no pattern covers, one stays inside Downloads, and one has no target. The files written
    // above have already made the folders they go in.
    stdfs::create_symlink(outside.path, downloads / "leave");
    stdfs::create_symlink(home / "secret.txt", docs / "secret-link.txt");
    stdfs::create_symlink(downloads / "in", downloads / "stay");
    stdfs::create_symlink(home / "nowhere", downloads / "dangling");
  }
};

// Documents itself is refused, since its pattern needs a child, while Downloads is listed by name.
// `sub/../a.txt` is refused although it would end at an allowed file.
TEST_F(PathScopeTest, AllowsAndRefusesByTheMainWindowScope) {
  PathScope scope(fs_scope(), vars);
  struct Case {
    stdfs::path path;
    bool allowed;
  } cases[] = {
      {docs / "a.txt", true},
      {docs / "sub/a.txt", false},
      {docs, false},
      {downloads, true},
      {downloads / "in/song.wav", true},
      {downloads / "new/folder/file.bin", true},  // does not exist yet
      {folders.data / "preferences.dat", true},
      {folders.data / "library/objects/ab/cd", true},
      {folders.log / "session.log", true},
      {folders.cache / "stems/job-1/input.wav", true},
      {folders.cache / "stems-inputs", true},
      {folders.cache / "other/file", false},
      {folders.cache, false},
      {home / "secret.txt", false},
      {"/etc/passwd", false},
      // Escapes: `..` is refused before anything is resolved, links are resolved first.
      {folders.data / "../x", false},
      {docs / "sub/../a.txt", false},
      {downloads / "leave/elsewhere.txt", false},
      {downloads / "leave", false},
      {docs / "secret-link.txt", false},
      {downloads / "dangling", false},
      {downloads / "dangling/file", false},
      {"relative/path.txt", false},
  };
  for (const auto& c : cases) {
    auto r = scope.check(c.path);
    // The result holds either the resolved path or the refusal text, and a failure prints
    // whichever is there.
    EXPECT_EQ(r.has_value(), c.allowed) << c.path << ": " << (r ? r->string() : r.error());
  }
}

TEST_F(PathScopeTest, AnswersTheResolvedPathAndItsRefusalTexts) {
  PathScope scope(fs_scope(), vars);
  auto through_link = scope.check(downloads / "stay/song.wav");
  ASSERT_TRUE(through_link);
  // The answer is the path behind the link. A caller that uses it works on the very file that was
  // matched.
  EXPECT_EQ(*through_link, downloads / "in/song.wav");

  // A plain miss gets the bare text. The two refusals below, for `..` and for a dangling link, add
  // their reason, and all three name the path as it was asked for, not as resolved.
  EXPECT_EQ(scope.check(docs / "sub/a.txt").error(),
            "forbidden path: " + (docs / "sub/a.txt").string());
  EXPECT_EQ(scope.check(folders.data / "../x").error(),
            "forbidden path: " + (folders.data / "../x").string() +
                " (parent folder components are not allowed)");
  EXPECT_EQ(
      scope.check(downloads / "dangling").error(),
      "forbidden path: " + (downloads / "dangling").string() + " (a link in it leads nowhere)");
}

TEST_F(PathScopeTest, KeepsTheFinalLinkWhenAskedToTouchTheEntryItself) {
  PathScope scope(fs_scope(), vars);
  // Removing the link that leaves Downloads removes the link, inside the scope.
  auto kept = scope.check(downloads / "leave", FinalLink::kKeep);
  ASSERT_TRUE(kept) << kept.error();
  // With `kKeep` the last component is not resolved, so the link is judged by where it lies.
  // Following it leads to the outside folder, which the next check refuses.
  EXPECT_EQ(*kept, downloads / "leave");
  EXPECT_FALSE(scope.check(downloads / "leave", FinalLink::kFollow));
  // The folder part is still resolved.
  EXPECT_FALSE(scope.check(downloads / "leave/elsewhere.txt", FinalLink::kKeep));
}

TEST_F(PathScopeTest, MatchesWhenTheUserFolderItselfIsALink) {
  // Documents moved to another disk and linked back: patterns resolve the same way.
  stdfs::remove_all(docs);
  stdfs::create_directories(outside / "docs");
  stdfs::create_symlink(outside / "docs", docs);
  outside.write("docs/b.txt", "b");
  // New variables, as at a start with the link already in place. Pattern and path then both
  // resolve to `outside/docs` and still match.
  PathVariables v = PathVariables::from(folders, "app.kestrin.desktop", no_env());
  PathScope scope(fs_scope(), v);
  EXPECT_TRUE(scope.check(docs / "b.txt"));
  // This file lies beside the linked folder, not in it, so following the link must not open its
  // parent.
  EXPECT_FALSE(scope.check(outside / "elsewhere.txt"));
}

// The data folder swapped for a link after start (the page removed it and moved a link from
// Downloads in its place): the scope stays where the folder was.
TEST_F(PathScopeTest, AFolderReplacedByALinkAfterStartDoesNotMoveTheScope) {
  stdfs::remove_all(folders.data);
  stdfs::create_directory_symlink(home.path, folders.data);
  PathScope scope(fs_scope(), vars);
  EXPECT_FALSE(scope.check(folders.data / "secret.txt"));
  EXPECT_FALSE(scope.check(home / "secret.txt"));
  EXPECT_TRUE(scope.check(downloads / "in/song.wav"));
}

TEST_F(PathScopeTest, DenyWinsAndUnknownVariablesMatchNothing) {
  PathScope scope(Scope{{"$APPDATA/**", "$NOPE/**"}, {"$APPDATA/secrets/**"}}, vars);
  EXPECT_TRUE(scope.check(folders.data / "a"));
  EXPECT_FALSE(scope.check(folders.data / "secrets/token"));
  EXPECT_FALSE(scope.check(home / "x"));
}

TEST_F(PathScopeTest, PickedPathsWidenTheScope) {
  PickedPaths picked;
  // The scope keeps a pointer to `picked`, so later picks count without building it again, and
  // `picked` has to outlive the scope.
  PathScope scope(fs_scope(), vars, &picked);
  EXPECT_FALSE(scope.check(outside / "elsewhere.txt"));
  picked.allow_file(outside / "elsewhere.txt");
  EXPECT_TRUE(scope.check(outside / "elsewhere.txt"));
  EXPECT_FALSE(scope.check(outside / "other.txt"));
  // True opens the folder at any depth, false only its direct children. Names are compared whole,
  // so "Musical" does not pass for "Music".
  picked.allow_folder(home / "Music", true);
  EXPECT_TRUE(scope.check(home / "Music/a/b.wav"));
  EXPECT_FALSE(scope.check(home / "Musical/b.wav"));
  picked.allow_folder(home / "Samples", false);
  EXPECT_TRUE(scope.check(home / "Samples/kick.wav"));
  EXPECT_FALSE(scope.check(home / "Samples/drums/kick.wav"));
}

// A `?`, `*` or backslash in a folder's own name matches only itself: a home folder named
// "u?er" does not open its siblings to the page.
TEST(PathVariables, WildcardsInAFoldersOwnNameAreLiteral) {
  TempDir root;
  for (const char* name : {"u?er", "us*", "b\\s"}) {
    const stdfs::path home = root / name;
    stdfs::create_directories(home / "Downloads");
    auto vars = PathVariables::from(folders_in(home), "app.kestrin.desktop", no_env());
    PathScope scope(Scope{{"$DOWNLOAD/**", "$HOME/*"}, {}}, vars);
    EXPECT_TRUE(scope.check(home / "Downloads/kit.wav")) << name;
    EXPECT_TRUE(scope.check(home / "notes.txt")) << name;
    // Each name, read as a pattern, would match one of these: "u?er" matches "user", "us*" matches
    // "usX" and "us", and in "b\s" the backslash would escape the s and match "bs".
    for (const char* sibling : {"user", "usX", "us", "b\\\\s", "bs"}) {
      if (std::string_view(sibling) == name) continue;
      stdfs::create_directories(root / sibling / "Downloads");
      EXPECT_FALSE(scope.check(root / sibling / "Downloads/secret.txt")) << name << " " << sibling;
      EXPECT_FALSE(scope.check(root / sibling / "secret.txt")) << name << " " << sibling;
    }
  }
  // A backslash goes before each `*`, `?` and backslash, while slashes stay as separators. The
  // matcher then reads the escaped star as a plain character, so "aXb" no longer matches.
  EXPECT_EQ(glob_escape("/a*b/c?d/e\\f"), "/a\\*b/c\\?d/e\\\\f");
  EXPECT_TRUE(path_glob_match("/a\\*b/*", "/a*b/x"));
  EXPECT_FALSE(path_glob_match("/a\\*b/*", "/aXb/x"));
}

TEST(PathVariables, ReadsUserFoldersFromUserDirs) {
  TempDir home;
  home.write(".config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
             "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  auto folders = folders_in(home.path);
  auto vars = PathVariables::from(folders, "app.kestrin.desktop", no_env());
  // `$HOME` in the file is expanded and names outside ASCII are kept. An absolute path is taken as
  // it stands, and a folder the file leaves out, like Desktop, gets its default under the home.
  EXPECT_EQ(*vars.get("DOWNLOAD"), home / "Téléchargements");
  EXPECT_EQ(*vars.get("DOCUMENT"), stdfs::path("/srv/docs"));
  EXPECT_EQ(*vars.get("DESKTOP"), home / "Desktop");
  EXPECT_EQ(*vars.get("APPDATA"), home / ".local/share/app.kestrin.desktop");
  EXPECT_EQ(*vars.get("APPLOG"), home / ".local/share/app.kestrin.desktop/logs");
  EXPECT_EQ(*vars.get("APPCACHE"), home / ".cache/app.kestrin.desktop");
  // Numbers map to the same variable names that the patterns use. One without a variable, like 0
  // or 24, answers nothing.
  EXPECT_EQ(*base_directory_variable(14), "APPDATA");
  EXPECT_EQ(*base_directory_variable(7), "DOWNLOAD");
  EXPECT_EQ(*base_directory_variable(17), "APPLOG");
  EXPECT_FALSE(base_directory_variable(0));
  EXPECT_FALSE(base_directory_variable(24));
}

TEST(PathVariables, AUserFolderTurnedOffAsHomeNeverGrantsTheHomeFolder) {
  TempDir home;
  // xdg-user-dirs turns a folder off by pointing it at the home folder.
  home.write(".config/user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
             "XDG_DOCUMENTS_DIR=\"$HOME\"\n"
             "XDG_DESKTOP_DIR=\"/\"\n"
             "XDG_MUSIC_DIR=\"" +
                 home.path.string() + "/.\"\n");
  home.write(".ssh/id_ed25519", "key");
  home.write(".bashrc", "rc");
  auto folders = folders_in(home.path);
  auto vars = PathVariables::from(folders, "app.kestrin.desktop", no_env());
  // Every spelling has to be recognised: with a trailing slash, without one, with "/.", and the
  // root, which contains the home. Each folder falls back to its default name under the home.
  EXPECT_EQ(*vars.get("DOWNLOAD"), home / "Downloads");
  EXPECT_EQ(*vars.get("DOCUMENT"), home / "Documents");
  EXPECT_EQ(*vars.get("DESKTOP"), home / "Desktop");
  EXPECT_EQ(*vars.get("AUDIO"), home / "Music");
  PathScope scope(Scope{{"$DOWNLOAD/**", "$DOCUMENT/*"}, {}}, vars);
  EXPECT_FALSE(scope.check(home / ".ssh/id_ed25519"));
  EXPECT_FALSE(scope.check(home / ".bashrc"));
  EXPECT_TRUE(scope.check(home / "Downloads/kit.wav"));
}

// These patterns admit whole schemes, so the scheme decides for a well-formed URL. One that can be
// read in two ways is refused: some parsers take a backslash as a slash and see host example.com,
// others see evil.com after the `@`.
TEST(UrlScope, OpenerScope) {
  UrlScope scope(Scope{{Json{{"url", "https://*"}}, Json{{"url", "http://*"}}, "mailto:*"}, {}});
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b=c#d", true},
      {"http://example.com:8080/", true},
      {"HTTPS://Example.COM", true},
      {"mailto:support@kestrin.app?subject=Kestrin%201.9.0", true},
      {"mailto:", true},
      {"file:///etc/passwd", false},
      {"file:/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"kestrin://auth?code=x", false},
      {"ftp://example.com/", false},
      {"https://exa mple.com/", false},
      {"https://example.com\\@evil.com/", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.check(c.url).has_value(), c.allowed) << c.url;
}

TEST(UrlScope, FetchScopeMatchesOriginsExactly) {
  UrlScope scope(Scope{
      {Json{{"url", "https://api.kestrin.app/*"}}, Json{{"url", "http://localhost:4321/*"}}}, {}});
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.kestrin.app/api/v1/items?limit=5", true},
      {"https://api.kestrin.app", true},
      {"https://API.kestrin.app/x", true},
      {"https://api.kestrin.app:443/x", true},
      {"https://api.kestrin.app:8443/x", false},
      {"http://api.kestrin.app/x", false},
      {"https://api.kestrin.app.evil.com/x", false},
      {"https://evil.com/api.kestrin.app/", false},
      {"https://api.kestrin.app@evil.com/x", false},
      {"https://evil.com#@api.kestrin.app/", false},
      {"http://localhost:4321/dev", true},
      {"http://localhost:4322/dev", false},
      {"http://localhost/dev", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.check(c.url).has_value(), c.allowed) << c.url;
}

TEST(UrlScope, SerializesWhatWasChecked) {
  auto u = parse_url("HTTPS://User@API.Kestrin.app:8443/a/b?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "api.kestrin.app");
  EXPECT_EQ(u->userinfo, "User");
  EXPECT_EQ(u->port, 8443);
  // Scheme and host are lower-cased, while user info, path, query and fragment keep their
  // spelling. A request made from this text goes to the host that was checked.
  EXPECT_EQ(u->serialize(), "https://User@api.kestrin.app:8443/a/b?x=1#frag");
  // An IPv6 host keeps its brackets, which separate its colons from the one before the port.
  EXPECT_EQ(parse_url("https://[::1]:9/x")->host, "[::1]");
  // Refused in turn: a port above 65535, port 0, a percent escape in the host, and an empty host.
  EXPECT_FALSE(parse_url("https://host:99999/"));
  EXPECT_FALSE(parse_url("https://host:0/"));
  EXPECT_FALSE(parse_url("https://ho%73t/"));
  EXPECT_FALSE(parse_url("https:///path"));
}

}  // namespace
}  // namespace kestrin::services
