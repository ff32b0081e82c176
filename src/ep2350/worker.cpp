/*
 * Runs posted jobs one at a time, in posting order, on a thread started by the constructor. A
 * mutex guards the queue and the stop flag, and the condition variable wakes the thread when
 * either changes. Destruction waits for the running job but discards those still queued.
 */
#include "src/ep2350/worker.h"

#include <exception>

#include "platform/core/log.h"
#include "platform/core/thread_name.h"

namespace kestrin::ep2350 {

Worker::Worker() : thread_([this] { run(); }) {}

Worker::~Worker() {
  // Outlives the lock, so discarded jobs are destroyed without holding it.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Worker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void Worker::run() {
  set_thread_name("ep2350-commands");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Tested before the queue, so stopping wins over waiting jobs.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      // Called unlocked, so a job may itself post. An exception leaving the thread would end the
      // process.
      job();
    } catch (const std::exception& e) {
      log::error("kestrin::ep2350", "an EP-2350 command failed: {}", e.what());
    } catch (...) {
      log::error("kestrin::ep2350", "an EP-2350 command failed with an unknown error");
    }
  }
}

}  // namespace kestrin::ep2350
