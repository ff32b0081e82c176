/*
 * Holds the meter values of each channel in atomics, so they can be written and read from
 * different threads without a lock; `read_meters` resets peaks and clips but leaves level and rms.
 */
#include "lib/capture/shared.h"

#include <bit>

namespace kestrin::capture {

Shared::Shared(std::size_t channels)
    : channels_(channels),
      peaks_(new std::atomic<std::uint32_t>[channels]),
      clips_(new std::atomic<bool>[channels]),
      levels_(new std::atomic<float>[channels]),
      rms_(new std::atomic<float>[channels]) {
  for (std::size_t i = 0; i < channels; ++i) {
    peaks_[i].store(0);
    clips_[i].store(false);
    levels_[i].store(0.0f);
    rms_[i].store(0.0f);
  }
}

void Shared::set_window(std::size_t channel, float level, float rms) {
  levels_[channel].store(level, std::memory_order_relaxed);
  rms_[channel].store(rms, std::memory_order_relaxed);
}

// Compares bit patterns, which order like the values for non-negative floats: 0.5 is 0x3F000000,
// 1.0 is 0x3F800000. A negative level would rank above both. A failed exchange reloads `old`, so a
// higher peak stored meanwhile wins.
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
    // The exchange hands each peak to one reader only; a peak raised afterwards waits for the next
    // read.
    out[i].peak = std::bit_cast<float>(peaks_[i].exchange(0));
    out[i].clipped = clips_[i].exchange(false);
    out[i].level = levels_[i].load(std::memory_order_relaxed);
    out[i].rms = rms_[i].load(std::memory_order_relaxed);
  }
  return out;
}

}  // namespace kestrin::capture
