#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "plugins/midi/clock.h"

namespace kestrin::midi::testing {

// Clocks that move only when a test says so. Wall and monotonic time advance together; timers
// fire on the advancing thread, in order of their due time.
class FakeMidiClock final : public MidiClock {
 public:
  explicit FakeMidiClock(std::uint64_t epoch_millis = 1'700'000'000'000) : wall_(epoch_millis) {}

  std::uint64_t epoch_millis() override;
  std::chrono::steady_clock::time_point steady_now() override;
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
  void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;

  void advance(std::chrono::milliseconds by);
  // Moves the wall clock alone (a clock set back or forward by the user).
  void set_wall(std::uint64_t epoch_millis);
  std::size_t pending_timers() const;
  // Waits (up to a bound of real time) until sleep_for has been entered `count` times in all.
  bool wait_for_sleeps(int count);

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t wall_;
  std::chrono::milliseconds elapsed_{0};
  std::multimap<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> timers_;
  std::uint64_t next_timer_ = 0;
  int sleeps_ = 0;
};

}  // namespace kestrin::midi::testing
