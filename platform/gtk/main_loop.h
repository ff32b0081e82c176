#pragma once

#include <thread>

#include "platform/core/main_thread.h"

namespace kestrin::gtk {

// The main thread of the desktop program: tasks run on the GLib main loop of the thread that
// made this object. post() is safe from any thread and never runs the task inline, so a caller
// holding a lock cannot re-enter itself.
class GlibMainThread final : public MainThread {
 public:
  GlibMainThread() : owner_(std::this_thread::get_id()) {}
  void post(std::function<void()> task) override;
  bool is_current() const override { return std::this_thread::get_id() == owner_; }

 private:
  std::thread::id owner_;
};

}  // namespace kestrin::gtk
