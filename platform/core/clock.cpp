/*
 * Reads the system clocks, waits until a time or a stop request, and runs delayed tasks on one
 * background thread per clock. run_after files a task under its due time, starts the thread on
 * first use and wakes it. The clock and its thread share ownership of the queue, whose mutex
 * guards the tasks and the stopping flag.
 */
#include "platform/core/clock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kestrin {

std::uint64_t epoch_millis(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  // Parts of a millisecond are dropped: 1.9996 s gives 1 * 1000 + 999 = 1999.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return std::uint64_t(secs.count()) * 1000 + std::uint64_t(nanos.count()) / 1'000'000;
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return secs < 0 ? 0 : std::uint64_t(secs);
}

namespace {

// The timer's queue outlives the clock while its thread runs: the last owner of the clock may be
// a timer task, which then returns into the loop.
struct TimerQueue {
  std::mutex mu;
  std::condition_variable cv;
  // Ordered by due time; tasks due at the same instant keep the order they were added in.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
  bool stopping = false;

  void loop() {
    std::unique_lock lock(mu);
    while (!stopping) {
      if (timers.empty()) {
        cv.wait(lock);
        continue;
      }
      auto first = timers.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        // A wake-up may mean a stop, an earlier task or nothing at all, so the loop checks
        // everything again.
        cv.wait_until(lock, first->first);
        continue;
      }
      auto task = std::move(first->second);
      timers.erase(first);
      // Unlocked so that the task can call run_after itself.
      lock.unlock();
      task();
      // Destroys the task's captures while the mutex is free: they may hold the last owner of the
      // clock, whose destructor locks it.
      task = nullptr;
      lock.lock();
    }
  }
};

class SystemClock final : public Clock {
 public:
  ~SystemClock() override {
    {
      std::lock_guard lock(queue_->mu);
      queue_->stopping = true;
    }
    queue_->cv.notify_all();
    if (!timer_.joinable()) return;
    // A thread cannot join itself, so it is detached here and leaves the loop once the task
    // returns.
    if (timer_.get_id() == std::this_thread::get_id()) {
      timer_.detach();
    } else {
      timer_.join();
    }
  }

  std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::now();
  }

  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate never holds, so a spurious wake-up does not end the wait early.
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
  }

  void run_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard lock(queue_->mu);
    if (queue_->stopping) return;
    queue_->timers.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    if (!timer_.joinable()) timer_ = std::thread([queue = queue_] { queue->loop(); });
    queue_->cv.notify_all();
  }

 private:
  std::shared_ptr<TimerQueue> queue_ = std::make_shared<TimerQueue>();
  std::thread timer_;
};

}  // namespace

std::shared_ptr<Clock> make_system_clock() {
  return std::make_shared<SystemClock>();
}

}  // namespace kestrin
