#include "plugins/midi/port_poll.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/core/log.h"

namespace kestrin::midi {

std::optional<PortList> get_inputs(const std::vector<Endpoint>& endpoints) {
  PortList out;
  out.reserve(endpoints.size());
  for (const auto& e : endpoints) {
    if (!e.name) return std::nullopt;
    out.emplace_back(port_id(e), *e.name);
  }
  return out;
}

Json state_change(const PortList& inputs, const PortList& outputs) {
  // Built element by element: a list of [string, x] pairs given at once would become an object.
  auto list = [](const PortList& ports) {
    Json a = Json::array();
    for (const auto& [id, name] : ports) {
      Json pair = Json::array();
      pair.push_back(id);
      pair.push_back(name);
      a.push_back(std::move(pair));
    }
    return a;
  };
  Json out = Json::object();
  out["inputs"] = list(inputs);
  out["outputs"] = list(outputs);
  return out;
}

PortPoll::PortPoll(std::shared_ptr<MidiSystem> system, std::shared_ptr<Clock> clock, Report report,
                   std::function<void()> listed)
    : system_(std::move(system)),
      clock_(std::move(clock)),
      report_(std::move(report)),
      listed_(std::move(listed)),
      next_attempt_(clock_->monotonic()) {}

void PortPoll::attempt() {
  std::string failure;
  auto input = system_->create_client("midi-plugin blank input");
  if (!input) {
    failure = fmt::format("Failed to create MIDI input: {}", input.error());
  } else {
    auto output = system_->create_client("midi-plugin blank output");
    if (!output) {
      failure = fmt::format("Failed to create MIDI output: {}", output.error());
    } else {
      if (reported_unavailable_) log::info(kLogTarget, "MIDI is available now");
      probe_input_ = std::move(*input);
      probe_output_ = std::move(*output);
      return;
    }
  }
  if (!reported_unavailable_)
    log::warn(kLogTarget, "MIDI is unavailable, reporting no ports: {}", failure);
  next_attempt_ = clock_->monotonic() + std::chrono::seconds(backoff_seconds_);
  backoff_seconds_ = 2 * std::min(backoff_seconds_, 30);
  reported_unavailable_ = true;
}

void PortPoll::pass() {
  if (!available() && clock_->monotonic() >= next_attempt_) attempt();
  PortList inputs;
  PortList outputs;
  if (available()) {
    // A name that cannot be read empties only its own direction, for this pass only.
    inputs = get_inputs(system_->sources()).value_or(PortList{});
    outputs = get_inputs(system_->destinations()).value_or(PortList{});
    if (listed_) {
      try {
        listed_();
      } catch (...) {
        // The next pass tries again; the report must still go out.
      }
    }
  }
  try {
    report_(state_change(inputs, outputs));
  } catch (...) {
    // A lost report is replaced by the next pass's.
  }
}

void PortPoll::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pass();
    if (!clock_->sleep_for(std::chrono::seconds(1), stop)) return;
  }
}

}  // namespace kestrin::midi
