#pragma once

// The one clock seam: wall time, monotonic time, an interruptible wait and a timer. Every area
// that reads the time or waits takes a Clock, so tests move time with the fake under
// `testing/fake_clock.h` instead of sleeping.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace kestrin {

// Milliseconds / whole seconds since the Unix epoch; 0 for a time before it.
std::uint64_t epoch_millis(std::chrono::system_clock::time_point t);
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);

class Clock {
 public:
  virtual ~Clock() = default;

  virtual std::chrono::system_clock::time_point wall() = 0;
  // Never goes back, whatever the user does to the wall clock.
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
  // Waits on the monotonic clock; returns false when `stop` was requested before the time was up.
  virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop = {}) = 0;
  // Runs `task` on the clock's timer thread once `delay` has passed on the monotonic clock. Tasks
  // still waiting when the clock goes are dropped.
  virtual void run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  std::uint64_t epoch_millis() { return kestrin::epoch_millis(wall()); }
  std::uint64_t unix_seconds() { return kestrin::unix_seconds(wall()); }
};

// The system's clocks. Each instance starts its own timer thread on its first run_after.
std::shared_ptr<Clock> make_system_clock();

}  // namespace kestrin
