#include "src/app_plugins.h"

#include <cstdlib>
#include "platform/services/app_plugin.h"
#include "platform/services/desktop_plugins.h"
#include "platform/services/fs_plugin.h"
#include "platform/services/http_plugin.h"
#include "platform/services/resources.h"
#include "platform/services/single_instance.h"
#include "platform/services/small_plugins.h"
#include "platform/services/store.h"
#include "plugins/capture/capture_plugin.h"
#include "plugins/insets/insets_plugin.h"
#include "plugins/library/library_plugin.h"
#include "plugins/midi/midi_plugin.h"
#include "plugins/review/review_plugin.h"
#include "plugins/share/share_plugin.h"
#include "plugins/splash/splash_plugin.h"
#include "src/context/context.h"
#include "src/ep2350/commands.h"
#include "src/recovery/recovery.h"
#include "src/shell/commands.h"
#include "src/shell/opened_files.h"
#include "src/shell/session_log.h"
#include "src/shell/setup.h"
#include "src/shell/single_instance.h"
#include "src/shell/stems_plugin.h"
#include "src/stems/commands.h"

#include "platform/audio/alsa_audio_input.h"
#ifdef KESTRIN_TEST_HOOKS
#include "platform/audio/testing/fake_audio_input.h"
#include "platform/midi/testing/fake_midi_system.h"
#include "platform/volumes/testing/fake_volume_system.h"
#include "src/testing/platform_fakes.h"
#else
#include "platform/midi/alsa_midi_system.h"
#include "platform/volumes/linux_volume_system.h"
#include "platform/volumes/udisks_ejector.h"
#endif

namespace kestrin::app {

namespace {

// The test build of the program (KESTRIN_TEST_HOOKS) runs on the in-process device fakes.
std::shared_ptr<midi::MidiSystem> midi_system() {
#ifdef KESTRIN_TEST_HOOKS
  return midi::testing::shared_fake_midi_system();
#else
  return midi::make_alsa_midi_system();
#endif
}

std::shared_ptr<audio::AudioInput> audio_input() {
#ifdef KESTRIN_TEST_HOOKS
  // A test that lays out a sound card of its own (its /proc/asound and /sys/class/sound under
  // one folder, its PCMs in ALSA_CONFIG_PATH) runs the real ALSA input on it.
  if (const char* rig = std::getenv("KESTRIN_TEST_ALSA_RIG"); rig && *rig) {
    const std::filesystem::path root(rig);
    return audio::make_alsa_audio_input({root / "proc", root / "sys"});
  }
  return audio::testing::shared_fake_audio_input();
#else
  return audio::make_alsa_audio_input();
#endif
}

// The test build sees no disk of the machine: its volumes are the fake's, which tests fill.
std::shared_ptr<ep2350::Service> ep2350_service() {
#ifdef KESTRIN_TEST_HOOKS
  return std::make_shared<ep2350::Service>(ep2350::system_env(
      volumes::testing::shared_fake_volume_system(), volumes::testing::shared_fake_ejector()));
#else
  return std::make_shared<ep2350::Service>(
      ep2350::system_env(volumes::make_linux_volume_system(), volumes::make_udisks_ejector()));
#endif
}

}  // namespace

void register_plugins(Builder& builder) {
#ifdef KESTRIN_TEST_HOOKS
  // No browser, notification or keyring of the user's desktop is touched.
  register_plugins(builder, testing::fake_platform_backends());
#else
  register_plugins(builder, PlatformBackends{});
#endif
}

void register_plugins(Builder& builder, const PlatformBackends& backends) {
  // Plugins set up in the order they are added, so each is added after what it relies on.

  // Single instance first: a second launch must hand its arguments and working folder to this
  // one (which tells every listener with `newInstance`) before it opens anything itself.
  builder.plugin(services::single_instance_plugin(shell::on_second_instance));

  // Launch recovery before logging and before any window: its ladder runs at set-up, and the
  // plugin also carries the web-content-terminated and page-load hooks.
  builder.plugin(recovery::recovery_plugin());

  // The platform services, logging first so the others' set-up is in the session log: the
  // session log file, and the command that brings the page's lines into it.
  builder.plugin(shell::session_log_plugin());
  builder.plugin(services::log_plugin());
  builder.plugin(services::opener_plugin(backends.opener));
  builder.plugin(services::store_plugin());
  builder.plugin(services::process_plugin());
  builder.plugin(services::dialog_plugin());
  builder.plugin(services::os_plugin());
  builder.plugin(services::notification_plugin(backends.notifier));
  builder.plugin(services::fs_plugin(backends.files));
  builder.plugin(services::http_plugin());
  builder.plugin(services::deep_link_plugin(deep_link_schemes()));
  // Sound files the program was opened with ("Open With Kestrin"), for the Sample Editor.
  builder.plugin(shell::opened_files_plugin());
  // The shell's own helpers the interface calls: handles, paths, the app's facts, the keychain.
  builder.plugin(services::resources_plugin());
  builder.plugin(services::app_plugin());
  builder.plugin(services::path_plugin());
  builder.plugin(services::keychain_plugin(backends.secrets));

  // The phone and tablet plugins (not granted to the desktop window).
  builder.plugin(plugins::share_plugin());
  builder.plugin(shell::stems_placeholder_plugin());
  builder.plugin(plugins::review_plugin());
  builder.plugin(plugins::insets_plugin());
  builder.plugin(plugins::splash_plugin());

  // The domain plugins. vantorel-library opens the library folder at set-up; a failed open is
  // kept and reported by every library command.
  builder.plugin(library_plugin::plugin());
  // vantorel-capture opens no input until the page asks.
  builder.plugin(capture_plugin::plugin(audio_input()));
  builder.plugin(midi::init(midi_system()));  // after vantorel-library and vantorel-capture

  // The application command table: the shell's own commands, then each module's.
  CommandTable commands = shell::commands();
  for (auto& command : recovery::recovery_commands()) commands.add(std::move(command));
  for (auto& command : ep2350::commands(ep2350_service())) commands.add(std::move(command));
  const auto stems_env = backends.stems ? backends.stems : stems::system_env();
  for (auto& command : stems::commands(stems_env)) commands.add(std::move(command));
  builder.commands(std::move(commands));

  // Window-state persistence is the desktop host's own. The set-up step comes last: it runs on
  // the first ready event and calls on everything above.
  builder.plugin(shell::setup_plugin(stems_env));
}

}  // namespace kestrin::app
