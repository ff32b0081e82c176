/*
 * Drives the opener, notification, dialog, keychain and deep link plugins through the commands a
 * page would send. Opener, notifier and secret store are fakes that the test shares with the
 * plugin, so it can read what reached them or make them fail. Dialogs are answered by the test
 * app's host, whose answers have to be queued before the command that uses them. Deep links are
 * found in an argument list that the test passes in.
 */
#include "platform/services/desktop_plugins.h"

#include <gtest/gtest.h>

#include "platform/services/fs_plugin.h"
#include "platform/services/resources.h"
#include "platform/services/scopes.h"
#include "platform/services/testing/desktop_fakes.h"
#include "platform/services/testing/service_app.h"

namespace kestrin::services {
namespace {

using kestrin::services::testing::FakeNotifier;
using kestrin::services::testing::FakeOpener;
using kestrin::services::testing::MemorySecretStore;
using kestrin::testing::ServiceApp;
using kestrin::testing::TempDir;

// Each case sends one command and expects either success or an exact error text. The fake's
// records are compared only after the loop, which shows that refused calls never reached the
// desktop.
TEST(Opener, OpensOnlyWhatItsScopesAllow) {
  auto opener = std::make_shared<FakeOpener>();
  ServiceApp app{
      {opener_plugin(opener)}, [](PermissionSet& p) {
        // ServiceApp has already granted the plugin's commands to `main`; these grants add the
        // scopes. No entry covers `file:` or `javascript:`, so both are refused.
        p.grant("opener", "open_url", {"main"},
                Scope{{Json{{"url", "https://*"}}, Json{{"url", "http://*"}},
                       Json{{"url", "mailto:*"}}},
                      {}});
        p.grant("opener", "open_path", {"main"}, Scope{{Json{{"path", "$DOWNLOAD/**"}}}, {}});
        // A reveal reaches what the page may read itself.
        p.set_global_scope("fs", kestrin::testing::main_window_fs_scope());
        // The fs plugin is not part of this app, so ServiceApp's loop does not grant its commands
        // and this one is added by hand.
        p.grant("fs", "read_file");
      }};
  app.home.write("Downloads/kit.zip", "z");
  app.home.write("Documents/a.txt", "a");
  TempDir outside;
  outside.write("secret.txt", "s");
  const std::string secret = (outside / "secret.txt").string();
  // This file is never created. Its refusal must differ from that of the existing file in nothing
  // but the path.
  const std::string absent = (outside / "absent.txt").string();
  const std::string refused = "invalid args `path` for command `reveal_item_in_dir`: ";
  struct Case {
    const char* command;
    Json args;
    // An empty value means that the call has to succeed.
    std::optional<std::string> error;
  } cases[] = {
      {"open_url", {{"url", "mailto:support@kestrin.app?subject=Kestrin"}}, std::nullopt},
      {"open_url", {{"url", "HTTPS://Kestrin.app/help"}}, std::nullopt},
      {"open_url", {{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {"open_url", {{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
      {"open_url",
       {{"url", "https://kestrin.app"}, {"with", "/bin/sh"}},
       "Not allowed to open with /bin/sh"},
      {"open_path", {{"path", (app.home / "Downloads/kit.zip").string()}}, std::nullopt},
      {"open_path",
       {{"path", (app.home / "Documents/a.txt").string()}},
       "Not allowed to open path " + (app.home / "Documents/a.txt").string()},
      {"open_path",
       {{"path", (app.home / "Downloads/../Documents/a.txt").string()}},
       "Not allowed to open path " + (app.home / "Downloads/../Documents/a.txt").string()},
      {"reveal_item_in_dir", {{"path", (app.home / "Documents/a.txt").string()}}, std::nullopt},
      {"reveal_item_in_dir", {{"path", "relative"}}, refused + "forbidden path: relative"},
      // Found or not, a file outside answers the same: a reveal tells nothing of it.
      {"reveal_item_in_dir", {{"path", secret}}, refused + "forbidden path: " + secret},
      {"reveal_item_in_dir", {{"path", absent}}, refused + "forbidden path: " + absent},
      {"reveal_item_in_dir",
       {{"paths", {(app.home / "Documents/a.txt").string(), secret}}},
       "invalid args `paths` for command `reveal_item_in_dir`: forbidden path: " + secret},
  };
  for (const auto& c : cases) {
    Response r = app.call(std::string("plugin:opener|") + c.command, c.args);
    if (c.error)
      EXPECT_EQ(r.value(), Json(*c.error)) << c.args.dump();
    else
      EXPECT_FALSE(r.is_error()) << c.args.dump() << ": " << r.value().dump();
  }
  EXPECT_EQ(opener->opened(),
            (std::vector<std::string>{"mailto:support@kestrin.app?subject=Kestrin",
                                      "https://kestrin.app/help",
                                      "file://" + (app.home / "Downloads/kit.zip").string()}));
  // Only the single reveal of Documents/a.txt counts. The call with two paths reveals nothing, not
  // even its allowed path, because the other one is refused.
  EXPECT_EQ(opener->revealed().size(), 1u);
}

TEST(Notifications, ShowAndAnswerTheDesktopPermissionQueries) {
  auto notifier = std::make_shared<FakeNotifier>();
  ServiceApp app{{notification_plugin(notifier)}};
  EXPECT_EQ(app.ok("plugin:notification|is_permission_granted"), true);
  EXPECT_EQ(app.ok("plugin:notification|request_permission"), "granted");
  app.ok("plugin:notification|notify",
         {{"options", {{"title", "Backup complete"}, {"body", "3 projects saved."}}}});
  app.ok("plugin:notification|batch",
         {{"notifications", Json::array({{{"title", "A"}}, {{"title", "B"}, {"body", "b"}}})}});
  // This notification is refused for its missing title, so the count below stays at three: one
  // from notify and two from batch.
  EXPECT_EQ(app.error("plugin:notification|notify", {{"options", {{"body", "no title"}}}}),
            "invalid args `title` for command `notify`: command notify missing required key title");
  // Notifications already shown are not reported as active; the answer is an empty list.
  EXPECT_EQ(app.ok("plugin:notification|get_active"), Json::array());
  auto shown = notifier->shown();
  // Stops the test here on a wrong count, since the lines below index into the list.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "Backup complete");
  EXPECT_EQ(shown[0].body, "3 projects saved.");
  EXPECT_EQ(shown[2].body, "b");
}

// The dialog and fs plugins share one app because a picked path has to become readable through fs.
TEST(Dialogs, GoThroughTheHostAndOpenThePickedPathsToFs) {
  TempDir elsewhere;
  elsewhere.write("song.wav", "RIFF");
  ServiceApp app{{dialog_plugin(), fs_plugin(), resources_plugin()}, [](PermissionSet& p) {
                   p.set_global_scope("fs", kestrin::testing::main_window_fs_scope());
                 }};
  auto& host = app.t->host;
  // The answers are used in order: true for the first message, false for the second.
  host.message_answers = {true, false};
  EXPECT_EQ(app.ok("plugin:dialog|message", {{"message", "Replace the sound?"},
                                             {"title", "Replace"},
                                             {"kind", "warning"},
                                             {"okButtonLabel", "Replace"},
                                             {"cancelButtonLabel", "Keep"}}),
            true);
  EXPECT_EQ(app.ok("plugin:dialog|message", {{"message", "m"}}), false);
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[0].kind, MessageDialog::Kind::kWarning);
  EXPECT_EQ(host.messages[0].ok_label, "Replace");
  EXPECT_EQ(host.messages[0].cancel_label, "Keep");
  // A message without a title gets the app's name, and without a cancel label none is made up.
  EXPECT_EQ(host.messages[1].title, "Kestrin");
  EXPECT_FALSE(host.messages[1].cancel_label);
  EXPECT_EQ(app.error("plugin:dialog|message", {{"message", "m"}, {"kind", "fatal"}}),
            "invalid args `kind` for command `message`: unknown variant `fatal`, expected one of "
            "`info`, `warning`, `error`");

  auto song = (elsewhere / "song.wav").string();
  // The file lies outside the home, so it is refused before the pick. The same read after the pick
  // succeeds, with no other grant in between.
  EXPECT_EQ(app.error("plugin:fs|read_text_file", {{"path", song}}), "forbidden path: " + song);
  // The first pick returns the song. The empty second one stands for a dialog closed without a
  // choice, which save answers with null.
  host.pick_answers = {std::vector<std::filesystem::path>{elsewhere / "song.wav"}, std::nullopt};
  EXPECT_EQ(
      app.ok("plugin:dialog|open",
             {{"options",
               {{"title", "Import"},
                {"filters", Json::array({{{"name", "Audio"}, {"extensions", {"wav", "aif"}}}})}}}}),
      song);
  Response read = app.t->call("plugin:fs|read_text_file", {{"path", song}});
  EXPECT_EQ(std::string(read.data().begin(), read.data().end()), "RIFF");
  EXPECT_TRUE(app.ok("plugin:dialog|save", {{"options", {{"defaultPath", "kit.zip"}}}}).is_null());
  ASSERT_EQ(host.picks.size(), 2u);
  EXPECT_EQ(host.picks[0].mode, FileDialog::Mode::kOpenFile);
  EXPECT_EQ(host.picks[0].filters.at(0).second, (std::vector<std::string>{"wav", "aif"}));
  EXPECT_EQ(host.picks[1].mode, FileDialog::Mode::kSave);

  // With `multiple` the answer is an array, where the single pick above gave a plain string. The
  // file `x` does not exist; the paths are passed on as the host gave them.
  host.pick_answers = {std::vector<std::filesystem::path>{elsewhere.path, elsewhere / "x"}};
  EXPECT_EQ(app.ok("plugin:dialog|open", {{"options", {{"multiple", true}}}}),
            Json::array({elsewhere.path.string(), (elsewhere / "x").string()}));
}

TEST(Keychain, KeepsTheSignInTokenAndReportsAKeyringFailure) {
  auto store = std::make_shared<MemorySecretStore>();
  ServiceApp app{{keychain_plugin(store)}};
  // An account without a secret answers null rather than an error, both before the first set and
  // after a delete.
  EXPECT_TRUE(app.ok("plugin:keychain|get", {{"account", "app_token"}}).is_null());
  // The secret happens to be JSON text, but it must come back as the same string, not as a parsed
  // object.
  const std::string record = R"({"token":"t-1","expiresAt":"2027-01-01T00:00:00Z"})";
  app.ok("plugin:keychain|set", {{"account", "app_token"}, {"secret", record}});
  EXPECT_EQ(app.ok("plugin:keychain|get", {{"account", "app_token"}}), record);
  app.ok("plugin:keychain|delete", {{"account", "app_token"}});
  EXPECT_TRUE(app.ok("plugin:keychain|get", {{"account", "app_token"}}).is_null());
  // The test still holds the store that the plugin uses, so setting the flag here makes the next
  // write fail.
  store->fail = true;
  EXPECT_EQ(app.error("plugin:keychain|set", {{"account", "app_token"}, {"secret", "s"}}),
            "Could not write to the keychain: the keyring is locked");
}

TEST(DeepLink, AnswersTheLinksOfTheLaunch) {
  ServiceApp with{
      {deep_link_plugin({"kestrin"}, std::vector<std::string>{"/usr/bin/kestrin", "--flag",
                                                              "kestrin://auth?code=a&state=b",
                                                              "https://x", "KESTRIN://item/42"})}};
  // Two of the five arguments remain: the program path, the flag and the `https` link are dropped.
  // The scheme matches in either case, and the link keeps its spelling.
  EXPECT_EQ(with.ok("plugin:deep-link|get_current"),
            Json::array({"kestrin://auth?code=a&state=b", "KESTRIN://item/42"}));
  // A launch without links answers null, not an empty array.
  ServiceApp without{{deep_link_plugin({"kestrin"}, std::vector<std::string>{"/usr/bin/kestrin"})}};
  EXPECT_TRUE(without.ok("plugin:deep-link|get_current").is_null());
}

}  // namespace
}  // namespace kestrin::services
