#pragma once

// The Linux audio input layer over alsa-lib. Lists the `default` PCM (which routes through
// PipeWire or PulseAudio, where the cards are usually owned) and every capture device of a card
// that nobody holds open; USB capabilities come from /proc/asound, so listing never opens (and
// never disturbs) a USB device. Streams open through `plughw`, so 24-bit-only USB inputs still
// deliver floats.

#include <filesystem>
#include <memory>

#include "platform/audio/audio_input.h"

namespace kestrin::audio {

// `proc` and `sys` are /proc/asound and /sys/class/sound, replaceable for tests.
std::unique_ptr<AudioInput> make_alsa_audio_input(std::filesystem::path proc = "/proc/asound",
                                                  std::filesystem::path sys = "/sys/class/sound");

// The capture ranges of a USB card's /proc/asound stream file (its "Capture:" section): one
// range per listed rate, or one for a continuous span, at the altset's channel count, as floats.
std::vector<SupportedRange> parse_usb_stream_ranges(std::string_view text);

}  // namespace kestrin::audio
