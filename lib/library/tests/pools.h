#pragma once

// Pools a test lends the library: real threads, one that never runs a task (a stopped pool) and
// one that runs its tasks only when the test says so (a helper that starts late, after the call
// that queued it may have returned).

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lib/library/shared_work.h"
#include "platform/core/task_runtime.h"

namespace kestrin::library::testing {

struct TestPools {
  TaskRuntime runtime{1, 4};
  std::mutex mu;
  std::vector<std::function<void()>> queued;

  BlockingPool threads() {
    return [this](std::function<void()> task) { runtime.spawn_blocking(std::move(task)); };
  }
  static BlockingPool stopped() {
    return [](std::function<void()>) {};
  }
  BlockingPool late() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mu);
      queued.push_back(std::move(task));
    };
  }
  // Runs what the late pool was given so far.
  void run_late() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mu);
      tasks.swap(queued);
    }
    for (auto& t : tasks) t();
  }

  struct Named {
    std::string name;
    BlockingPool pool;
  };
  std::vector<Named> all() {
    return {{"no pool", {}}, {"threads", threads()}, {"stopped", stopped()}, {"late", late()}};
  }
};

}  // namespace kestrin::library::testing
