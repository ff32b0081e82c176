#include "src/app_plugins.h"

#include "plugins/midi/midi_plugin.h"
#include "src/recovery/recovery.h"
#ifdef KESTRIN_TEST_HOOKS
#include "platform/midi/testing/fake_midi_system.h"
#else
#include "platform/midi/alsa_midi_system.h"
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

}  // namespace

void register_plugins(Builder& builder) {
  // Each area adds its plugin here at its place in the start-up order.

  // --- Launch recovery (after single instance, before logging): the ladder runs at set-up,
  // before any window exists; the plugin also carries the web-content-terminated and page-load
  // hooks.
  builder.plugin(recovery::recovery_plugin());
  // ---

  builder.plugin(midi::init(midi_system()));  // after vantorel-library and vantorel-capture

  CommandTable commands;
  for (auto& command : recovery::recovery_commands()) commands.add(std::move(command));
  builder.commands(std::move(commands));
}

}  // namespace kestrin::app
