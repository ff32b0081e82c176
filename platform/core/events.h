#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/json.h"

namespace kestrin {

// Native-to-page events. Emitted from any thread; each host's sink marshals delivery onto its own
// thread (the GTK host onto the main loop, the headless host into its event streams).
class EventBus {
 public:
  // window: the target window label, or empty for every window.
  using Sink =
      std::function<void(const std::string& window, const std::string& name, const Json& payload)>;

  int add_sink(Sink sink);
  void remove_sink(int id);

  void emit(const std::string& name, const Json& payload) { emit_to("", name, payload); }
  void emit_to(const std::string& window, const std::string& name, const Json& payload);

 private:
  std::mutex mu_;
  int next_id_ = 1;
  std::vector<std::pair<int, Sink>> sinks_;
};

}  // namespace kestrin
