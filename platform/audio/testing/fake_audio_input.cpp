/*
 * Hands out scripted devices and streams, and turns a generator's floats into interleaved blocks
 * in the stream's sample format. build_stream makes a state with the caller's callbacks, start()
 * registers it as the current stream, and from then on pump or the pacing thread sends blocks
 * through Core::deliver into those callbacks. Settings, faults and counters live in a Core shared
 * by the input, its streams and the pacer, under one mutex; a stream's own flags have a second
 * mutex. A stream has to be built and then started before anything reaches it.
 */
#include "platform/audio/testing/fake_audio_input.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

namespace kestrin::audio::testing {

// Not anonymous: a member of `FakeAudioInput::Core` holds it, and a class of external linkage may
// not hold a type of internal linkage (GCC says so once the file is compiled in a batch).
namespace fake_input_parts {
// Shared by the FakeStream that owns the stream and whoever is delivering to it. config, callbacks
// and reports_overruns are fixed at build; the other flags and frame change under deliver_mu.
struct StreamState {
  std::mutex deliver_mu;  // held while a callback runs, so closing waits for it
  bool running = false;
  bool closed = false;
  bool errored = false;
  bool reports_overruns = false;
  bool monitoring = false;
  StreamConfig config;
  InputCallbacks callbacks;
  std::uint64_t frame = 0;
};
}  // namespace fake_input_parts

namespace {

template <class T>
T convert(float v) {
  const double x = std::clamp(static_cast<double>(v), -1.0, 1.0);
  if constexpr (std::is_same_v<T, std::int32_t>)
    return static_cast<std::int32_t>(std::clamp(x * 2147483648.0, -2147483648.0, 2147483647.0));
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return static_cast<std::int16_t>(std::clamp(x * 32768.0, -32768.0, 32767.0));
  else
    return static_cast<std::uint16_t>(std::clamp(x * 32768.0 + 32768.0, 0.0, 65535.0));
}

}  // namespace

// Held by shared_ptr so that a stream can outlive the FakeAudioInput that built it. mu guards the
// fields here except pacer.
struct FakeAudioInput::Core {
  mutable std::mutex mu;
  std::condition_variable cv;
  struct Entry {
    std::string handle;
    Device device;
  };
  std::vector<Entry> devices;
  std::optional<std::string> default_handle;
  std::uint64_t next_handle = 1;
  Generator generator = FakeAudioInput::silence();
  std::size_t block_frames = 256;
  // A fault stays in force until it is cleared; failing once does not use it up.
  std::optional<std::string> listing_fault, build_fault, start_fault, monitor_fault;
  bool hold = false;
  // Builds now inside build_stream's wait, not a running total.
  int held_builds = 0;
  bool reports_overruns = false;
  int built = 0;
  int started = 0;
  std::optional<StreamConfig> last_config;
  // Weak, so the stream's owner alone decides how long it lives. Starting a second stream replaces
  // the first here, and the first then gets no more blocks.
  std::weak_ptr<fake_input_parts::StreamState> current;

  // The thread's function holds a reference to this Core, so the Core cannot go away until the
  // thread has been stopped.
  std::jthread pacer;

  // The returned pointer keeps the state alive even if the stream is destroyed meanwhile, so
  // callers still have to check its flags under deliver_mu.
  std::shared_ptr<fake_input_parts::StreamState> running() {
    std::lock_guard lock(mu);
    auto s = current.lock();
    return s;
  }

  // Settings are copied under mu, which is released before the generator and callbacks run; a
  // change made meanwhile counts from the next call. deliver_mu is held for all the blocks, so
  // closing waits for the whole call. Callbacks run under that lock and must not destroy their
  // stream. With 256-frame blocks, 3 blocks return 768.
  std::uint64_t deliver(const std::shared_ptr<fake_input_parts::StreamState>& s,
                        std::size_t blocks) {
    Generator gen;
    std::size_t frames;
    {
      std::lock_guard lock(mu);
      gen = generator;
      frames = block_frames;
    }
    std::lock_guard lock(s->deliver_mu);
    // start() registers the stream before it sets running, so a stream found through current may
    // not be ready yet.
    if (!s->running || s->closed || s->errored) return 0;
    const std::uint16_t n = s->config.channels;
    std::vector<float> block(frames * n);
    std::uint64_t delivered = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      // Frame numbers go on from the previous block, so the signal has no seam. With two channels,
      // frame 3 of channel 1 goes to index 7.
      for (std::size_t f = 0; f < frames; ++f)
        for (std::uint16_t c = 0; c < n; ++c) block[f * n + c] = gen(s->frame + f, c);
      s->frame += frames;
      delivered += frames;
      send(*s, block);
    }
    return delivered;
  }

  // The caller holds deliver_mu. A format without a callback drops the block, though the stream's
  // frame count has already moved on. F32 passes through unclamped, so values beyond 1.0 reach the
  // callback as generated.
  static void send(fake_input_parts::StreamState& s, const std::vector<float>& block) {
    auto as = [&]<class T>(const std::function<void(std::span<const T>)>& cb) {
      if (!cb) return;
      std::vector<T> out(block.size());
      std::transform(block.begin(), block.end(), out.begin(), convert<T>);
      cb(std::span<const T>(out));
    };
    switch (s.config.format) {
      case SampleFormat::F32:
        if (s.callbacks.f32) s.callbacks.f32(std::span<const float>(block));
        break;
      case SampleFormat::I32:
        as(s.callbacks.i32);
        break;
      case SampleFormat::I16:
        as(s.callbacks.i16);
        break;
      case SampleFormat::U16:
        as(s.callbacks.u16);
        break;
    }
  }
};

namespace {

class FakeStream final : public InputStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioInput::Core> core,
             std::shared_ptr<fake_input_parts::StreamState> state)
      : core_(std::move(core)), state_(std::move(state)) {}
  // Waits for a delivery under way. The flag then stops one that had already fetched the state and
  // was waiting for the lock.
  ~FakeStream() override {
    std::lock_guard lock(state_->deliver_mu);
    state_->closed = true;
  }
  // A start that fails leaves the counter and the current stream untouched. The two locks are
  // taken one after the other, not nested; the notification wakes wait_for_starts.
  std::expected<void, std::string> start() override {
    {
      std::lock_guard lock(core_->mu);
      if (core_->start_fault) return std::unexpected(*core_->start_fault);
      ++core_->started;
      core_->current = state_;
    }
    core_->cv.notify_all();
    std::lock_guard lock(state_->deliver_mu);
    state_->running = true;
    return {};
  }
  bool reports_overruns() const override { return state_->reports_overruns; }
  // The fault applies only to turning monitoring on; turning it off succeeds regardless.
  std::expected<void, std::string> set_monitor(bool on) override {
    {
      std::lock_guard lock(core_->mu);
      if (on && core_->monitor_fault) return std::unexpected(*core_->monitor_fault);
    }
    std::lock_guard lock(state_->deliver_mu);
    state_->monitoring = on;
    return {};
  }

 private:
  std::shared_ptr<FakeAudioInput::Core> core_;
  std::shared_ptr<fake_input_parts::StreamState> state_;
};

}  // namespace

FakeAudioInput::Generator FakeAudioInput::silence() {
  return [](std::uint64_t, std::uint16_t) { return 0.0f; };
}

// The phase comes from the absolute frame, so block size does not affect the wave. Channels are
// 0.5 radians apart, which makes swapped channels visible. At 1000 Hz and 48000, frame 12 is a
// quarter period, so channel 0 is at its peak.
FakeAudioInput::Generator FakeAudioInput::sine(float hz, float amplitude, std::uint32_t rate) {
  return [=](std::uint64_t frame, std::uint16_t channel) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(frame) / rate;
    return static_cast<float>(amplitude * std::sin(phase + channel * 0.5));
  };
}

// With on = 3 and off = 2, frames 0 to 2 sound, 3 and 4 are silent and 5 sounds again. on + off
// must not be zero, as it is the divisor.
FakeAudioInput::Generator FakeAudioInput::bursts(std::uint64_t on, std::uint64_t off,
                                                 float amplitude) {
  return [=](std::uint64_t frame, std::uint16_t channel) {
    if (frame % (on + off) >= on) return 0.0f;
    return channel % 2 ? -amplitude : amplitude;
  };
}

FakeAudioInput::Generator FakeAudioInput::samples(std::vector<float> interleaved,
                                                  std::uint16_t channels) {
  // deliver copies the generator on every call; sharing the samples keeps that copy cheap.
  auto data = std::make_shared<std::vector<float>>(std::move(interleaved));
  return [=](std::uint64_t frame, std::uint16_t channel) {
    // Without this check, an extra channel would read a sample of the next frame.
    if (channel >= channels) return 0.0f;
    const std::uint64_t i = frame * channels + channel;
    return i < data->size() ? (*data)[i] : 0.0f;
  };
}

FakeAudioInput::Device FakeAudioInput::simple(std::string name, std::uint16_t channels,
                                              std::uint32_t min_rate, std::uint32_t max_rate,
                                              std::optional<std::string> uid) {
  return Device{std::move(name),
                std::move(uid),
                {SupportedRange{min_rate, max_rate, channels, SampleFormat::F32}}};
}

FakeAudioInput::FakeAudioInput() : core_(std::make_shared<Core>()) {}

FakeAudioInput::~FakeAudioInput() {
  stop_pacing();
}

// Handles count up and are not reused, so the handle of a removed device cannot match a later one.
std::string FakeAudioInput::add_device(Device device) {
  std::lock_guard lock(core_->mu);
  std::string handle = "fake:" + std::to_string(core_->next_handle++);
  core_->devices.push_back({handle, std::move(device)});
  return handle;
}

// A stream already built on the device goes on; use report_error to make it fail as well.
void FakeAudioInput::remove_device(const std::string& handle) {
  std::lock_guard lock(core_->mu);
  std::erase_if(core_->devices, [&](const Core::Entry& e) { return e.handle == handle; });
  if (core_->default_handle == handle) core_->default_handle.reset();
}

void FakeAudioInput::set_default(std::optional<std::string> handle) {
  std::lock_guard lock(core_->mu);
  core_->default_handle = std::move(handle);
}

void FakeAudioInput::set_generator(Generator generator) {
  std::lock_guard lock(core_->mu);
  core_->generator = std::move(generator);
}

void FakeAudioInput::set_block_frames(std::size_t frames) {
  std::lock_guard lock(core_->mu);
  // Zero becomes 1, so a block has at least one frame.
  core_->block_frames = std::max<std::size_t>(frames, 1);
}

void FakeAudioInput::fail_listing(std::optional<std::string> text) {
  std::lock_guard lock(core_->mu);
  core_->listing_fault = std::move(text);
}

void FakeAudioInput::fail_build(std::optional<std::string> text) {
  std::lock_guard lock(core_->mu);
  core_->build_fault = std::move(text);
}

void FakeAudioInput::fail_start(std::optional<std::string> text) {
  std::lock_guard lock(core_->mu);
  core_->start_fault = std::move(text);
}

void FakeAudioInput::hold_builds(bool hold) {
  {
    std::lock_guard lock(core_->mu);
    core_->hold = hold;
  }
  core_->cv.notify_all();
}

// Checking hold as well leaves out builds that have been let go but have not yet woken to lower
// the count. False after 30 seconds.
bool FakeAudioInput::wait_for_held_builds(int count) {
  std::unique_lock lock(core_->mu);
  return core_->cv.wait_for(lock, std::chrono::seconds(30),
                            [&] { return core_->hold && core_->held_builds >= count; });
}

std::uint64_t FakeAudioInput::pump(std::size_t blocks) {
  auto s = core_->running();
  return s ? core_->deliver(s, blocks) : 0;
}

// errored is set before the callback runs, so the error is reported once and later deliveries
// return 0.
void FakeAudioInput::report_error(const std::string& text) {
  auto s = core_->running();
  if (!s) return;
  std::lock_guard lock(s->deliver_mu);
  if (s->closed || s->errored) return;
  s->errored = true;
  if (s->callbacks.error) s->callbacks.error(text);
}

void FakeAudioInput::set_reports_overruns(bool on) {
  std::lock_guard lock(core_->mu);
  core_->reports_overruns = on;
}

// The generator's frame position does not move: the lost frames are only reported, not skipped in
// the signal.
void FakeAudioInput::report_overrun(std::uint64_t frames) {
  auto s = core_->running();
  if (!s) return;
  std::lock_guard lock(s->deliver_mu);
  if (s->closed || s->errored || !s->callbacks.overrun) return;
  s->callbacks.overrun(frames);
}

bool FakeAudioInput::monitoring() const {
  auto s = core_->running();
  if (!s) return false;
  std::lock_guard lock(s->deliver_mu);
  return s->monitoring && !s->closed;
}

void FakeAudioInput::fail_monitor(std::optional<std::string> text) {
  std::lock_guard lock(core_->mu);
  core_->monitor_fault = std::move(text);
}

void FakeAudioInput::start_pacing(std::shared_ptr<Clock> clock) {
  // The new thread would start before the assignment joined the old one, and both would deliver
  // for a while.
  stop_pacing();
  core_->pacer = std::jthread([core = core_, clock](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::size_t frames;
      {
        std::lock_guard lock(core->mu);
        frames = core->block_frames;
      }
      // Used for the pause while no stream is current, so pacing carries on until one starts.
      std::uint32_t rate = 48000;
      if (auto s = core->running()) {
        rate = std::max<std::uint32_t>(s->config.rate, 1);
        core->deliver(s, 1);
      }
      // Rounded down to whole milliseconds: 256 frames at 48000 wait 5 ms. The minimum of 1 keeps
      // very small blocks from spinning.
      const auto ms = std::max<std::int64_t>(1, static_cast<std::int64_t>(frames * 1000 / rate));
      if (!clock->sleep_for(std::chrono::milliseconds(ms), stop)) return;
    }
  });
}

// Can be called repeatedly or without a pacer. It waits for the block being delivered, so a
// callback on the pacing thread must not call it. No lock guards pacer, so starting and stopping
// must not overlap.
void FakeAudioInput::stop_pacing() {
  if (core_->pacer.joinable()) {
    core_->pacer.request_stop();
    core_->pacer.join();
  }
}

// Takes deliver_mu while holding mu. Code that holds deliver_mu, callbacks included, must
// therefore not take mu, or the two could deadlock. A stream that reported an error still counts
// until it is closed.
int FakeAudioInput::running_streams() const {
  std::lock_guard lock(core_->mu);
  auto s = core_->current.lock();
  if (!s) return 0;
  std::lock_guard slock(s->deliver_mu);
  return s->running && !s->closed ? 1 : 0;
}

int FakeAudioInput::streams_built() const {
  std::lock_guard lock(core_->mu);
  return core_->built;
}

bool FakeAudioInput::wait_for_starts(int count) {
  std::unique_lock lock(core_->mu);
  return core_->cv.wait_for(lock, std::chrono::seconds(30),
                            [&] { return core_->started >= count; });
}

std::optional<StreamConfig> FakeAudioInput::last_config() const {
  std::lock_guard lock(core_->mu);
  return core_->last_config;
}

std::expected<std::vector<InputDevice>, std::string> FakeAudioInput::devices() {
  std::lock_guard lock(core_->mu);
  if (core_->listing_fault) return std::unexpected(backend_error(*core_->listing_fault));
  std::vector<InputDevice> out;
  for (const auto& e : core_->devices)
    out.push_back({e.handle, e.device.name_readable ? std::optional(e.device.name) : std::nullopt,
                   e.device.uid, e.device.busy});
  return out;
}

std::optional<InputDevice> FakeAudioInput::default_device() {
  std::lock_guard lock(core_->mu);
  // set_default accepts any handle; one that matches no device ends up as no default below.
  if (!core_->default_handle) return std::nullopt;
  for (const auto& e : core_->devices)
    if (e.handle == *core_->default_handle)
      return InputDevice{e.handle,
                         e.device.name_readable ? std::optional(e.device.name) : std::nullopt,
                         e.device.uid, e.device.busy};
  return std::nullopt;
}

std::vector<SupportedRange> FakeAudioInput::ranges(const InputDevice& device) {
  std::lock_guard lock(core_->mu);
  for (const auto& e : core_->devices)
    if (e.handle == device.handle) return e.device.ranges;
  return {};
}

// The wait gives up mu, so devices and faults can change while a build is held; they are checked
// afterwards, as they stand then. The wait has no time limit and ends only when the hold is
// lifted. config is not compared with the device's ranges. The new stream gets no blocks until
// start().
std::expected<std::unique_ptr<InputStream>, std::string> FakeAudioInput::build_stream(
    const InputDevice& device, const StreamConfig& config, InputCallbacks callbacks) {
  std::unique_lock lock(core_->mu);
  ++core_->held_builds;
  core_->cv.notify_all();
  core_->cv.wait(lock, [&] { return !core_->hold; });
  --core_->held_builds;
  if (core_->build_fault) return std::unexpected(*core_->build_fault);
  auto entry = std::ranges::find(core_->devices, device.handle, &Core::Entry::handle);
  if (entry == core_->devices.end()) return std::unexpected(std::string(kDeviceNotAvailable));
  if (entry->device.busy) return std::unexpected(std::string(kDeviceBusy));
  ++core_->built;
  core_->last_config = config;
  auto state = std::make_shared<fake_input_parts::StreamState>();
  state->config = config;
  state->callbacks = std::move(callbacks);
  state->reports_overruns = core_->reports_overruns;
  return std::make_unique<FakeStream>(core_, std::move(state));
}

std::shared_ptr<FakeAudioInput> shared_fake_audio_input() {
  static auto fake = std::make_shared<FakeAudioInput>();
  return fake;
}

}  // namespace kestrin::audio::testing
