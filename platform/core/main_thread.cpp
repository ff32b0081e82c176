/*
 * Runs posted tasks in order on the thread that calls run or drain, moving each out under the
 * mutex and calling it unlocked, so that a task may itself post or stop.
 */
#include "platform/core/main_thread.h"

namespace kestrin {

void LoopMainThread::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void LoopMainThread::run() {
  owner_ = std::this_thread::get_id();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // An empty queue here means stop was called; tasks still queued at that point run first.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void LoopMainThread::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

void LoopMainThread::drain() {
  owner_ = std::this_thread::get_id();
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace kestrin
