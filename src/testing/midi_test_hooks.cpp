/*
 * Plugs scripted devices into the fake MIDI system. A peer from midi_add_peer answers identity
 * requests by itself; a relay peer stores what it receives, midi_relay_take drains that store, and
 * midi_relay_send injects bytes as if the device had sent them. The relay commands share a single
 * Relay guarded by its mutex, so after a second relay peer is added, sends come from the newer
 * one.
 */
#include "src/testing/midi_test_hooks.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/midi/port_ids.h"

namespace kestrin::testing {

namespace {

// Matches F0 7E <device> 06 01 F7. The device byte, m[2], is left unchecked, so a request to 7F
// (all devices) and one to 00 both match. The request has to arrive whole in one span.
bool is_identity_request(std::span<const std::uint8_t> m) {
  return m.size() == 6 && m[0] == 0xF0 && m[1] == 0x7E && m[3] == 0x06 && m[4] == 0x01 &&
         m[5] == 0xF7;
}

// The one relayed device: what the page sent it waits here until a test takes it.
struct Relay {
  std::mutex mu;
  // 0 means that no relay peer has been added yet; midi_relay_send tests for it.
  std::uint64_t source = 0;
  std::vector<std::uint8_t> sent;
};

constexpr std::size_t kRelayFrameLimit = std::size_t(1) << 20;

}  // namespace

void add_midi_test_hooks(Plugin& plugin, std::shared_ptr<midi::testing::FakeMidiSystem> system) {
  plugin.commands.add(Command::sync("midi_add_peer", [system](CommandCall& c) {
    auto name = c.args().required<std::string>("name");
    auto reply = c.args().required<std::vector<std::uint8_t>>("reply");
    std::uint32_t id = midi::stable_port_id(name, name, 0);
    auto source = system->add_source(name, id);
    auto destination = system->add_destination(name, id);
    system->set_peer(destination, [system, source, reply](std::span<const std::uint8_t> bytes) {
      if (!is_identity_request(bytes)) return;
      // A third of the reply, rounded down but at least 1, so that the loop still advances for
      // replies under three bytes. 15 bytes go out as 5, 5 and 5; 17 bytes leave a last packet of
      // 2; an empty reply sends nothing.
      std::size_t third = std::max<std::size_t>(1, reply.size() / 3);
      for (std::size_t at = 0; at < reply.size(); at += third) {
        auto n = std::min(third, reply.size() - at);
        system->inject(source, std::span<const std::uint8_t>(reply.data() + at, n));
      }
    });
    return Response::json(Json{{"id", std::to_string(id)}});
  }));
  auto relay = std::make_shared<Relay>();
  plugin.commands.add(Command::sync("midi_add_relay_peer", [system, relay](CommandCall& c) {
    auto name = c.args().required<std::string>("name");
    std::uint32_t id = midi::stable_port_id(name, name, 0);
    auto source = system->add_source(name, id);
    auto destination = system->add_destination(name, id);
    {
      // Clearing along with the change of source keeps bytes already sent to an earlier relay peer
      // from being taken as this one's. The lock ends before set_peer(), whose callback takes the
      // same mutex.
      std::lock_guard lock(relay->mu);
      relay->source = source;
      relay->sent.clear();
    }
    system->set_peer(destination, [relay](std::span<const std::uint8_t> bytes) {
      std::lock_guard lock(relay->mu);
      relay->sent.insert(relay->sent.end(), bytes.begin(), bytes.end());
    });
    return Response::json(Json{{"id", std::to_string(id)}});
  }));
  plugin.commands.add(Command::sync("midi_relay_take", [relay](CommandCall&) {
    std::lock_guard lock(relay->mu);
    // Copied and cleared under one lock, so bytes that arrive in between cannot be lost.
    Bytes out(relay->sent.begin(), relay->sent.end());
    relay->sent.clear();
    return Response::bytes(std::move(out));
  }));
  plugin.commands.add(Command::sync("midi_relay_send", [system, relay](CommandCall& c) {
                        if (!c.body()) return Response::error("midi_relay_send needs a raw body");
                        std::uint64_t source = 0;
                        {
                          // The lock covers just the read of the source. If a listener answered at
                          // once on this thread, the peer callback would need the same mutex, and
                          // holding it across inject() would deadlock.
                          std::lock_guard lock(relay->mu);
                          source = relay->source;
                        }
                        if (source == 0) return Response::error("no relayed device");
                        system->inject(source, *c.body());
                        return Response::null();
                      }).with_raw_body(kRelayFrameLimit));
  plugin.commands.add(Command::sync("midi_remove_peer", [system](CommandCall& c) {
    auto name = c.args().required<std::string>("name");
    // The input and output ports are removed separately, each only if found, so an unknown name is
    // not an error.
    for (bool source : {true, false}) {
      if (auto ref = system->find(name, source)) system->remove(ref);
    }
    return Response::null();
  }));
}

void grant_midi_test_hooks(PermissionSet& permissions) {
  for (const char* name : {"midi_add_peer", "midi_remove_peer", "midi_add_relay_peer",
                           "midi_relay_take", "midi_relay_send"})
    permissions.grant("kestrin-test", name);
}

}  // namespace kestrin::testing
