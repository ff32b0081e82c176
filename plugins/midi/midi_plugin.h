#pragma once

#include <memory>
#include <string_view>

#include "platform/core/clock.h"
#include "platform/core/permissions.h"
#include "platform/core/plugin.h"
#include "platform/midi/midi_system.h"

namespace kestrin::midi {

inline constexpr std::string_view kPluginName = "midi";
// The embedded web MIDI bridge script, run by the hosts at document start.
inline constexpr std::string_view kBridgeScriptKey = "/midi-bridge.js";
inline constexpr std::string_view kCommandNames[] = {"open_input", "close_input", "open_output",
                                                     "close_output", "output_send"};

// The `midi` plugin over `system`: its managed MidiState, the five commands, the bridge script,
// and a set-up that registers for device updates and starts the port poll. `clock` defaults to
// the real clocks.
Plugin init(std::shared_ptr<MidiSystem> system, std::shared_ptr<Clock> clock = nullptr);

}  // namespace kestrin::midi
