// Events into the pages: queued from any thread, handed to each window's page once per turn of
// the main loop.

#include "platform/gtk/host_impl.h"

namespace kestrin::gtk {

// Three calls before the loop turns leave three entries but post one flush, because flush_posted
// stays true until the flush takes the list. An empty `window` addresses every window.
void GtkHost::Impl::queue_event(const std::string& window, const std::string& name,
                                const Json& payload) {
  std::lock_guard lock(events_mu);
  pending_events.emplace_back(window, name, payload);
  if (flush_posted) return;
  flush_posted = true;
  std::weak_ptr<int> token = alive;
  main.post([this, token] {
    if (!token.expired()) flush_events();
  });
}

void GtkHost::Impl::flush_events() {
  std::vector<std::tuple<std::string, std::string, Json>> batch;
  {
    std::lock_guard lock(events_mu);
    // The list and the flag change under one lock, so an event queued just after this posts a
    // fresh flush instead of waiting unseen.
    batch.swap(pending_events);
    flush_posted = false;
  }
  for (const auto& [label, w] : windows) {
    std::vector<std::pair<std::string, Json>> mine;
    for (const auto& [target, name, payload] : batch)
      if (target.empty() || target == label) mine.emplace_back(name, payload);
    // The batch is already off the queue, so events for a page outside the app's origin are
    // dropped, not kept for later.
    if (mine.empty() || !showing_app(*w)) continue;
    auto script = event_script(mine);
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

bool GtkHost::Impl::showing_app(const Window& w) {
  const char* uri = webkit_web_view_get_uri(w.view);
  return uri && is_app_url(uri);
}

}  // namespace kestrin::gtk
