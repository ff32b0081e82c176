/*
 * Checks the compiled-in permission table and its resolution from both ends. The first tests
 * compare the resolved command names with a list written out by hand, for release and for
 * development. A dispatcher test then runs calls through an application whose plugins are stubs
 * generated from the table, so a refusal can come only from the permission layer or from a missing
 * name. The last tests resolve the table for a foreign window and modify copies of it to exercise
 * denies and error messages.
 */
#include "src/context/acl.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/core/testing/test_app.h"
#include "src/context/context.h"

namespace kestrin::app {
namespace {

// Splits on whitespace and prefixes each name, giving the same "plugin|command" keys that
// granted_commands returns. Since the result is a set, a name listed twice counts once.
std::set<std::string> expand(const std::string& plugin, const std::string& commands) {
  std::set<std::string> out;
  std::istringstream in(commands);
  std::string c;
  while (in >> c) out.insert(plugin + "|" + c);
  return out;
}

// What window `main` is granted, written out independently of the table.
std::set<std::string> expected_main_grants() {
  std::set<std::string> all;
  auto add = [&](const std::string& plugin, const std::string& commands) {
    auto s = expand(plugin, commands);
    all.insert(s.begin(), s.end());
  };
  add("vantorel-library",
      "status register_kinds stage_bytes stage_begin stage_append stage_finish stage_abort import "
      "list_assets get_asset rename_asset update_asset delete_asset recycle_put_app_item "
      "recycle_begin_app_restore recycle_finish_app_restore recycle_cancel_app_restore "
      "recycle_import_legacy read_object read_object_chunk export_asset save_copy "
      "save_copy_entry save_copy_entries save_copy_available recycle_list recycle_restore "
      "recycle_undo_delete recycle_pin recycle_delete recycle_empty recycle_capture "
      "recycle_assign_device recycle_plan_restore recycle_finish_capture_restore purge_expired "
      "journal_begin journal_attach_recovery journal_advance journal_fail journal_resolve "
      "journal_list devices_list device_sighted device_bind device_rename gc free_space");
  add("vantorel-capture",
      "availability list_inputs check_permission request_permission open_settings profiles open "
      "close status meters monitor record marker stop cancel recover recordings_dir "
      "register_listener "
      "remove_listener");
  add("midi", "open_input close_input open_output close_output output_send");
  add("fs",
      "commit copy_file create exists ftruncate mkdir open read read_dir read_file read_text_file "
      "read_text_file_lines read_text_file_lines_next remove rename stat truncate write "
      "write_file write_text_file");
  add("http", "fetch fetch_send fetch_read_body fetch_cancel fetch_cancel_body");
  add("opener", "open_url open_path reveal_item_in_dir");
  add("dialog", "message open save");
  add("store",
      "load get_store set get has delete clear reset keys values entries length reload save");
  add("log", "log");
  add("os", "arch exe_extension family hostname locale os_type platform version");
  add("process", "exit restart");
  add("notification",
      "is_permission_granted request_permission notify register_action_types register_listener "
      "cancel get_pending remove_active get_active check_permissions show batch list_channels "
      "delete_channel create_channel permission_state");
  add("deep-link", "get_current");
  add("keychain", "get set delete");
  add("app",
      "version name identifier bundle_type register_listener remove_listener "
      "supports_multiple_windows shell_version");
  add("event", "listen unlisten emit emit_to");
  add("path", "resolve_directory resolve normalize join dirname extname basename is_absolute");
  add("image", "new from_bytes from_path rgba size");
  add("resources", "close");
  add("menu",
      "new append prepend insert remove remove_at items get popup create_default "
      "set_as_app_menu set_as_window_menu text set_text is_enabled set_enabled set_accelerator "
      "set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp is_checked set_checked "
      "set_icon");
  add("tray",
      "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible "
      "set_temp_dir_path set_icon_as_template set_icon_with_as_template "
      "set_show_menu_on_left_click");
  add("webview", "get_all_webviews webview_position webview_size");
  add("window",
      "get_all_windows scale_factor inner_position outer_position inner_size outer_size "
      "is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable "
      "is_maximizable is_minimizable is_closable is_visible is_enabled title current_monitor "
      "primary_monitor monitor_from_point available_monitors cursor_position theme "
      "is_always_on_top activity_name scene_identifier close destroy maximize unmaximize "
      "minimize unminimize toggle_maximize internal_toggle_maximize set_decorations set_focus "
      // The host's answer that keeps the window while the page asks about unsaved work.
      "set_fullscreen set_size start_dragging cancel_close");
  return all;
}

TEST(Acl, ReleaseGrantsExactlyTheMainWindowTable) {
  // The two sets are compared in both directions by separate loops, so a failure names the single
  // command that is extra or absent instead of printing two long sets.
  auto granted = granted_commands(permission_table(), "main", false);
  auto expected = expected_main_grants();
  for (const auto& g : granted)
    EXPECT_TRUE(expected.contains(g)) << "granted but not listed: " << g;
  for (const auto& e : expected)
    EXPECT_TRUE(granted.contains(e)) << "listed but not granted: " << e;
  // One term per add call, in the same order, 252 in total. The count catches a slip in the
  // handwritten list itself, such as a duplicate that the set has swallowed. The first term is
  // unsigned so that the sum compares with size() without mixing signs.
  EXPECT_EQ(expected.size(), 48u + 19 + 5 + 20 + 5 + 3 + 3 + 14 + 1 + 8 + 2 + 16 + 1 + 3 + 8 + 4 +
                                 8 + 5 + 1 + 22 + 12 + 3 + 41);
}

TEST(Acl, DevelopmentAddsOnlyTheDevtoolsToggle) {
  auto release = granted_commands(permission_table(), "main", false);
  auto dev = granted_commands(permission_table(), "main", true);
  std::set<std::string> extra;
  for (const auto& d : dev)
    if (!release.contains(d)) extra.insert(d);
  // The development section reaches the resolver only through the flag, so this one command is the
  // whole difference it may make. Adding another development permission means extending this set.
  EXPECT_EQ(extra, std::set<std::string>{"webview|internal_toggle_devtools"});
  // No capability pattern may match this label; a pattern widened to take in other windows would
  // make the result non-empty.
  EXPECT_TRUE(granted_commands(permission_table(), "other", false).empty());
}

// Every plugin the table declares, with all its declared commands answering "ran".
Builder builder_with_declared_plugins(PermissionSet permissions) {
  Builder b(identity(), kestrin::testing::temp_folders());
  // The loop iterates over a table with static lifetime, so the names and declarations it refers
  // to stay valid throughout.
  for (const auto& [name, decl] : permission_table()["plugins"].items()) {
    Plugin p;
    p.name = name;
    for (const auto& c : decl["commands"])
      p.commands.add(Command::sync(c.get<std::string>(), [](CommandCall& call) {
        // Echoing the command name gives each stub a successful answer, which the dispatcher test
        // tells apart from a refusal by is_error alone.
        return Response::json(Json{{"ran", call.args().command()}});
      }));
    b.plugin(std::move(p));
  }
  // The set is taken from the caller, so the same stub plugins can be run under whatever
  // permissions a test resolves.
  b.permissions(std::move(permissions));
  return b;
}

TEST(Acl, TheDispatcherRefusesWithTheExactTexts) {
  kestrin::testing::TestApp t(
      builder_with_declared_plugins(resolve_permissions(permission_table(), {"main"}, false)));
  // The cases cover four outcomes: a declared command without a grant, a plugin that does not
  // exist, a command its plugin does not declare, and a granted command that runs. The first three
  // have different texts, so mixing up the order of the dispatcher's checks would show here.
  struct Case {
    const char* command;
    const char* error;  // nullptr: the plugin ran
  } cases[] = {
      {"plugin:vantorel-splash|ready", "Command ready not allowed by ACL"},
      {"plugin:vantorel-review|request_review", "Command request_review not allowed by ACL"},
      {"plugin:ks-share|share_file", "Command share_file not allowed by ACL"},
      {"plugin:ks-midi|send_sysex", "Command send_sysex not allowed by ACL"},
      {"plugin:window-state|restore_state", "Command restore_state not allowed by ACL"},
      {"plugin:deep-link|register", "Command register not allowed by ACL"},
      {"plugin:window|show", "Command show not allowed by ACL"},
      {"plugin:window|set_position", "Command set_position not allowed by ACL"},
      {"plugin:webview|internal_toggle_devtools",
       "Command internal_toggle_devtools not allowed by ACL"},
      {"plugin:vantorel-splashy|ready", "plugin vantorel-splashy not found"},
      {"plugin:fs|read_file_everywhere", "Command read_file_everywhere not found"},
      {"plugin:vantorel-library|list_assets", nullptr},
      {"plugin:midi|output_send", nullptr},
      {"plugin:deep-link|get_current", nullptr},
      {"plugin:window|set_focus", nullptr},
      {"plugin:fs|read_text_file", nullptr},
  };
  for (const auto& c : cases) {
    Response r = t.call(c.command);
    if (c.error) {
      EXPECT_TRUE(r.is_error()) << c.command;
      // The error value is a plain JSON string and is compared whole, so any change of wording
      // fails the test.
      EXPECT_EQ(r.value(), Json(c.error)) << c.command;
    } else {
      EXPECT_FALSE(r.is_error()) << c.command << ": " << r.value().dump();
    }
  }
}

TEST(Acl, OtherWindowsGetNothing) {
  // Resolving for "main" alone means that a lookup under "settings" finds nothing, even for a
  // command that "main" holds. The last check shows that a command name outside the grants is
  // refused for "main" as well.
  auto set = resolve_permissions(permission_table(), {"main"}, false);
  EXPECT_TRUE(set.granted("main", "fs", "read_file"));
  EXPECT_FALSE(set.granted("settings", "fs", "read_file"));
  EXPECT_FALSE(set.granted("main", "fs", "seek"));
}

TEST(Acl, DenyRefusesWhateverElseGrants) {
  // This copies the table; permission_table returns a const reference to the shared one, which the
  // other tests read.
  Json table = permission_table();
  // The deny is appended after the existing entries, and the handwritten list above shows that
  // "main" otherwise holds fs remove. The refusal below can thus come only from the deny, and the
  // rename check shows that it touches one command and not the whole plugin.
  table["capabilities"][0]["permissions"].push_back("fs:deny-remove");
  auto set = resolve_permissions(table, {"main"}, false);
  EXPECT_FALSE(set.granted("main", "fs", "remove"));
  EXPECT_TRUE(set.granted("main", "fs", "rename"));
}

TEST(Acl, ATableWithAnUnknownNameDoesNotResolve) {
  // Each entry stops at a different check: the end of apply, the plugin lookup, the default
  // lookup, the search for the colon, and the scope lookup. The last entry names a valid
  // permission, so only its scope can be the cause.
  struct Case {
    Json entry;
    std::string message;
  } cases[] = {
      {"fs:allow-read-everything", "unknown permission `fs:allow-read-everything`"},
      {"nope:default", "unknown plugin `nope`"},
      {"http:default", "plugin `http` has no default permission set"},
      {"fs", "permission `fs` names no plugin"},
      {Json{{"identifier", "http:allow-fetch"}, {"scope", "fetch-all"}},
       "unknown scope `fetch-all`"},
  };
  for (const auto& c : cases) {
    Json table = permission_table();
    // The bad entry joins a table that otherwise resolves, so the message must come from the entry
    // under test.
    table["capabilities"][0]["permissions"].push_back(c.entry);
    try {
      resolve_permissions(table, {"main"}, false);
      // Reached only when nothing was thrown. An exception of another type passes the catch below
      // and is reported by the test framework as a failure.
      ADD_FAILURE() << c.entry.dump() << " resolved";
    } catch (const AclError& e) {
      // The message is a std::string, so this compares text and not pointers.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace kestrin::app
