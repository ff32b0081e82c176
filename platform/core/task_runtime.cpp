/*
 * Runs posted functions on two asio thread pools that share one stop flag; once it is set,
 * spawning does nothing.
 */
#include "platform/core/task_runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>

namespace kestrin {

struct TaskRuntime::Pools {
  Pools(std::size_t a, std::size_t b) : async(a), blocking(b) {}
  asio::thread_pool async;
  asio::thread_pool blocking;
  std::atomic<bool> stopped{false};
};

TaskRuntime::TaskRuntime(std::size_t async_threads, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(async_threads, blocking_threads)) {}

TaskRuntime::~TaskRuntime() {
  shutdown();
}

void TaskRuntime::spawn(std::function<void()> task) {
  if (pools_->stopped) return;
  asio::post(pools_->async, std::move(task));
}

void TaskRuntime::spawn_blocking(std::function<void()> task) {
  // Dropping the task breaks its promise, so a future from blocking() throws instead of waiting
  // for ever.
  if (pools_->stopped) return;
  asio::post(pools_->blocking, std::move(task));
}

void TaskRuntime::shutdown() {
  // Only the first caller joins, so the destructor may follow an explicit shutdown.
  if (pools_->stopped.exchange(true)) return;
  pools_->async.join();
  pools_->blocking.join();
}

}  // namespace kestrin
