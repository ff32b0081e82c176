#include "lib/stem-engine/peak_sampler.h"

#include <system_error>

#include "platform/core/thread_name.h"

namespace vantorel_stem_engine {

PeakSampler::PeakSampler(std::chrono::milliseconds interval,
                         std::shared_ptr<const memory::probe> probe,
                         std::shared_ptr<kestrin::Clock> clock)
    : probe_(std::move(probe)), clock_(std::move(clock)) {
  sample();
  try {
    thread_ = std::jthread([this, interval](std::stop_token stop) {
      kestrin::set_thread_name("stems-memory");
      while (!stop.stop_requested()) {
        sample();
        clock_->sleep_for(interval, stop);
      }
    });
  } catch (const std::system_error&) {  // no thread: the caller's samples still count
  }
}

void PeakSampler::sample() {
  const auto now = probe_->resident_bytes();
  if (!now) return;
  // Caller and thread both raise the maximum; compare-and-swap so neither loses a larger value.
  std::uint64_t seen = peak_.load();
  while (*now > seen && !peak_.compare_exchange_weak(seen, *now)) {
  }
}

void PeakSampler::halt() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace vantorel_stem_engine
