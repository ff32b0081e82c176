#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::midi {

// The text every refused client carries.
inline constexpr std::string_view kUnavailable = "MIDI support could not be initialized";

// A source (input) or destination (output) as the system enumerates it.
struct Endpoint {
  std::uint64_t ref = 0;                   // the system's own handle; opaque to callers
  std::optional<std::uint32_t> unique_id;  // absent when it cannot be read
  std::optional<std::string> name;         // display name; absent when it cannot be read
};

// The port id both sides of the bridge use: the unique id in decimal, "0" when unreadable.
std::string port_id(const Endpoint& endpoint);

// Called once per complete MIDI message, on the system's receive thread.
using MessageCallback = std::function<void(std::span<const std::uint8_t> message)>;

class MidiInputPort {
 public:
  // Disconnects; waits for a callback in progress to return.
  virtual ~MidiInputPort() = default;
  virtual bool connect(const Endpoint& source) = 0;
  // False once the connected source has left the system: a source that comes back is a new
  // endpoint and needs a new connection.
  virtual bool alive() const = 0;
};

// An output port bound to one destination.
class MidiOutputPort {
 public:
  virtual ~MidiOutputPort() = default;
  // Sends the bytes now (one or more complete messages).
  virtual bool send(std::span<const std::uint8_t> bytes) = 0;
  virtual bool alive() const = 0;
};

class MidiClient {
 public:
  virtual ~MidiClient() = default;
  // nullptr when the port cannot be made.
  virtual std::unique_ptr<MidiInputPort> create_input_port(const std::string& name,
                                                           MessageCallback on_message) = 0;
  virtual std::unique_ptr<MidiOutputPort> create_output_port(const std::string& name,
                                                             const Endpoint& destination) = 0;
};

// Holds a device-update registration; dropping it ends the registration.
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};

class MidiSystem {
 public:
  virtual ~MidiSystem() = default;
  // Fails with kUnavailable when the system refuses clients.
  virtual std::expected<std::unique_ptr<MidiClient>, std::string> create_client(
      const std::string& name) = 0;
  // Enumeration order is the system's.
  virtual std::vector<Endpoint> sources() = 0;
  virtual std::vector<Endpoint> destinations() = 0;
  // Calls `on_update` (on a thread of the registration's own) whenever ports come or go.
  virtual std::expected<std::unique_ptr<DeviceWatch>, std::string> watch_devices(
      std::function<void()> on_update) = 0;
};

}  // namespace kestrin::midi
