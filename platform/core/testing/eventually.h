#pragma once

// Waits for another thread's progress, read through atomics or a call; bounded by real time
// only as a guard against a hang, never as the thing a test measures.

#include <chrono>
#include <thread>

namespace kestrin::testing {

template <class Pred>
bool eventually(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace kestrin::testing
