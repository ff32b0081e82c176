#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>

namespace kestrin {

// The asynchronous task runtime: a small pool for async command bodies and a larger blocking pool
// for file, device and compute work, so slow work never starves the command workers.
class TaskRuntime {
 public:
  TaskRuntime(std::size_t async_threads = 4, std::size_t blocking_threads = 16);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

  // Runs `fn` on the blocking pool and returns its future (exceptions travel through it).
  template <class F>
  auto blocking(F fn) -> std::future<decltype(fn())> {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto future = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return future;
  }

  // Waits for queued work and stops both pools; later spawns are dropped.
  void shutdown();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace kestrin
