#pragma once

// What the audio callback shares with the rest of a session: meters, the fence, the take's
// frame counters and the input-stopped flag. Atomics only, so the callback never waits.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/capture/fence.h"

namespace kestrin::capture {

// The latest frames a level reads: what a page's analyser shows of a live input.
inline constexpr std::size_t kLevelWindow = 256;

struct ChannelMeter {
  float peak = 0.0f;  // the largest level since the previous read; 1.0 is full scale
  bool clipped = false;
  float level = 0.0f;  // the largest level of the latest `kLevelWindow` frames
  float rms = 0.0f;    // their root mean square
};

class Shared {
 public:
  // `channels` recorded channels (the channel map's length).
  explicit Shared(std::size_t channels);

  std::size_t channels() const { return channels_; }

  // Raises a channel's peak to `level` (a non-negative float), never lowering it: a read that
  // runs meanwhile reports it now or next time, never loses it.
  void raise_peak(std::size_t channel, float level);
  void set_clipped(std::size_t channel) { clips_[channel].store(true); }
  // The level and RMS of a channel's latest frames, replacing the ones before.
  void set_window(std::size_t channel, float level, float rms);
  // Each peak and clip flag since the previous read, reset by the read, and the latest levels.
  std::vector<ChannelMeter> read_meters();

  Fence fence;
  std::atomic<std::uint64_t> dropped_frames{0};   // blocks the full ring refused, in frames
  std::atomic<std::uint64_t> captured_frames{0};  // frames pushed into the ring
  std::atomic<bool> device_stopped{false};

 private:
  std::size_t channels_;
  // Bit patterns of non-negative floats: their integer order is their numeric order.
  std::unique_ptr<std::atomic<std::uint32_t>[]> peaks_;
  std::unique_ptr<std::atomic<bool>[]> clips_;
  std::unique_ptr<std::atomic<float>[]> levels_;
  std::unique_ptr<std::atomic<float>[]> rms_;
};

}  // namespace kestrin::capture
