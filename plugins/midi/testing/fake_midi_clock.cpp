/*
 * Time is a counter that advance moves forward, running due timers on the way and waking sleepers
 * through one condition variable. A test can call wait_for_sleeps before advance, so that the
 * sleeping thread has already fixed its wake-up time.
 */
#include "plugins/midi/testing/fake_midi_clock.h"

namespace kestrin::midi::testing {

std::uint64_t FakeMidiClock::epoch_millis() {
  std::lock_guard lock(mu_);
  return wall_;
}

std::chrono::steady_clock::time_point FakeMidiClock::steady_now() {
  std::lock_guard lock(mu_);
  return std::chrono::steady_clock::time_point(elapsed_);
}

bool FakeMidiClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  std::unique_lock lock(mu_);
  auto until = elapsed_ + duration;
  ++sleeps_;
  cv_.notify_all();
  cv_.wait(lock, stop, [&] { return elapsed_ >= until; });
  return !stop.stop_requested();
}

void FakeMidiClock::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mu_);
  // The running number keeps timers with the same due time in the order they were added.
  timers_.emplace(std::pair(elapsed_ + delay, next_timer_++), std::move(task));
}

void FakeMidiClock::advance(std::chrono::milliseconds by) {
  std::unique_lock lock(mu_);
  auto target = elapsed_ + by;
  for (;;) {
    auto first = timers_.begin();
    // A timer set by a task also runs if due by the target: advancing 100 ms runs one at 30 ms,
    // then the one it sets 50 ms later, at 80 ms.
    if (first == timers_.end() || first->first.first > target) break;
    auto due = first->first.first;
    auto task = std::move(first->second);
    timers_.erase(first);
    wall_ += std::uint64_t((due - elapsed_).count());
    elapsed_ = due;
    cv_.notify_all();
    // The task may call back into this clock, which would deadlock on a held mutex.
    lock.unlock();
    task();
    lock.lock();
  }
  wall_ += std::uint64_t((target - elapsed_).count());
  elapsed_ = target;
  cv_.notify_all();
}

void FakeMidiClock::set_wall(std::uint64_t epoch_millis) {
  std::lock_guard lock(mu_);
  wall_ = epoch_millis;
}

std::size_t FakeMidiClock::pending_timers() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

bool FakeMidiClock::wait_for_sleeps(int count) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeps_ >= count; });
}

}  // namespace kestrin::midi::testing
