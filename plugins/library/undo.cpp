/*
 * Keeps tickets in one map under a mutex, keyed by a fresh UUID. A successful take removes the
 * ticket and hands out its issue instant, which the caller passes to give_back to make the token
 * usable again.
 */
#include "plugins/library/undo.h"

#include "platform/core/uuid.h"

namespace kestrin::library_plugin {

UndoTickets::UndoTickets(std::chrono::nanoseconds window, std::shared_ptr<Clock> clock)
    : window_(window), clock_(std::move(clock)) {}

bool UndoTickets::within_window(Instant issued) const {
  return clock_->monotonic() - issued <= window_;
}

std::string UndoTickets::issue(const std::string& entry_id) {
  std::string token = new_uuid_v4();
  std::lock_guard lock(mu_);
  const Instant now = clock_->monotonic();
  // Expired tickets are erased only here; with a 10 s window, one aged exactly 10 s stays and one
  // aged 10.5 s goes.
  std::erase_if(tickets_, [&](const auto& t) { return now - t.second.issued > window_; });
  tickets_[token] = Ticket{entry_id, now};
  return token;
}

std::optional<UndoTickets::Instant> UndoTickets::take(const std::string& token,
                                                      std::string_view entry_id) {
  std::lock_guard lock(mu_);
  auto it = tickets_.find(token);
  if (it == tickets_.end() || it->second.entry_id != entry_id) return std::nullopt;
  if (clock_->monotonic() - it->second.issued > window_) return std::nullopt;
  const Instant issued = it->second.issued;
  tickets_.erase(it);
  return issued;
}

void UndoTickets::give_back(const std::string& token, const std::string& entry_id, Instant issued) {
  std::lock_guard lock(mu_);
  // The window is not checked: a ticket given back late is stored, but take refuses it.
  tickets_[token] = Ticket{entry_id, issued};
}

std::size_t UndoTickets::size() const {
  std::lock_guard lock(mu_);
  return tickets_.size();
}

}  // namespace kestrin::library_plugin
