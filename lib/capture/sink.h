#pragma once

// The session's data callback, called on the input layer's real-time thread once per hardware
// block. It meters every block and, only while a take's capture section is open, converts the
// recorded channels to 24-bit samples and pushes them into the ring. It takes no lock, makes no
// allocation and no system call: everything it touches exists before the stream starts.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/capture/ring.h"
#include "lib/capture/shared.h"

namespace kestrin::capture {

class CaptureSink {
 public:
  // `map` holds the stream channels to record, in order, each below `stream_channels` (the
  // session checked them).
  CaptureSink(std::shared_ptr<Shared> shared, RingProducer producer, std::vector<std::uint16_t> map,
              std::uint16_t stream_channels);

  // One block of interleaved samples, `stream_channels` per frame; a trailing partial frame is
  // ignored. One entry per sample type an input stream can deliver.
  void on_data(std::span<const float> block) { process(block); }
  void on_data(std::span<const std::int32_t> block) { process(block); }
  void on_data(std::span<const std::int16_t> block) { process(block); }
  void on_data(std::span<const std::uint16_t> block) { process(block); }

 private:
  template <class T>
  void process(std::span<const T> block);

  std::shared_ptr<Shared> shared_;
  RingProducer producer_;
  std::vector<std::uint16_t> map_;
  std::vector<float> scratch_;  // block peaks, one per recorded channel
  std::vector<float> recent_;   // the latest `kLevelWindow` levels of each recorded channel
  std::size_t recent_at_ = 0;   // where the next frame's levels go
  std::uint16_t stream_channels_;
};

}  // namespace kestrin::capture
