#include "src/app_plugins.h"

#include "plugins/midi/midi_plugin.h"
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
  builder.plugin(midi::init(midi_system()));  // after vantorel-library and vantorel-capture
  builder.commands(CommandTable{});
}

}  // namespace kestrin::app
