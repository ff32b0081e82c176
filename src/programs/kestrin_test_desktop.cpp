// kestrin-test-desktop: the desktop program for GUI tests. The same App as `kestrin` on the
// device fakes, plus the `kestrin-test` bridge plugin and a test init script, with dialogs, tray
// and the system browser swapped for fakes, driven over standard input (see control.h). HOME and
// the XDG variables decide its folders.
#ifndef KESTRIN_TEST_HOOKS
#error "kestrin-test-desktop is a test build"
#endif

#include <brotli/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>

#include "platform/core/app.h"
#include "platform/core/testing/test_hooks_plugin.h"
#include "platform/gtk/desktop.h"
#include "platform/gtk/testing/control.h"
#include "platform/gtk/testing/fake_backends.h"
#include "platform/gtk/testing/report.h"
#include "src/app_plugins.h"
#include "src/context/context.h"
#include "src/shell/crash_log.h"
#include "src/shell/run.h"
#include "src/testing/audio_test_hooks.h"
#include "src/testing/midi_test_hooks.h"

using namespace kestrin;

namespace {

constexpr std::string_view kInitScriptKey = "/__kestrin-test/init.js";
// Counts its runs and records how far the document was when it ran.
constexpr std::string_view kInitScript =
    "window.__kestrinTestInit = (window.__kestrinTestInit || 0) + 1;"
    "window.__kestrinTestInitState = document.readyState;";

// The embedded interface plus the test init script.
std::shared_ptr<AssetService> test_assets() {
  static Bytes compressed;
  static std::vector<AssetRecord> records;
  static AssetTable table;
  compressed.resize(BrotliEncoderMaxCompressedSize(kInitScript.size()));
  std::size_t size = compressed.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        kInitScript.size(), reinterpret_cast<const uint8_t*>(kInitScript.data()),
                        &size, compressed.data());
  compressed.resize(size);
  const AssetTable& embedded = embedded_assets();
  records.assign(embedded.records.begin(), embedded.records.end());
  records.push_back(AssetRecord{kInitScriptKey, compressed, kInitScript.size()});
  std::ranges::sort(records, {}, &AssetRecord::key);
  table = AssetTable{records, embedded.script_hashes, embedded.page_hashes};
  return std::make_shared<AssetService>(table, app::security_policy);
}

// Reports the App's hooks, so tests see them fire. A terminated page is left to the launch
// recovery, as in the program.
Plugin observer_plugin() {
  Plugin p;
  p.name = "kestrin-test-desktop";
  p.init_scripts = {std::string(kInitScriptKey)};
  p.on_page_load = [](AppContext&, const PageLoad& load) {
    gtk::testing::report(
        {{"event", "page-load"},
         {"phase", load.phase == PageLoad::Phase::kStarted ? "started" : "finished"},
         {"window", load.window},
         {"url", load.url}});
  };
  p.on_web_content_terminated = [](AppContext&, const std::string& window) {
    gtk::testing::report({{"event", "web-content-terminated"}, {"window", window}});
  };
  // Asks for a dialog from a worker of the task runtime and waits there for its answer: the
  // main thread must show it (here: the fake) without ever waiting for the worker.
  p.commands.add(Command::async("ask", [](CommandCall& call) {
    auto kind = call.args().required<std::string>("kind");
    auto title = call.args().optional<std::string>("title");
    auto wait = call.args().optional<std::uint32_t>("waitSeconds").value_or(60);
    auto answer = std::make_shared<std::promise<Json>>();
    auto future = answer->get_future();
    if (kind == "message") {
      MessageDialog dialog;
      dialog.title = title.value_or("Asked from a worker");
      dialog.message = "Answer me";
      dialog.cancel_label = "No";
      call.ctx().host().message(dialog, [answer](bool yes) { answer->set_value(Json(yes)); });
    } else {
      FileDialog dialog;
      dialog.title = title.value_or("Pick from a worker");
      call.ctx().host().pick(dialog, [answer](auto paths) {
        answer->set_value(paths ? Json(paths->size()) : Json(nullptr));
      });
    }
    if (future.wait_for(std::chrono::seconds(wait)) != std::future_status::ready)
      return Response::error("the dialog never answered");
    return Response::json(Json{{"answer", future.get()}});
  }));
  // Installs an application menu whose item reports its activation.
  p.commands.add(Command::sync("install_menu", [](CommandCall& call) {
    Menu menu = {MenuItem::submenu("Test", {MenuItem::item("hello", "Hello", "Ctrl+H")})};
    bool ok = call.ctx().host().set_app_menu(menu, [](const std::string& id) {
      gtk::testing::report({{"event", "menu"}, {"id", id}});
    });
    return Response::json(ok);
  }));
  p.on_event = [](AppContext&, const RunEvent& event) {
    static constexpr const char* kKinds[] = {"ready", "exit-requested", "exit",
                                             "window-close-requested"};
    gtk::testing::report({{"event", "run"},
                          {"kind", kKinds[static_cast<int>(event.kind)]},
                          {"window", event.window}});
  };
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own start-up, with the test plugins, grants and fakes added around the host.
  shell::run(argc, argv, [](Builder& builder, app::ApplicationContext& context) {
    auto hooks = testing::test_hooks_plugin();
    testing::add_midi_test_hooks(hooks, midi::testing::shared_fake_midi_system());
    testing::add_audio_test_hooks(hooks, audio::testing::shared_fake_audio_input());
    builder.plugin(std::move(hooks));
    builder.plugin(observer_plugin());
    PermissionSet permissions = context.permissions;
    testing::grant_test_hooks(permissions);
    testing::grant_midi_test_hooks(permissions);
    testing::grant_audio_test_hooks(permissions);
    for (const char* name : {"close", "destroy", "cancel_close"}) permissions.grant("window", name);
    for (const char* name : {"ask", "install_menu"})
      permissions.grant("kestrin-test-desktop", name);
    builder.permissions(std::move(permissions));

    gtk::DesktopOptions options;
    options.assets = test_assets();
    options.windows = context.windows;
    options.backends = [] {
      auto backends = gtk::testing::fake_backends();
      // A test of a page that never answers its close request waits this long, not 5 seconds.
      if (const char* ms = std::getenv("KESTRIN_TEST_CLOSE_ANSWER_MS"))
        backends.close_answer_timeout = std::chrono::milliseconds(std::atoi(ms));
      return backends;
    };
    options.on_ready = gtk::testing::start_control;
    options.on_fatal = [](const std::string& message) { shell::panic(message); };
    // A test of the fatal path asks for a window that cannot be built: a second "main".
    if (std::getenv("KESTRIN_TEST_WINDOW_TWICE")) options.windows.push_back(options.windows.at(0));
    return gtk::run_desktop(builder, options);
  });
}
