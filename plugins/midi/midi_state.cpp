#include "plugins/midi/midi_state.h"

#include <fmt/format.h>

#include "plugins/midi/timestamp.h"

namespace kestrin::midi {

namespace {

std::optional<Endpoint> find_endpoint(const std::vector<Endpoint>& endpoints,
                                      const std::string& id) {
  for (const auto& e : endpoints) {
    if (port_id(e) == id) return e;
  }
  return std::nullopt;
}

}  // namespace

MidiState::MidiState(std::shared_ptr<MidiSystem> system, std::shared_ptr<Clock> clock, Emit emit)
    : system_(std::move(system)), clock_(std::move(clock)), emit_(std::move(emit)) {}

MidiState::~MidiState() {
  // Inputs first: their receive threads stop before anything they use goes.
  inputs_.clear();
  outputs_.clear();
}

MidiState::Result MidiState::open_input(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto it = inputs_.find(id); it != inputs_.end()) {
    if (it->second.port->alive()) return {};
    // Its port left the system since: the old subscription can never deliver again.
    inputs_.erase(it);
  }
  auto client = system_->create_client("");
  if (!client)
    return std::unexpected(fmt::format("Failed to create MIDI input: {}", client.error()));
  auto source = find_endpoint(system_->sources(), id);
  if (!source) return std::unexpected(fmt::format("Failed to find port by id '{}'", id));
  auto on_message = [emit = emit_, clock = clock_, id](std::span<const std::uint8_t> message) {
    Json payload = Json::array();
    payload.push_back(id);
    payload.push_back(std::to_string(clock->epoch_millis()));
    payload.push_back(std::vector<std::uint8_t>(message.begin(), message.end()));
    try {
      emit(kMidiMessageEvent, payload);
    } catch (...) {
      // A message that cannot be emitted is lost; the receive thread must go on.
    }
  };
  auto port = (*client)->create_input_port("", std::move(on_message));
  if (!port) {
    return std::unexpected(
        fmt::format("Failed to open MIDI input to id '{}': error creating MIDI input port", id));
  }
  if (!port->connect(*source)) {
    return std::unexpected(
        fmt::format("Failed to open MIDI input to id '{}': error connecting MIDI input port", id));
  }
  inputs_.emplace(id, InputConnection{std::move(*client), std::move(port)});
  return {};
}

MidiState::Result MidiState::open_output(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto it = outputs_.find(id); it != outputs_.end()) {
    if (it->second.port->alive()) return {};
    outputs_.erase(it);
  }
  auto client = system_->create_client("");
  if (!client)
    return std::unexpected(fmt::format("Failed to create MIDI output: {}", client.error()));
  auto destination = find_endpoint(system_->destinations(), id);
  if (!destination) return std::unexpected(fmt::format("Failed to find port by id '{}'", id));
  auto port = (*client)->create_output_port("", *destination);
  if (!port) {
    return std::unexpected(
        fmt::format("Failed to open MIDI output to id '{}': error creating MIDI output port", id));
  }
  outputs_.emplace(id, OutputConnection{std::move(*client), std::move(port)});
  return {};
}

void MidiState::close_input(const std::string& id) {
  std::lock_guard lock(mu_);
  inputs_.erase(id);
}

void MidiState::close_output(const std::string& id) {
  std::lock_guard lock(mu_);
  outputs_.erase(id);
}

MidiState::Result MidiState::send(const std::string& id, const std::vector<std::uint8_t>& msg,
                                  const std::optional<std::string>& timestamp) {
  std::optional<u128> target;
  if (timestamp) {
    auto parsed = parse_u128(*timestamp);
    if (!parsed)
      return std::unexpected(fmt::format("Failed to parse timestamp: {}", parsed.error()));
    target = *parsed;
  }
  std::unique_lock lock(mu_);
  auto it = outputs_.find(id);
  if (it == outputs_.end())
    return std::unexpected(fmt::format("Failed to find output connection by name '{}'", id));
  if (!target) {
    if (!it->second.port->send(msg)) {
      return std::unexpected(fmt::format(
          "Failed to send MIDI message to port '{}': error sending MIDI message to port", id));
    }
    return {};
  }
  lock.unlock();
  u128 now = clock_->epoch_millis();
  u128 delay = *target > now ? *target - now : 0;
  // What becomes of a timed send is never reported; one over a day ahead is simply dropped.
  if (delay > kMaxSendDelayMs) return {};
  std::weak_ptr<MidiState> self = weak_from_this();
  clock_->run_after(std::chrono::milliseconds(std::uint64_t(delay)), [self, id, msg] {
    if (auto state = self.lock()) state->send_scheduled(id, msg);
  });
  return {};
}

void MidiState::send_scheduled(const std::string& id, const std::vector<std::uint8_t>& msg) {
  std::lock_guard lock(mu_);
  auto it = outputs_.find(id);
  if (it != outputs_.end()) it->second.port->send(msg);
}

std::size_t MidiState::open_input_count() const {
  std::lock_guard lock(mu_);
  return inputs_.size();
}

std::size_t MidiState::open_output_count() const {
  std::lock_guard lock(mu_);
  return outputs_.size();
}

}  // namespace kestrin::midi
