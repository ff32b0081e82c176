#pragma once

#include <memory>

#include "platform/core/permissions.h"
#include "platform/core/plugin.h"
#include "platform/midi/testing/fake_midi_system.h"

namespace kestrin::testing {

// Commands that let end-to-end tests plug devices into the fake MIDI system (test hosts only):
//   midi_add_peer {name, reply}: a device with an input and an output port named `name`, both
//     with the id it answers ({"id": "<port id>"}); it answers the identity inquiry
//     (F0 7E <any> 06 01 F7) with `reply`, delivered in three packets.
//   midi_remove_peer {name}: unplugs it.
//   midi_add_relay_peer {name}: a device like the above that answers nothing itself: what is
//     sent to it is kept for midi_relay_take (the bytes, as raw bytes), and midi_relay_send (a
//     raw body) arrives from it, so a test can stand a device of its own behind real ports.
void add_midi_test_hooks(Plugin& plugin, std::shared_ptr<midi::testing::FakeMidiSystem> system);
void grant_midi_test_hooks(PermissionSet& permissions);

}  // namespace kestrin::testing
