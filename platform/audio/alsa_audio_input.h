#pragma once

// The Linux audio input layer over alsa-lib. Lists the `default` PCM (which routes through
// PipeWire or PulseAudio, where the cards are usually owned) and every capture device of a card:
// one this process holds keeps its place and key, one another program holds is listed as busy.
// USB capabilities come from /proc/asound, so listing never opens (and never disturbs) a USB
// device; other cards are probed through `hw:` for their real limits. Streams open through
// `plughw`, so 24-bit-only inputs still deliver floats, read in periods of `kPeriod`.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/audio/audio_input.h"

namespace kestrin::audio {

inline constexpr auto kPeriod = std::chrono::milliseconds(10);

struct AlsaPaths {
  std::filesystem::path proc = "/proc/asound";
  std::filesystem::path sys = "/sys/class/sound";
  // The PCM a monitored input plays on.
  std::string monitor = "default";
};

std::unique_ptr<AudioInput> make_alsa_audio_input(AlsaPaths paths = {});

// The capture ranges of a USB card's /proc/asound stream file (its "Capture:" section): one
// range per listed rate, or one for a continuous span, at the altset's channel count, as floats.
std::vector<SupportedRange> parse_usb_stream_ranges(std::string_view text);

}  // namespace kestrin::audio
