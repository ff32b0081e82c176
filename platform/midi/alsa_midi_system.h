#pragma once

#include <memory>

#include "platform/midi/midi_system.h"

namespace kestrin::midi {

// The Linux MIDI system over the ALSA sequencer. Each client is a sequencer client of its own;
// inputs and outputs are subscriptions, so a port that leaves the system ends them for good and a
// port number reused by another device never receives what was meant for the old one. Output to
// a hardware port goes through its rawmidi device where it can, so long System Exclusive frames
// arrive whole. Port ids are stable hashes of the client and port names (ALSA has no persistent
// unique id). Without a sequencer device (containers, CI) every client is refused and nothing is
// listed.
std::shared_ptr<MidiSystem> make_alsa_midi_system();

}  // namespace kestrin::midi
