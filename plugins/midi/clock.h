#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace kestrin::midi {

// The plugin's clocks, injectable so tests can move time: the wall clock that message times and
// scheduled sends are measured in, and the monotonic clock the port poll and the send timer run
// on.
class MidiClock {
 public:
  virtual ~MidiClock() = default;
  // Milliseconds since the Unix epoch; 0 when the clock reads earlier.
  virtual std::uint64_t epoch_millis() = 0;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  // Returns false when `stop` was requested before the time was up.
  virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
  // Runs `task` on the clock's timer thread once `delay` has passed on the monotonic clock.
  virtual void run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

std::uint64_t epoch_millis(std::chrono::system_clock::time_point t);

// The real clocks, with a timer thread of their own started on the first run_after.
std::shared_ptr<MidiClock> make_system_midi_clock();

}  // namespace kestrin::midi
