#pragma once

// A clock that moves only when a test says so. `advance` moves wall and monotonic time together
// and fires the timers that fall due, in order, on the advancing thread. A sleep waits until
// time is advanced past its end (or its stop is requested); with `sleeps_advance` set it moves
// the clock itself and returns at once, for code that sleeps on the test's own thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/clock.h"

namespace kestrin::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t epoch_millis = 1'700'000'000'000) : wall_(epoch_millis) {}

  std::chrono::system_clock::time_point wall() override;
  std::chrono::steady_clock::time_point monotonic() override;
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop = {}) override;
  void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;

  void advance(std::chrono::milliseconds by);
  // One clock alone: the wall clock set or moved by the user, or time passing on the monotonic
  // clock only.
  void set_wall(std::uint64_t epoch_millis);
  void advance_wall(std::chrono::milliseconds by);
  void advance_monotonic(std::chrono::milliseconds by);

  void set_sleeps_advance(bool on);
  // The durations asked of sleep_for, in order.
  std::vector<std::chrono::milliseconds> sleeps() const;
  std::size_t pending_timers() const;
  // Waits (up to a bound of real time) until sleep_for has been entered `count` times in all.
  bool wait_for_sleeps(std::size_t count);

 private:
  void move(std::chrono::milliseconds by, bool wall);

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t wall_;
  // Starts well after zero, so "an hour ago" is still a valid reading.
  std::chrono::milliseconds elapsed_{std::chrono::hours(1)};
  std::multimap<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> timers_;
  std::uint64_t next_timer_ = 0;
  std::vector<std::chrono::milliseconds> sleeps_;
  bool sleeps_advance_ = false;
};

}  // namespace kestrin::testing
