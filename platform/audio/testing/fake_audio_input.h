#pragma once

// A scripted audio input for tests and the test build: devices come and go on request, a
// generator makes the samples (a sine, silence, bursts or given samples), blocks are pumped by
// the test on its own thread or paced in real time by a clock, and every step can fail.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_input.h"
#include "platform/core/clock.h"

namespace kestrin::audio::testing {

class FakeAudioInput final : public AudioInput {
 public:
  struct Device {
    std::string name;
    std::optional<std::string> uid;
    std::vector<SupportedRange> ranges;
    bool name_readable = true;
    bool busy = false;  // held by another program
  };
  // The value of one sample, full scale 1.0, by stream frame (from the stream's start) and channel.
  using Generator = std::function<float(std::uint64_t frame, std::uint16_t channel)>;

  static Generator silence();
  static Generator sine(float hz, float amplitude, std::uint32_t rate);
  // `on` frames at `amplitude` (alternating sign by channel), then `off` frames of silence.
  static Generator bursts(std::uint64_t on, std::uint64_t off, float amplitude);
  // Interleaved samples of `channels`, then silence.
  static Generator samples(std::vector<float> interleaved, std::uint16_t channels);

  // A device with the given ranges; `rates` as one range, F32, at `channels`.
  static Device simple(std::string name, std::uint16_t channels, std::uint32_t min_rate = 44100,
                       std::uint32_t max_rate = 48000, std::optional<std::string> uid = {});

  FakeAudioInput();
  ~FakeAudioInput() override;

  // Returns the device's handle.
  std::string add_device(Device device);
  void remove_device(const std::string& handle);
  void set_default(std::optional<std::string> handle);

  void set_generator(Generator generator);
  void set_block_frames(std::size_t frames);

  // Faults: a text makes the step fail with it; none clears the fault.
  void fail_listing(std::optional<std::string> text);
  void fail_build(std::optional<std::string> text);
  void fail_start(std::optional<std::string> text);
  // While held, build_stream waits (the input that never starts).
  void hold_builds(bool hold);
  // Waits (up to a bound of real time) until `count` builds are held.
  bool wait_for_held_builds(int count);

  // Delivers `blocks` blocks to the running stream on the calling thread; returns the frames
  // delivered (0 without a running stream).
  std::uint64_t pump(std::size_t blocks);
  // Reports a stream failure through the running stream's error callback.
  void report_error(const std::string& text);
  // Streams built from now on report overruns (a real device's do; the default is not to).
  void set_reports_overruns(bool on);
  // Reports an overrun that lost `frames` through the running stream's overrun callback.
  void report_overrun(std::uint64_t frames);
  // Whether the running stream plays its input; a text makes turning it on fail.
  bool monitoring() const;
  void fail_monitor(std::optional<std::string> text);
  // Delivers blocks in real time on a thread of its own, by `clock`, until stopped.
  void start_pacing(std::shared_ptr<Clock> clock);
  void stop_pacing();

  int running_streams() const;
  int streams_built() const;
  // Waits (up to a bound of real time) until `count` streams have been started in all.
  bool wait_for_starts(int count);
  std::optional<StreamConfig> last_config() const;

  // AudioInput
  std::expected<std::vector<InputDevice>, std::string> devices() override;
  std::optional<InputDevice> default_device() override;
  std::vector<SupportedRange> ranges(const InputDevice& device) override;
  std::expected<std::unique_ptr<InputStream>, std::string> build_stream(
      const InputDevice& device, const StreamConfig& config, InputCallbacks callbacks) override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The one fake of a test build (KESTRIN_TEST_HOOKS): the plugin and the test hooks share it.
std::shared_ptr<FakeAudioInput> shared_fake_audio_input();

}  // namespace kestrin::audio::testing
