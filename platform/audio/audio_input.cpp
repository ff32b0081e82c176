/*
 * Holds the shared parts of the input layer: the texts for formats and backend errors, and a
 * default `list` built on the virtual `devices`, `default_device` and `ranges`.
 */
#include "platform/audio/audio_input.h"

namespace kestrin::audio {

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::U16:
      return "u16";
  }
  return "f32";
}

std::expected<DeviceList, std::string> AudioInput::list() {
  auto all = devices();
  if (!all) return std::unexpected(all.error());
  DeviceList out;
  out.default_device = default_device();
  for (auto& d : *all) {
    // Ranges are read before the device is moved into the list; afterwards `d` is left without its
    // handle.
    auto r = ranges(d);
    out.devices.emplace_back(std::move(d), std::move(r));
  }
  return out;
}

std::string backend_error(std::string_view detail) {
  std::string out = "A backend-specific error has occurred: ";
  out.append(detail);
  return out;
}

}  // namespace kestrin::audio
