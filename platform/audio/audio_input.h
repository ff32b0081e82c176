#pragma once

// The audio input layer: the system's capture devices, what each can deliver, and input streams
// that hand interleaved blocks to a data callback on a real-time thread. The capture engine
// codes against this; Linux has an ALSA implementation and tests a scripted fake.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::audio {

enum class SampleFormat : std::uint8_t { F32, I32, I16, U16 };

// "f32", "i32", "i16", "u16".
std::string_view format_name(SampleFormat format);

// One run of sample rates a device offers at one channel count and format.
struct SupportedRange {
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const SupportedRange&) const = default;
};

struct InputDevice {
  std::string handle;               // what the layer opens; opaque to callers
  std::optional<std::string> name;  // absent when it cannot be read
  std::optional<std::string> uid;   // stable across plugs while the device is the same
  bool busy = false;                // held by another program: listed, but it cannot be opened
};

// One listing of the layer: every device with its ranges, and the default input. A listing
// opens each device at most once (the default, behind a sound server, costs the most).
struct DeviceList {
  std::vector<std::pair<InputDevice, std::vector<SupportedRange>>> devices;
  std::optional<InputDevice> default_device;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// Only the callback of the stream's format is called, once per block, on the stream's
// real-time thread; it must not lock or allocate. `error` is called at most once per stream
// when it stops on its own (a device unplugged). `overrun` is called on the same thread after
// the device overran and the stream went on, with the frames the overrun lost.
struct InputCallbacks {
  std::function<void(std::span<const float>)> f32;
  std::function<void(std::span<const std::int32_t>)> i32;
  std::function<void(std::span<const std::int16_t>)> i16;
  std::function<void(std::span<const std::uint16_t>)> u16;
  std::function<void(const std::string&)> error;
  std::function<void(std::uint64_t lost_frames)> overrun;
};

// The texts of a failed stream build, as the interface shows them.
inline constexpr std::string_view kDeviceNotAvailable =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr std::string_view kConfigNotSupported =
    "The requested stream configuration is not supported by the device.";
inline constexpr std::string_view kInvalidArgument =
    "The requested device does not support this capability (invalid argument)";
inline constexpr std::string_view kDeviceBusy =
    "The requested device is in use by another program. Close it there and try again.";
// "A backend-specific error has occurred: <detail>".
std::string backend_error(std::string_view detail);

class InputStream {
 public:
  // Stops the stream; no callback runs after the destructor returns.
  virtual ~InputStream() = default;
  virtual std::expected<void, std::string> start() = 0;
  // Whether the stream reports its overruns through `InputCallbacks::overrun`.
  virtual bool reports_overruns() const { return false; }
  // Plays the input on the system's output while on. Called on the thread that started the
  // stream; a failure to reach the output is the text.
  virtual std::expected<void, std::string> set_monitor(bool on) {
    if (!on) return {};
    return std::unexpected(std::string("this input can't be monitored"));
  }
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // Devices with input channels, in the system's order; fails with a backend error text.
  virtual std::expected<std::vector<InputDevice>, std::string> devices() = 0;
  // Devices, their ranges and the default in one pass.
  virtual std::expected<DeviceList, std::string> list();
  virtual std::optional<InputDevice> default_device() = 0;
  // Empty when the device cannot be read.
  virtual std::vector<SupportedRange> ranges(const InputDevice& device) = 0;
  // Fails with one of the texts above.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_stream(
      const InputDevice& device, const StreamConfig& config, InputCallbacks callbacks) = 0;
};

}  // namespace kestrin::audio
