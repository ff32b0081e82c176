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

struct ChannelMeter {
  float peak = 0.0f;  // the largest level since the previous read; 1.0 is full scale
  bool clipped = false;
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
  // Each peak and clip flag since the previous read, reset by the read.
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
};

}  // namespace kestrin::capture
