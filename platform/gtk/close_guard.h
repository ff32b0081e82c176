#pragma once

#include <cstdint>
#include <optional>

namespace kestrin::gtk {

// Settles one window's close request with its page. The page may take a request over (it
// subscribes to the close event, flushes its work, then destroys the window) or keep the window
// (cancel). A page without a subscriber, a page that cannot be reached, and a page that does
// not answer before the timer ends all close the window, so a broken page never traps the user.
class CloseGuard {
 public:
  enum class Action {
    kNothing,
    kDeliver,  // hand the request to the page and start the timer for this ticket
    kClose,    // destroy the window now
  };

  // A new request; one already pending absorbs it.
  Action request() {
    if (pending_) return Action::kNothing;
    pending_ = true;
    ++ticket_;
    return Action::kDeliver;
  }
  // The page's answer to the delivery: the number of handlers it called, or nullopt when the
  // script could not run (no page, crashed page).
  Action delivered(std::uint64_t ticket, std::optional<int> handlers) {
    if (!pending_ || ticket != ticket_) return Action::kNothing;
    if (handlers && *handlers > 0) return Action::kNothing;  // the page holds it now
    pending_ = false;
    return Action::kClose;
  }
  Action timed_out(std::uint64_t ticket) {
    if (!pending_ || ticket != ticket_) return Action::kNothing;
    pending_ = false;
    return Action::kClose;
  }
  // The page keeps the window; returns false when no request was pending.
  bool cancel() {
    bool was = pending_;
    pending_ = false;
    return was;
  }
  bool pending() const { return pending_; }
  std::uint64_t ticket() const { return ticket_; }

 private:
  bool pending_ = false;
  std::uint64_t ticket_ = 0;
};

}  // namespace kestrin::gtk
