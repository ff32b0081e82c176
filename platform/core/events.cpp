/*
 * Passes each event to the registered sinks in the order they were added. The bus lock covers only
 * the list, while each entry's own lock is held during its delivery, so remove_sink waits for a
 * delivery running on another thread.
 */
#include "platform/core/events.h"

#include <algorithm>

namespace kestrin {

int EventBus::add_sink(Sink sink) {
  std::lock_guard lock(mu_);
  auto entry = std::make_shared<Entry>();
  entry->id = next_id_++;
  entry->sink = std::move(sink);
  sinks_.push_back(entry);
  return entry->id;
}

void EventBus::remove_sink(int id) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mu_);
    auto it =
        std::find_if(sinks_.begin(), sinks_.end(), [id](const auto& e) { return e->id == id; });
    if (it == sinks_.end()) return;
    entry = *it;
    sinks_.erase(it);
  }
  std::lock_guard wait_for_delivery(entry->delivering);
  // An emit that copied the list before the erase still holds this entry; the flag makes it skip
  // the sink.
  entry->removed = true;
}

void EventBus::emit_to(const std::string& window, const std::string& name, const Json& payload) {
  std::vector<std::shared_ptr<Entry>> sinks;
  {
    std::lock_guard lock(mu_);
    sinks = sinks_;
  }
  // Delivered outside the bus lock so a sink may emit or unsubscribe.
  for (const auto& entry : sinks) {
    std::lock_guard delivering(entry->delivering);
    if (!entry->removed) entry->sink(window, name, payload);
  }
}

}  // namespace kestrin
