#pragma once
// The largest resident size of the process while a separation runs: the caller samples at the
// start and at the end, and the thread "stems-memory" samples in between, so a run shorter than
// one interval still reports the larger of the caller's samples.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "lib/stem-engine/memory.h"
#include "platform/core/clock.h"

namespace vantorel_stem_engine {

class PeakSampler {
 public:
  // Takes the caller's first sample, then starts the thread (none when it cannot be started:
  // the caller's samples alone count then).
  PeakSampler(std::chrono::milliseconds interval, std::shared_ptr<const memory::probe> probe,
              std::shared_ptr<kestrin::Clock> clock);
  ~PeakSampler() { halt(); }
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;

  // One sample on the calling thread (the final one, before halt).
  void sample();
  // Stops and joins the thread; at most one interval after it is asked, as the wait is cut short.
  void halt();
  std::uint64_t peak() const { return peak_.load(); }

 private:
  std::shared_ptr<const memory::probe> probe_;
  std::shared_ptr<kestrin::Clock> clock_;
  std::atomic<std::uint64_t> peak_{0};
  std::jthread thread_;
};

inline constexpr std::chrono::milliseconds kPeakSampleInterval{100};

}  // namespace vantorel_stem_engine
