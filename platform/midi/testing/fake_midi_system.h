#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/midi/midi_system.h"

namespace kestrin::midi::testing {

// An in-process MIDI system for tests: endpoints come and go on request, inbound bytes arrive in
// whatever packets a test chooses, sends are captured with the fake time they were made at,
// peers can answer what is sent to a destination, and every step can be made to fail.
class FakeMidiSystem final : public MidiSystem {
 public:
  struct Sent {
    std::uint64_t destination;
    std::vector<std::uint8_t> bytes;
    std::uint64_t time;  // the clock's reading when it was sent
  };
  // Receives what is sent to a destination (on the sending thread, outside the fake's lock).
  using Peer = std::function<void(std::span<const std::uint8_t> bytes)>;

  enum class Step { kInputPort, kConnect, kOutputPort, kSend, kWatch };

  FakeMidiSystem();
  ~FakeMidiSystem() override;

  // Endpoints; an absent id reads as unreadable. Each returns the endpoint's ref.
  std::uint64_t add_source(std::string name, std::optional<std::uint32_t> unique_id);
  std::uint64_t add_destination(std::string name, std::optional<std::uint32_t> unique_id);
  // Connections to a removed endpoint stay open but dead; adding it again makes a new endpoint.
  void remove(std::uint64_t ref);
  void set_name_readable(std::uint64_t ref, bool readable);
  // The ref of the first present endpoint with that name and direction, or 0.
  std::uint64_t find(const std::string& name, bool source) const;

  // Delivers one packet from a source to every input port connected to it.
  void inject(std::uint64_t source, std::span<const std::uint8_t> packet);
  void set_peer(std::uint64_t destination, Peer peer);

  std::vector<Sent> sent() const;
  void set_clock(std::function<std::uint64_t()> now);

  void refuse_clients(bool refuse);
  void fail(Step step, bool fail);

  int live_clients() const;
  int live_ports() const;
  int clients_created() const;
  // Every create_client call, refused ones included.
  int client_attempts() const;

  // MidiSystem
  std::expected<std::unique_ptr<MidiClient>, std::string> create_client(
      const std::string& name) override;
  std::vector<Endpoint> sources() override;
  std::vector<Endpoint> destinations() override;
  std::expected<std::unique_ptr<DeviceWatch>, std::string> watch_devices(
      std::function<void()> on_update) override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The one fake of a test program whose registration is compiled with the fakes
// (KESTRIN_TEST_HOOKS): the plugin and the test hooks that drive its peers share it.
std::shared_ptr<FakeMidiSystem> shared_fake_midi_system();

}  // namespace kestrin::midi::testing
