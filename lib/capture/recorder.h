#pragma once

// The take recorder: turns an open session into takes. Each take has a writer thread of its own
// that drains the capture ring through the level gate and the dropout detector into WAV parts.
// The command side and the writer share only the take's control (atomics and the marker
// queue), the session's `Shared` atomics and the lock-free ring.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/capture/error.h"
#include "lib/capture/gate.h"
#include "lib/capture/live_takes.h"
#include "lib/capture/ring.h"
#include "lib/capture/shared.h"
#include "lib/capture/summary.h"
#include "platform/core/fs/fs.h"
#include "platform/core/json.h"

namespace kestrin::capture {

struct TakeOptions {
  std::string path;  // relative to the recordings folder
  std::optional<std::uint64_t> max_file_bytes;
  std::optional<TriggerOptions> trigger;
  std::optional<AutoStopOptions> auto_stop;
};

// Reads the `options` of `record`: an object (unknown keys ignored) or an array of the values
// in key order. The error is the reason for the bridge's invalid-argument text.
std::expected<TakeOptions, std::string> read_take_options(const Json& value);

// Checks the ranges of the trigger and auto-stop settings.
CaptureResult<void> validate(const TakeOptions& options);

// Overrun reports of the input: -1 where it reports none. `progress` counts its blocks.
struct StreamStats {
  std::atomic<std::int64_t> xruns{-1};
  std::atomic<std::uint64_t> lost_frames{0};  // frames the overruns lost
  std::atomic<std::uint64_t> progress{0};
};

enum class TakeCommand : std::uint8_t { Run = 0, Stop = 1, Cancel = 2, Hold = 3 };

struct TakeControl {
  std::mutex markers_mu;
  std::vector<std::uint64_t> markers;  // captured-frame counts, queued by `marker`
  std::atomic<std::uint64_t> frames_written{0};
  std::atomic<std::uint64_t> dropouts{0};
  std::atomic<std::uint32_t> part{1};
  std::atomic<TakeCommand> command{TakeCommand::Run};
  std::atomic<bool> fault{false};
  std::atomic<bool> recording{false};
  std::atomic<bool> auto_stopped{false};
  std::atomic<bool> device_stopped{false};
  std::atomic<bool> ready{false};
  std::atomic<bool> held{false};
};

struct RecorderStatus {
  bool recording = false;
  bool armed = false;
  bool auto_stopped = false;
  bool device_stopped = false;
  std::optional<std::string> path;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t frames_written = 0;
  double seconds = 0;
  std::uint32_t part = 0;
  std::uint64_t dropped_frames = 0;
  std::uint64_t dropouts = 0;
  std::optional<std::uint64_t> xruns;
  std::optional<std::string> fault;
  bool ready = false;
  std::optional<std::uint64_t> lost_frames;  // to overruns, where the input reports them
};
Json to_json(const RecorderStatus& status);

inline constexpr std::string_view kWriterFault =
    "the writer stopped after a file error; stop the take to see it";

class Recorder {
 public:
  Recorder(std::shared_ptr<Shared> shared, std::shared_ptr<StreamStats> stats,
           RingConsumer consumer, std::uint32_t rate, std::uint16_t channels,
           std::shared_ptr<fs::Fs> fs, std::shared_ptr<LiveTakes> live = nullptr);
  // A running take is stopped; its result is dropped.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts a take into `take_path` (absolute, created free of links by the take scope).
  CaptureResult<void> record(const fs::Path& take_path, const TakeOptions& options);
  // Queues a marker at the current captured-frame count and returns it.
  CaptureResult<std::uint64_t> marker();
  // Ends the take with `Stop` or `Cancel`.
  CaptureResult<TakeSummary> finish(TakeCommand command);

  bool has_take() const { return active_.has_value(); }
  bool ring_present() const { return consumer_.has_value(); }
  // Not read-only: a writer's file error is latched as the take's fault text here.
  RecorderStatus status();

  std::uint16_t channels() const { return channels_; }
  std::uint32_t rate() const { return rate_; }
  const std::shared_ptr<Shared>& shared() const { return shared_; }

  struct Outcome;

 private:
  struct ActiveTake {
    std::optional<std::uint64_t> xruns_at_start;
    std::uint64_t lost_at_start = 0;
    fs::Path path;
    std::optional<std::string> fault;
    std::shared_ptr<TakeControl> control;
    std::thread writer;
    std::shared_ptr<Outcome> outcome;
    std::uint32_t generation;
  };

  std::optional<std::uint64_t> xruns_since(const ActiveTake& take) const;
  std::optional<std::uint64_t> lost_since(const ActiveTake& take) const;

  std::optional<ActiveTake> active_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<StreamStats> stats_;
  std::optional<RingConsumer> consumer_;
  std::uint32_t rate_;
  std::uint32_t generation_ = 0;
  std::uint16_t channels_;
  std::shared_ptr<fs::Fs> fs_;
  std::shared_ptr<LiveTakes> live_;
};

}  // namespace kestrin::capture
