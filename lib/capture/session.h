#pragma once

// A capture session: one open audio input with its running stream, the ring the stream fills,
// the meters and the take recorder. A session thread builds, starts and watches the stream; the
// opening command waits for it at most five seconds. A stream that fails later leaves its first
// error in `device_error`, and the watch raises the input-stopped flag within 50 ms.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/capture/devices.h"
#include "lib/capture/error.h"
#include "lib/capture/live_takes.h"
#include "lib/capture/recorder.h"
#include "platform/audio/audio_input.h"
#include "platform/core/clock.h"
#include "platform/core/fs/fs.h"
#include "platform/core/json.h"

namespace kestrin::capture {

inline constexpr std::string_view kInputStalled =
    "The input stopped delivering audio. Check its connection, then open it again.";

struct SessionOptions {
  std::optional<std::string> device_id;  // key or name; none is the default input
  std::optional<std::uint16_t> channels;
  std::optional<std::uint32_t> sample_rate;  // a preference, not a requirement
  std::vector<std::uint16_t> channel_map;    // empty: every stream channel in order
  std::optional<double> ring_seconds;
};

// Reads the `options` of `open` (null: all defaults). The error is the reason for the bridge's
// invalid-argument text.
std::expected<SessionOptions, std::string> read_session_options(const Json& value);

struct SessionInfo {
  std::string device_name;
  std::uint16_t input_channels = 0;
  std::uint16_t recorded_channels = 0;
  std::uint32_t sample_rate = 0;
  audio::SampleFormat format = audio::SampleFormat::F32;
  const DeviceProfile* profile = nullptr;
};
Json to_json(const SessionInfo& info);

// What a session needs of the outside: the input layer, the clock of its deadlines and watch,
// and the file system of its takes.
struct SessionDeps {
  std::shared_ptr<audio::AudioInput> input;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<fs::Fs> fs;
  std::shared_ptr<LiveTakes> live;
};

class CaptureSession {
 public:
  static constexpr auto kStartDeadline = std::chrono::seconds(5);
  static constexpr auto kWatchInterval = std::chrono::milliseconds(50);
  static constexpr auto kStopWait = std::chrono::seconds(2);
  // An open input that delivers nothing for this long has stopped.
  static constexpr auto kStallTimeout = std::chrono::seconds(3);

  static CaptureResult<std::unique_ptr<CaptureSession>> open(const SessionOptions& options,
                                                             const SessionDeps& deps);
  // A running take is stopped (its result dropped), then the stream is shut down.
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // Finishes a running take as `stop` would, then shuts down; the take's summary, if one ran.
  CaptureResult<std::optional<TakeSummary>> close();
  // Stops the session thread and its stream; idempotent.
  void shutdown();

  Recorder& recorder() { return *recorder_; }
  const SessionInfo& info() const { return info_; }
  // The first error the stream reported (or the watch, for an input that stopped delivering).
  std::optional<std::string> device_error() const;
  // Plays the input on the system's output while on.
  CaptureResult<void> set_monitor(bool on);

  struct Link;

 private:
  CaptureSession() = default;

  std::unique_ptr<Recorder> recorder_;
  SessionInfo info_;
  std::shared_ptr<Link> link_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace kestrin::capture
