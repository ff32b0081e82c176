/*
 * Keeps wall time and elapsed time as two counters under one mutex, with timers sorted by the
 * elapsed time at which they fall due. Elapsed time changes only in move(), which steps from timer
 * to timer and wakes sleepers at each step. Changes to the wall clock alone touch neither timers
 * nor sleepers.
 */
#include "platform/core/testing/fake_clock.h"

namespace kestrin::testing {

std::chrono::system_clock::time_point FakeClock::wall() {
  std::lock_guard lock(mu_);
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(wall_));
}

std::chrono::steady_clock::time_point FakeClock::monotonic() {
  std::lock_guard lock(mu_);
  return std::chrono::steady_clock::time_point(elapsed_);
}

bool FakeClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  std::unique_lock lock(mu_);
  // Without sleeps_advance_ the lock is held from here until the wait, so a test that returns from
  // wait_for_sleeps and then advances finds the end of this sleep already fixed.
  sleeps_.push_back(duration);
  cv_.notify_all();
  if (sleeps_advance_) {
    // advance() locks the same mutex, which is not recursive.
    lock.unlock();
    advance(duration);
    return !stop.stop_requested();
  }
  auto until = elapsed_ + duration;
  cv_.wait(lock, stop, [&] { return elapsed_ >= until; });
  return !stop.stop_requested();
}

void FakeClock::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mu_);
  // The counter breaks ties: timers due at the same moment fire in the order they were added.
  timers_.emplace(std::pair(elapsed_ + delay, next_timer_++), std::move(task));
}

void FakeClock::advance(std::chrono::milliseconds by) {
  move(by, true);
}
void FakeClock::advance_monotonic(std::chrono::milliseconds by) {
  move(by, false);
}

void FakeClock::move(std::chrono::milliseconds by, bool wall) {
  std::unique_lock lock(mu_);
  auto target = elapsed_ + by;
  for (;;) {
    auto first = timers_.begin();
    if (first == timers_.end() || first->first.first > target) break;
    auto due = first->first.first;
    auto task = std::move(first->second);
    timers_.erase(first);
    if (wall) wall_ += std::uint64_t((due - elapsed_).count());
    // The task runs unlocked and reads its own due time as now. It may call run_after, and a timer
    // it adds that is due by the target still fires in this call.
    elapsed_ = due;
    cv_.notify_all();
    lock.unlock();
    task();
    lock.lock();
  }
  if (wall) wall_ += std::uint64_t((target - elapsed_).count());
  elapsed_ = target;
  cv_.notify_all();
}

void FakeClock::set_wall(std::uint64_t epoch_millis) {
  std::lock_guard lock(mu_);
  wall_ = epoch_millis;
}

void FakeClock::advance_wall(std::chrono::milliseconds by) {
  std::lock_guard lock(mu_);
  // A negative amount moves the clock back, because unsigned addition wraps around.
  wall_ += std::uint64_t(by.count());
}

void FakeClock::set_sleeps_advance(bool on) {
  std::lock_guard lock(mu_);
  sleeps_advance_ = on;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

std::size_t FakeClock::pending_timers() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

bool FakeClock::wait_for_sleeps(std::size_t count) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeps_.size() >= count; });
}

}  // namespace kestrin::testing
