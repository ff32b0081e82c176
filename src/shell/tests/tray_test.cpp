/*
 * Checks the tray and the app menu through a fake host: what is built, what each click or menu
 * item does, and which event listeners receive. TrayApp gathers emitted events and exit codes in
 * vectors, so a test drives one handler and then compares those records with the host's window and
 * tray state. Handlers are called directly or through the callbacks stored in the fake host, which
 * also covers the wiring. The tray isn't created by the fixture; a test that needs one calls
 * create_tray first.
 */
#include "src/shell/tray.h"

#include <gtest/gtest.h>

#include "platform/core/testing/test_app.h"
#include "src/shell/commands.h"

namespace kestrin::shell {
namespace {

using kestrin::testing::FakeHost;

// The sink and the exit handler write into the two vectors through this object, so the app is
// declared last and is destroyed first. For the same reason a TrayApp must stay where it was
// built.
struct TrayApp {
  std::vector<std::pair<std::string, Json>> events;
  std::vector<int> exits;
  std::unique_ptr<kestrin::testing::TestApp> t;

  TrayApp() {
    Builder b({"Kestrin", "1.9.0", "app.kestrin.desktop"}, kestrin::testing::temp_folders());
    // Needed for the language test, which goes through the tray_update_lang command.
    b.commands(commands());
    t = std::make_unique<kestrin::testing::TestApp>(std::move(b));
    ctx().events().add_sink(
        [this](const std::string& window, const std::string& name, const Json& payload) {
          EXPECT_EQ(window, "");  // to every listener
          events.emplace_back(name, payload);
        });
    ctx().set_exit_handler([this](int code) { exits.push_back(code); });
    // create_tray does not register this state, and the item that swaps the picture does nothing
    // without it.
    ctx().manage(std::make_shared<TrayState>());
  }
  AppContext& ctx() { return t->app->context(); }
  FakeHost& host() { return t->host; }
  FakeHost::Tray& tray() { return host().trays.at("main"); }
};

// Makes an owning copy, because spans have no equality operator.
Bytes bytes_of(std::span<const std::uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

TEST(Tray, IsBuiltWithItsMenuTooltipAndPicture) {
  TrayApp app;
  ASSERT_TRUE(create_tray(app.ctx()));
  const auto& config = app.tray().config;
  EXPECT_EQ(config.tooltip, "App Tooltip");
  EXPECT_FALSE(config.menu_on_left_click);
  EXPECT_EQ(app.tray().icon, bytes_of(main_tray_icon()));
  ASSERT_TRUE(config.menu);
  const Menu& menu = *config.menu;
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].kind, MenuItem::Kind::kSubmenu);
  EXPECT_EQ(menu[0].label, "Sub Menu!");
  ASSERT_EQ(menu[0].children.size(), 3u);
  EXPECT_EQ(menu[0].children[1].kind, MenuItem::Kind::kSeparator);
  // Holds a reference into the menu of the stored tray config, so the rows are valid only while
  // that config is left alone.
  struct Row {
    const MenuItem& item;
    const char *id, *label, *accelerator;
  };
  for (const Row& r : {Row{menu[0].children[0], "bf-sep", "Before Separator", ""},
                       Row{menu[0].children[2], "af-sep", "After Separator", ""},
                       Row{menu[1], "toggle-visibility", "Hide Window", "Ctrl+Shift+T"},
                       Row{menu[2], "quit", "Quit", "Ctrl+Q"},
                       Row{menu[3], "toggle-tray-icon", "Toggle the tray icon", ""}}) {
    EXPECT_EQ(r.item.kind, MenuItem::Kind::kItem);
    EXPECT_EQ(r.item.id, r.id);
    EXPECT_EQ(r.item.label, r.label);
    EXPECT_EQ(r.item.accelerator, r.accelerator);
    EXPECT_TRUE(r.item.enabled);
  }
  // The language is ignored, so asking for "de" gives the same English label.
  EXPECT_EQ(create_tray_menu("de")[1].label, "Hide Window");
}

TEST(Tray, PicturesAreIconFilesOfSixPngImages) {
  for (auto icon : {main_tray_icon(), alternate_tray_icon()}) {
    // An icon file starts with a 6-byte header and one 16-byte entry per image, so six images take
    // 102 bytes before the first picture. This must hold before the loop reads the entries.
    ASSERT_GT(icon.size(), 6u + 6 * 16);
    EXPECT_EQ(icon[0] | icon[1] << 8, 0);
    EXPECT_EQ(icon[2] | icon[3] << 8, 1);
    ASSERT_EQ(icon[4] | icon[5] << 8, 6);
    std::vector<int> sizes;
    for (int i = 0; i < 6; ++i) {
      const std::uint8_t* e = icon.data() + 6 + 16 * i;
      // The width is a single byte, which can't hold 256; the format writes that size as 0.
      sizes.push_back(e[0] == 0 ? 256 : e[0]);
      // The offset is stored lowest byte first. The top byte is widened to unsigned before the
      // shift, so a value of 128 or more does not run into the sign bit.
      std::uint32_t offset = e[12] | e[13] << 8 | e[14] << 16 | std::uint32_t(e[15]) << 24;
      ASSERT_LT(offset + 8, icon.size());
      // A PNG signature has one byte ahead of its letters, hence the extra 1.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.data()) + offset + 1, 3), "PNG");
    }
    // The order counts too: the 32-pixel image comes first, not the smallest.
    EXPECT_EQ(sizes, (std::vector<int>{32, 16, 24, 48, 64, 256}));
  }
  EXPECT_NE(bytes_of(main_tray_icon()), bytes_of(alternate_tray_icon()));
}

TEST(Tray, EveryMenuItemIsReportedBeforeItsAction) {
  TrayApp app;
  create_tray(app.ctx());
  // This item has no action of its own, so the event must be the only effect.
  on_tray_menu_item(app.ctx(), "bf-sep");
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "systemTray");
  EXPECT_EQ(app.events[0].second, Json({{"message", "bf-sep"}}));
  EXPECT_TRUE(app.exits.empty());
  EXPECT_EQ(app.host().windows["main"].close_requests, 0);

  // Without window `main` the events have nowhere to go.
  app.host().windows.clear();
  on_tray_menu_item(app.ctx(), "af-sep");
  EXPECT_EQ(app.events.size(), 1u);
}

TEST(Tray, ToggleItemsSwapVisibilityAndPicture) {
  TrayApp app;
  create_tray(app.ctx());
  on_tray_menu_item(app.ctx(), "toggle-visibility");
  EXPECT_FALSE(app.host().windows["main"].visible);
  on_tray_menu_item(app.ctx(), "toggle-visibility");
  EXPECT_TRUE(app.host().windows["main"].visible);
  // The label does not follow the window's state; it reads "Hide Window" after hiding and showing
  // alike.
  EXPECT_EQ((*app.tray().config.menu)[1].label, "Hide Window");

  on_tray_menu_item(app.ctx(), "toggle-tray-icon");
  EXPECT_EQ(app.tray().icon, bytes_of(alternate_tray_icon()));
  EXPECT_EQ(app.ctx().state<TrayState>().picture, TrayState::Picture::kAlternate);
  on_tray_menu_item(app.ctx(), "toggle-tray-icon");
  EXPECT_EQ(app.tray().icon, bytes_of(main_tray_icon()));
  EXPECT_EQ(app.ctx().state<TrayState>().picture, TrayState::Picture::kMain);
}

// Exiting is the fallback for a close that can't happen. An accepted close gives one request and
// no exit code; a refused close or a missing window gives exit code 0 and no counted request.
TEST(Tray, QuitClosesTheWindowAndExitsOnlyWhenItCannot) {
  struct Case {
    const char* name;
    bool window;
    bool accept_close;
    int close_requests;
    std::vector<int> exits;
  };
  const Case cases[] = {
      {"closes the window", true, true, 1, {}},
      {"close refused", true, false, 0, {0}},
      {"no window", false, true, 0, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrayApp app;
    create_tray(app.ctx());
    app.host().accept_close = c.accept_close;
    if (c.window) {
      auto& w = app.host().windows["main"];
      // The window starts minimized and hidden, so the checks below show that quitting brings it
      // back first, even when the close is then refused.
      w.minimized = true;
      w.visible = false;
    } else {
      app.host().windows.clear();
    }
    on_tray_menu_item(app.ctx(), "quit");
    EXPECT_EQ(app.exits, c.exits);
    if (c.window) {
      const auto& w = app.host().windows["main"];
      EXPECT_EQ(w.close_requests, c.close_requests);
      EXPECT_FALSE(w.minimized);
      EXPECT_TRUE(w.visible);
      EXPECT_TRUE(w.focused);
    }
  }
}

TEST(Tray, LeftClickBringsTheWindowForwardAndOtherClicksOnlyPrint) {
  struct Case {
    TrayIconEvent event;
    std::string printed;
    bool emits;
  };
  const Case cases[] = {
      {TrayIconEvent::kLeftClick, "system tray received a left click\n", true},
      {TrayIconEvent::kRightClick, "system tray received a right click\n", false},
      {TrayIconEvent::kDoubleClick, "system tray received a double click\n", false},
      {TrayIconEvent::kOther, "", false},
  };
  for (const auto& c : cases) {
    TrayApp app;
    create_tray(app.ctx());
    // Hidden beforehand, so a visible window afterwards can only come from the click.
    app.host().windows["main"].visible = false;
    ::testing::internal::CaptureStdout();
    // Goes through the callback stored in the config, so the connection made by create_tray is
    // tested as well.
    app.tray().config.on_icon(c.event);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(app.host().windows["main"].visible, c.emits);
    EXPECT_EQ(app.host().windows["main"].focused, c.emits);
    if (c.emits) {
      ASSERT_EQ(app.events.size(), 1u);
      EXPECT_EQ(app.events[0].first, "system-tray");
      EXPECT_EQ(app.events[0].second, Json({{"message", "left-click"}}));
    } else {
      EXPECT_TRUE(app.events.empty());
    }
  }
}

MenuItem predefined(std::string label, MenuItem::Kind kind = MenuItem::Kind::kPredefined) {
  MenuItem m;
  m.kind = kind;
  m.label = std::move(label);
  return m;
}

TEST(AppMenu, ReplacesTheTrailingQuitItem) {
  TrayApp app;
  app.host().default_menu = {
      MenuItem::submenu("Kestrin", {predefined("About Kestrin"), MenuItem::separator(),
                                    predefined("Quit Kestrin", MenuItem::Kind::kPredefinedQuit)}),
      MenuItem::submenu("Edit", {predefined("Copy")}),
  };
  // The result has two layers: the outer one says that no error occurred, the inner one that the
  // menu was replaced.
  auto installed = install_app_menu(app.ctx());
  ASSERT_TRUE(installed);
  EXPECT_TRUE(*installed);
  const Menu& menu = app.host().app_menu;
  ASSERT_EQ(menu.size(), 2u);
  ASSERT_EQ(menu[0].children.size(), 3u);
  const MenuItem& quit_item = menu[0].children.back();
  EXPECT_EQ(quit_item.kind, MenuItem::Kind::kItem);
  EXPECT_EQ(quit_item.id, "app-quit");
  EXPECT_EQ(quit_item.label, "Quit Kestrin");
  EXPECT_EQ(quit_item.accelerator, "CmdOrCtrl+Q");
  EXPECT_EQ(menu[1].children[0].label, "Copy");

  // An id that merely begins with "app-quit" must not close the window; the handler compares the
  // whole id.
  app.host().app_menu_handler("app-quitter");
  EXPECT_EQ(app.host().windows["main"].close_requests, 0);
  app.host().app_menu_handler("app-quit");
  EXPECT_EQ(app.host().windows["main"].close_requests, 1);
  EXPECT_TRUE(app.exits.empty());
}

// Each shape stops at a different check. "Hide Kestrin" is predefined but has the wrong label,
// while the plain item "Quit" has the right label but the wrong kind. Leaving the menu alone
// counts as success with the value false, not as an error.
TEST(AppMenu, LeavesOtherShapesAlone) {
  const std::vector<std::pair<const char*, Menu>> shapes = {
      {"empty", {}},
      {"first entry not a submenu", {predefined("Quit")}},
      {"empty submenu", {MenuItem::submenu("Kestrin", {})}},
      {"last entry not Quit", {MenuItem::submenu("Kestrin", {predefined("Hide Kestrin")})}},
      {"Quit not predefined", {MenuItem::submenu("Kestrin", {MenuItem::item("q", "Quit")})}},
  };
  for (const auto& [name, menu] : shapes) {
    SCOPED_TRACE(name);
    TrayApp app;
    app.host().default_menu = menu;
    auto installed = install_app_menu(app.ctx());
    ASSERT_TRUE(installed);
    EXPECT_FALSE(*installed);
    EXPECT_TRUE(app.host().app_menu.empty());
    // The handler must stay unset as well, or menu clicks would reach code meant for the replaced
    // item.
    EXPECT_FALSE(app.host().app_menu_handler);
  }
}

TEST(TrayUpdateLang, RebuildsTheEnglishMenuOnlyWhenTheTrayExists) {
  TrayApp app;
  // Without a tray the command still answers null, and it must not create one.
  EXPECT_TRUE(app.t->call("tray_update_lang", {{"lang", "ja"}}).value().is_null());
  EXPECT_TRUE(app.host().trays.empty());
  create_tray(app.ctx());
  // The menu is removed first, so finding one after the call proves that it was rebuilt.
  app.host().set_tray_menu("main", std::nullopt);
  EXPECT_TRUE(app.t->call("tray_update_lang", {{"lang", "ja"}}).value().is_null());
  ASSERT_TRUE(app.tray().config.menu);
  EXPECT_EQ((*app.tray().config.menu)[2].label, "Quit");
}

}  // namespace
}  // namespace kestrin::shell
