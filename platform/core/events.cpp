#include "platform/core/events.h"

#include <algorithm>

namespace kestrin {

int EventBus::add_sink(Sink sink) {
  std::lock_guard lock(mu_);
  int id = next_id_++;
  sinks_.emplace_back(id, std::move(sink));
  return id;
}

void EventBus::remove_sink(int id) {
  std::lock_guard lock(mu_);
  std::erase_if(sinks_, [id](const auto& s) { return s.first == id; });
}

void EventBus::emit_to(const std::string& window, const std::string& name, const Json& payload) {
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(mu_);
    for (const auto& s : sinks_) sinks.push_back(s.second);
  }
  // Delivered outside the lock so a sink may emit or unsubscribe.
  for (const auto& sink : sinks) sink(window, name, payload);
}

}  // namespace kestrin
