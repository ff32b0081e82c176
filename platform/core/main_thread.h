#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrin {

// The one way onto the host's main thread: window, menu, tray and synchronous commands run there.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> task) = 0;
  virtual bool is_current() const = 0;
};

// A main thread that is a plain task queue: the headless host and tests run it on a thread of
// their choosing (`run` returns after `stop`).
class LoopMainThread final : public MainThread {
 public:
  void post(std::function<void()> task) override;
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  void run();
  void stop();
  // Runs queued tasks on the calling thread until the queue is empty (tests).
  void drain();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread::id owner_;
};

}  // namespace kestrin
