#include "lib/library/shared_work.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace kestrin::library {

namespace {

// Shared with the helpers, which may start after the caller has returned: they then find
// nothing left to take and never touch the caller's function.
struct Shared {
  std::mutex mu;
  std::condition_variable idle;
  std::size_t next = 0;
  std::size_t count = 0;
  std::size_t running = 0;
  const std::function<void(std::size_t)>* fn = nullptr;
  std::exception_ptr error;

  // Takes items until none is left.
  void work() {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(mu);
        if (next >= count) return;
        i = next++;
        ++running;
      }
      std::exception_ptr failed;
      try {
        (*fn)(i);
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard lock(mu);
      if (failed && !error) {
        error = std::move(failed);
        next = count;
      }
      // Let go under the lock: the caller may be handling this very exception once it is idle.
      failed = nullptr;
      if (--running == 0) idle.notify_all();
    }
  }
};

// Waits until no item is running and takes the first failure out: a helper that lets go of the
// shared state afterwards no longer holds the exception the caller rethrows.
std::exception_ptr wait_idle(Shared& shared) {
  std::unique_lock lock(shared.mu);
  shared.idle.wait(lock, [&] { return shared.running == 0; });
  return std::exchange(shared.error, nullptr);
}

}  // namespace

void for_each_shared(const BlockingPool& pool, std::size_t helpers, std::size_t count,
                     const std::function<void(std::size_t)>& fn) {
  auto shared = std::make_shared<Shared>();
  shared->count = count;
  shared->fn = &fn;
  if (pool)
    for (std::size_t h = 0; h < helpers && h + 1 < count; ++h) pool([shared] { shared->work(); });
  shared->work();
  if (auto error = wait_idle(*shared)) std::rethrow_exception(error);
}

void run_beside(const BlockingPool& pool, const std::function<void()>& main,
                const std::function<void()>& side) {
  // Item 0 is the side task, taken by a helper or, once `main` is done, by the caller.
  const std::function<void(std::size_t)> side_item = [&](std::size_t) { side(); };
  auto shared = std::make_shared<Shared>();
  shared->count = 1;
  shared->fn = &side_item;
  if (pool) pool([shared] { shared->work(); });
  std::exception_ptr main_error;
  try {
    main();
  } catch (...) {
    main_error = std::current_exception();
  }
  shared->work();
  auto side_error = wait_idle(*shared);
  if (main_error) std::rethrow_exception(main_error);
  if (side_error) std::rethrow_exception(side_error);
}

}  // namespace kestrin::library
