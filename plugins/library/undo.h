#pragma once

// Undo tokens of the moves into the bin: in memory only, each good for one entry for the undo
// window (by a monotonic clock, so a change of the wall clock neither extends nor cuts it).

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/clock.h"

namespace kestrin::library_plugin {

class UndoTickets {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  UndoTickets(std::chrono::nanoseconds window, std::shared_ptr<Clock> clock);

  // Drops the expired tickets, then stores a new token for the entry.
  std::string issue(const std::string& entry_id);
  // Uses the token up when it exists, names this entry and is within the window; returns its
  // issue instant. Otherwise nothing, and a ticket under the token stays.
  std::optional<Instant> take(const std::string& token, std::string_view entry_id);
  // Puts a taken ticket back with its first issue instant (so the window never grows).
  void give_back(const std::string& token, const std::string& entry_id, Instant issued);
  // Whether a ticket issued at `issued` is still within the window now.
  bool within_window(Instant issued) const;

  std::size_t size() const;

 private:
  struct Ticket {
    std::string entry_id;
    Instant issued;
  };
  std::chrono::nanoseconds window_;
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::map<std::string, Ticket, std::less<>> tickets_;
};

}  // namespace kestrin::library_plugin
