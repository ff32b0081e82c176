#pragma once

#include <functional>
#include <memory>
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
  // Once this returns, the sink is never called again (a delivery in flight is waited for), so
  // the sink's owner may be destroyed right after.
  void remove_sink(int id);

  void emit(const std::string& name, const Json& payload) { emit_to("", name, payload); }
  void emit_to(const std::string& window, const std::string& name, const Json& payload);

 private:
  struct Entry {
    int id;
    Sink sink;
    std::recursive_mutex delivering;  // recursive: a sink may emit or remove itself
    bool removed = false;
  };
  std::mutex mu_;
  int next_id_ = 1;
  std::vector<std::shared_ptr<Entry>> sinks_;
};

}  // namespace kestrin
