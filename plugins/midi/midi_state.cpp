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

std::expected<MidiState::InputConnection, std::string> MidiState::connect_input(
    const std::string& id, const std::vector<Endpoint>* listed) {
  auto client = system_->create_client("");
  if (!client)
    return std::unexpected(fmt::format("Failed to create MIDI input: {}", client.error()));
  auto source = find_endpoint(listed ? *listed : system_->sources(), id);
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
  return InputConnection{std::move(*client), std::move(port)};
}

std::expected<MidiState::OutputConnection, std::string> MidiState::connect_output(
    const std::string& id, const std::vector<Endpoint>* listed) {
  auto client = system_->create_client("");
  if (!client)
    return std::unexpected(fmt::format("Failed to create MIDI output: {}", client.error()));
  auto destination = find_endpoint(listed ? *listed : system_->destinations(), id);
  if (!destination) return std::unexpected(fmt::format("Failed to find port by id '{}'", id));
  auto port = (*client)->create_output_port("", *destination);
  if (!port) {
    return std::unexpected(
        fmt::format("Failed to open MIDI output to id '{}': error creating MIDI output port", id));
  }
  return OutputConnection{std::move(*client), std::move(port)};
}

MidiState::Result MidiState::open_input(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto it = inputs_.find(id); it != inputs_.end()) {
    if (it->second.port->alive()) return {};
    // Its port left the system since: the old subscription can never deliver again.
    inputs_.erase(it);
  }
  auto connection = connect_input(id, nullptr);
  if (!connection) return std::unexpected(connection.error());
  inputs_.emplace(id, std::move(*connection));
  return {};
}

MidiState::Result MidiState::open_output(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto it = outputs_.find(id); it != outputs_.end()) {
    if (it->second.port->alive()) return {};
    outputs_.erase(it);
  }
  auto connection = connect_output(id, nullptr);
  if (!connection) return std::unexpected(connection.error());
  outputs_.emplace(id, std::move(*connection));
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

void MidiState::resubscribe() {
  std::lock_guard lock(mu_);
  resubscribe_locked();
}

void MidiState::resubscribe_locked() {
  // The page still holds these ports open: when a port that left is listed again (a replug, or
  // a system that gives a returning port a new number), the connection follows it. One that
  // cannot be made again stays dead and is tried at the next pass.
  std::optional<std::vector<Endpoint>> sources;
  for (auto& [id, connection] : inputs_) {
    if (connection.port->alive()) continue;
    if (!sources) sources = system_->sources();
    // Not back yet: no client is made for nothing (each would come and go as a device update).
    if (!find_endpoint(*sources, id)) continue;
    auto again = connect_input(id, &*sources);
    if (!again) continue;
    connection.port.reset();  // the dead port goes before its client
    connection = std::move(*again);
  }
  std::optional<std::vector<Endpoint>> destinations;
  for (auto& [id, connection] : outputs_) {
    if (connection.port->alive()) continue;
    if (!destinations) destinations = system_->destinations();
    if (!find_endpoint(*destinations, id)) continue;
    auto again = connect_output(id, &*destinations);
    if (!again) continue;
    connection.port.reset();  // the dead port goes before its client
    connection = std::move(*again);
  }
}

MidiState::Result MidiState::send(const std::string& id, const std::vector<std::uint8_t>& msg,
                                  const std::optional<std::string>& timestamp) {
  std::optional<std::uint64_t> delay;
  if (timestamp) {
    auto parsed = parse_u128(*timestamp);
    if (!parsed)
      return std::unexpected(fmt::format("Failed to parse timestamp: {}", parsed.error()));
    const u128 now = clock_->epoch_millis();
    const u128 wait = *parsed > now ? *parsed - now : 0;
    delay = wait > kMaxSendDelayMs ? kMaxSendDelayMs + 1 : std::uint64_t(wait);
  }
  std::unique_lock lock(mu_);
  if (!outputs_.contains(id))
    return std::unexpected(fmt::format("Failed to find output connection by name '{}'", id));
  if (!delay) {
    if (!send_locked(id, msg)) {
      return std::unexpected(fmt::format(
          "Failed to send MIDI message to port '{}': error sending MIDI message to port", id));
    }
    return {};
  }
  // What becomes of a timed send is never reported; one over a day ahead is simply dropped.
  if (*delay > kMaxSendDelayMs) return {};
  // Every waiting send holds its bytes until its time: a page that schedules without end must
  // not be able to use up the memory.
  if (pending_sends_ >= kMaxPendingSends || pending_bytes_ + msg.size() > kMaxPendingBytes) {
    return std::unexpected(fmt::format(
        "Failed to send MIDI message to port '{}': too many messages waiting to be sent", id));
  }
  ++pending_sends_;
  pending_bytes_ += msg.size();
  lock.unlock();
  std::weak_ptr<MidiState> self = weak_from_this();
  clock_->run_after(std::chrono::milliseconds(*delay), [self, id, msg] {
    if (auto state = self.lock()) state->send_scheduled(id, msg);
  });
  return {};
}

bool MidiState::send_locked(const std::string& id, const std::vector<std::uint8_t>& msg) {
  auto it = outputs_.find(id);
  if (it == outputs_.end()) return false;
  if (!it->second.port->alive()) {
    // Found dead: its port may be back already, before the poll has seen it. The inputs come
    // back with it, or the answer to this message would be lost.
    resubscribe_locked();
    it = outputs_.find(id);
  }
  return it->second.port->send(msg);
}

void MidiState::send_scheduled(const std::string& id, const std::vector<std::uint8_t>& msg) {
  std::lock_guard lock(mu_);
  --pending_sends_;
  pending_bytes_ -= msg.size();
  if (outputs_.contains(id)) send_locked(id, msg);
}

std::size_t MidiState::open_input_count() const {
  std::lock_guard lock(mu_);
  return inputs_.size();
}

std::size_t MidiState::open_output_count() const {
  std::lock_guard lock(mu_);
  return outputs_.size();
}

std::size_t MidiState::pending_send_count() const {
  std::lock_guard lock(mu_);
  return pending_sends_;
}

}  // namespace kestrin::midi
