#pragma once

// The one thread EP-2350 commands run on, one after another in the order they arrived. A slow
// USB write or a disk that takes long to eject holds up the next EP-2350 command, never the
// window.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrin::ep2350 {

class Worker {
 public:
  Worker();
  // Finishes the job under way; jobs still queued are dropped (their answers say so).
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrin::ep2350
