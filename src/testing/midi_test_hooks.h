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
void add_midi_test_hooks(Plugin& plugin, std::shared_ptr<midi::testing::FakeMidiSystem> system);
void grant_midi_test_hooks(PermissionSet& permissions);

}  // namespace kestrin::testing
