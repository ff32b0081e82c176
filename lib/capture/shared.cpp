#include "lib/capture/shared.h"

#include <bit>

namespace kestrin::capture {

Shared::Shared(std::size_t channels)
    : channels_(channels),
      peaks_(new std::atomic<std::uint32_t>[channels]),
      clips_(new std::atomic<bool>[channels]) {
  for (std::size_t i = 0; i < channels; ++i) {
    peaks_[i].store(0);
    clips_[i].store(false);
  }
}

void Shared::raise_peak(std::size_t channel, float level) {
  const auto bits = std::bit_cast<std::uint32_t>(level);
  auto& cell = peaks_[channel];
  std::uint32_t old = cell.load(std::memory_order_relaxed);
  while (old < bits && !cell.compare_exchange_weak(old, bits, std::memory_order_relaxed)) {
  }
}

std::vector<ChannelMeter> Shared::read_meters() {
  std::vector<ChannelMeter> out(channels_);
  for (std::size_t i = 0; i < channels_; ++i) {
    out[i].peak = std::bit_cast<float>(peaks_[i].exchange(0));
    out[i].clipped = clips_[i].exchange(false);
  }
  return out;
}

}  // namespace kestrin::capture
