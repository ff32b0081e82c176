#pragma once

// The level gate between the capture ring and a take's files. With a trigger it holds the take
// back, keeping a pre-roll of the latest audio, until a sample reaches the trigger level; with
// silence auto-stop it ends the take once every channel has stayed below a level for a while.
// Runs on the writer thread without allocating: the pre-roll is sized when the take starts.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/capture/error.h"

namespace kestrin::capture {

struct TriggerOptions {
  float threshold_db = -60.0f;  // -60 to -12 dBFS
  std::uint32_t pre_roll_ms = 100;
};

struct AutoStopOptions {
  float threshold_db = -80.0f;  // -80 to -12 dBFS
  float after_seconds = 1.0f;   // 1 to 60
};

// A level in dBFS as an amplitude on the 24-bit scale, at least 1: -60 gives 8389.
std::uint32_t level_amplitude(float db);

// Where the frames that belong to a take go. Blocks always hold whole frames.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual CaptureResult<void> write(std::span<const std::int32_t> samples) = 0;
};

class Gate {
 public:
  Gate(const std::optional<TriggerOptions>& trigger,
       const std::optional<AutoStopOptions>& auto_stop, std::uint32_t rate, std::uint16_t channels);

  // Passes the block's frames that belong to the take to `sink`; a trailing partial frame is
  // ignored. A sink error ends the feed and is returned.
  CaptureResult<void> feed(std::span<const std::int32_t> block, FrameSink& sink);
  // Keeps whole frames as pre-roll, dropping the oldest beyond its size.
  void hold(std::span<const std::int32_t> samples);

  bool is_open() const { return open_; }
  bool auto_stopped() const { return auto_stopped_; }
  // The take frame position of the first frame passed to the sink: frames before it were
  // discarded, and captured-frame counts become file positions by subtracting it.
  std::uint64_t skipped() const { return skipped_; }
  // Frames fed since the take began.
  std::uint64_t fed() const { return fed_; }

 private:
  CaptureResult<void> pass_open(std::span<const std::int32_t> frames, FrameSink& sink);

  bool open_;
  std::uint64_t skipped_ = 0;
  bool auto_stop_ = false;
  std::uint64_t silence_frames_ = 0;
  std::uint64_t silence_run_ = 0;
  std::uint32_t silence_level_ = 0;
  // The pre-roll: a circular buffer of `pre_roll_size_` samples, `held_` of them in use.
  std::vector<std::int32_t> pre_roll_;
  std::size_t pre_roll_start_ = 0;
  std::size_t held_ = 0;
  bool trigger_ = false;
  std::uint32_t trigger_level_ = 0;
  std::uint64_t channels_;
  std::uint64_t pre_roll_size_ = 0;
  std::uint64_t fed_ = 0;
  bool auto_stopped_ = false;
};

}  // namespace kestrin::capture
