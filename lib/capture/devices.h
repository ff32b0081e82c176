#pragma once

// Which audio inputs there are and what they are: keys that stay the same while the set of
// devices does (also for two devices of one name), display names that tell such devices apart,
// the channels and usual rates each offers, the default input, and the built-in device profiles
// matched by name. Every call enumerates afresh; nothing is cached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/capture/error.h"
#include "platform/audio/audio_input.h"
#include "platform/core/json.h"

namespace kestrin::capture {

struct ProfileTrack {
  std::string_view label;
  std::vector<std::uint16_t> channels;
};

struct DeviceProfile {
  std::string_view id;
  std::string_view label;
  std::vector<std::string_view> name_patterns;  // lower-case fragments of an input name
  std::uint16_t input_channels;
  std::uint32_t sample_rate;
  std::uint16_t bits_per_sample;
  std::vector<ProfileTrack> tracks;
  bool verified;
  std::string_view notes;
};

// The built-in table, in its fixed order (also the matching order).
const std::vector<DeviceProfile>& device_profiles();
// The first row with a pattern inside the lower-cased name; none when no row matches.
const DeviceProfile* profile_for(std::string_view name);
Json to_json(const DeviceProfile& profile);

struct ListedInput {
  std::string name;
  std::optional<std::string> uid;
  bool busy = false;
};

struct Listing {
  std::vector<std::pair<audio::InputDevice, std::vector<audio::SupportedRange>>> devices;
  std::vector<ListedInput> inputs;  // same order as `devices`
  std::optional<std::string> default_uid;
  std::optional<std::string> default_name;
};

// The usable inputs: named, with at least one range of some channels, and those another program
// holds (busy), whatever is known of them. One listing of the layer.
CaptureResult<Listing> listing(audio::AudioInput& input);

struct DesktopKey {
  std::string key;
  std::string name;  // display name
};
std::vector<DesktopKey> desktop_keys(const std::vector<ListedInput>& inputs);

std::uint16_t max_channels(const std::vector<audio::SupportedRange>& ranges);

struct InputDeviceInfo {
  std::string key;
  std::string name;
  bool is_default = false;
  bool busy = false;
  std::uint16_t max_input_channels = 0;
  std::vector<std::uint32_t> sample_rates;
  const DeviceProfile* profile = nullptr;
};
Json to_json(const InputDeviceInfo& info);

CaptureResult<std::vector<InputDeviceInfo>> list_inputs(audio::AudioInput& input);

}  // namespace kestrin::capture
