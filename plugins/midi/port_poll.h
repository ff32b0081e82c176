#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "platform/midi/midi_system.h"

namespace kestrin::midi {

inline constexpr std::string_view kLogTarget = "kestrin::midi";

using PortList = std::vector<std::pair<std::string, std::string>>;  // [port id, port name]

// The (port id, port name) pairs in enumeration order, or nothing when any name is unreadable.
std::optional<PortList> get_inputs(const std::vector<Endpoint>& endpoints);

// The `plugin:midi:state-change` payload: {"inputs": [[id, name], …], "outputs": […]}.
Json state_change(const PortList& inputs, const PortList& outputs);

// Once a second, reports the ports of the system. Until the system accepts two probe clients it
// reports none and retries after 1, 2, 4 … 32 and then every 60 seconds, warning once.
class PortPoll {
 public:
  using Report = std::function<void(const Json& state_change)>;

  // `listed` runs in every pass that lists the ports, before the report (the plugin subscribes
  // its dead connections again there).
  PortPoll(std::shared_ptr<MidiSystem> system, std::shared_ptr<Clock> clock, Report report,
           std::function<void()> listed = nullptr);

  // One pass: an attempt when one is due, then the report.
  void pass();
  // Passes one second apart until `stop` is requested.
  void run(std::stop_token stop);

  bool available() const { return probe_input_ && probe_output_; }

 private:
  void attempt();

  std::shared_ptr<MidiSystem> system_;
  std::shared_ptr<Clock> clock_;
  Report report_;
  std::function<void()> listed_;
  std::unique_ptr<MidiClient> probe_input_;
  std::unique_ptr<MidiClient> probe_output_;
  std::chrono::steady_clock::time_point next_attempt_;
  int backoff_seconds_ = 1;
  bool reported_unavailable_ = false;
};

}  // namespace kestrin::midi
