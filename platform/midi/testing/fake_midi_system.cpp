/*
 * Implements the MIDI interfaces in memory around one Core, which the system, its clients and
 * their ports share by shared_ptr, so ports may outlive the system object. Core::mu guards the
 * endpoint table, the counters and the failure switches, while each input has a second mutex that
 * keeps delivery and closing apart. Inbound packets go from inject through each connected input's
 * assembler to its callback; outbound bytes go from send into the log and then to the
 * destination's peer. Watchers, peers and message callbacks run after mu is released, so they can
 * call back into the fake.
 */
#include "platform/midi/testing/fake_midi_system.h"

#include <map>
#include <mutex>

#include "platform/midi/message_assembler.h"

namespace kestrin::midi::testing {

namespace {

struct FakeEndpoint {
  // True for a source, false for a destination; both kinds share one table and one sequence of
  // refs.
  bool source = false;
  std::string name;
  std::optional<std::uint32_t> unique_id;
  // When false, listings leave the name out, but find still matches the stored one.
  bool name_readable = true;
};

// Shared by the port, Core::inputs and an inject in progress, so it stays valid when the port is
// destroyed while a packet is on its way.
struct InputCore {
  std::mutex callback_mu;  // held while the callback runs, so closing waits for it
  MessageCallback callback;
  MessageAssembler assembler;
  // 0 until connect succeeds; refs start at 1, so 0 matches no endpoint.
  std::uint64_t source = 0;
  bool closed = false;
};

}  // namespace

struct FakeMidiSystem::Core {
  mutable std::mutex mu;
  // Only counts up, so a removed endpoint's ref is not handed out again and a dead connection
  // can't come back to life.
  std::uint64_t next_ref = 1;
  std::map<std::uint64_t, FakeEndpoint> endpoints;  // ordered by ref: the enumeration order
  std::vector<std::shared_ptr<InputCore>> inputs;
  std::map<std::uint64_t, Peer> peers;
  std::vector<Sent> sent;
  // Called by send with mu held, so it must not call back into the fake. Without a clock, sends
  // are stamped 0.
  std::function<std::uint64_t()> clock;
  std::vector<std::function<void()>> watchers;
  bool refuse_clients = false;
  std::map<Step, bool> failing;
  int live_clients = 0;
  int live_ports = 0;
  // Counts successful creations and is not lowered when a client goes, unlike live_clients.
  int clients_created = 0;
  int client_attempts = 0;

  // The caller must hold mu, as for present below. A step that was never set counts as working.
  bool fails(Step s) const {
    auto it = failing.find(s);
    return it != failing.end() && it->second;
  }
  bool present(std::uint64_t ref) const { return endpoints.contains(ref); }

  // Must be called without mu, which it locks to copy the list. The watchers then run unlocked on
  // the thread that changed the endpoints, so they can list endpoints; one registered during the
  // round is first called on the next.
  void notify() {
    std::vector<std::function<void()>> w;
    {
      std::lock_guard lock(mu);
      w = watchers;
    }
    for (auto& f : w) f();
  }
};

namespace {

class FakeInputPort final : public MidiInputPort {
 public:
  FakeInputPort(std::shared_ptr<FakeMidiSystem::Core> core, std::shared_ptr<InputCore> input)
      : core_(std::move(core)), input_(std::move(input)) {}
  ~FakeInputPort() override {
    {
      // Waits for a running callback, then sets closed, so an inject that has already picked this
      // input skips it. A callback must therefore not destroy its own port, as that would lock
      // callback_mu twice on one thread. The scope ends before mu is taken, because a callback
      // holding callback_mu may itself be waiting for mu.
      std::lock_guard lock(input_->callback_mu);
      input_->closed = true;
    }
    std::lock_guard lock(core_->mu);
    // A port that never connected is not in the list, and this removes nothing.
    std::erase(core_->inputs, input_);
    --core_->live_ports;
  }
  bool connect(const Endpoint& source) override {
    std::lock_guard lock(core_->mu);
    if (core_->fails(FakeMidiSystem::Step::kConnect) || !core_->present(source.ref)) return false;
    // Written under mu because inject and alive read it under that lock.
    input_->source = source.ref;
    core_->inputs.push_back(input_);
    return true;
  }
  bool alive() const override {
    std::lock_guard lock(core_->mu);
    return input_->source != 0 && core_->present(input_->source);
  }

 private:
  std::shared_ptr<FakeMidiSystem::Core> core_;
  std::shared_ptr<InputCore> input_;
};

class FakeOutputPort final : public MidiOutputPort {
 public:
  FakeOutputPort(std::shared_ptr<FakeMidiSystem::Core> core, std::uint64_t destination)
      : core_(std::move(core)), destination_(destination) {}
  ~FakeOutputPort() override {
    std::lock_guard lock(core_->mu);
    --core_->live_ports;
  }
  bool send(std::span<const std::uint8_t> bytes) override {
    FakeMidiSystem::Peer peer;
    {
      std::lock_guard lock(core_->mu);
      // Checked before anything is recorded, so a failed send leaves no entry in the log and
      // doesn't reach the peer.
      if (core_->fails(FakeMidiSystem::Step::kSend) || !core_->present(destination_)) return false;
      core_->sent.push_back(FakeMidiSystem::Sent{
          destination_, {bytes.begin(), bytes.end()}, core_->clock ? core_->clock() : 0});
      auto it = core_->peers.find(destination_);
      if (it != core_->peers.end()) peer = it->second;
    }
    // Runs on a copy with mu released, so a peer can inject a reply or replace itself. The bytes
    // are already in the log by then.
    if (peer) peer(bytes);
    return true;
  }
  bool alive() const override {
    std::lock_guard lock(core_->mu);
    return core_->present(destination_);
  }

 private:
  std::shared_ptr<FakeMidiSystem::Core> core_;
  std::uint64_t destination_;
};

class FakeClient final : public MidiClient {
 public:
  explicit FakeClient(std::shared_ptr<FakeMidiSystem::Core> core) : core_(std::move(core)) {}
  ~FakeClient() override {
    std::lock_guard lock(core_->mu);
    --core_->live_clients;
  }
  std::unique_ptr<MidiInputPort> create_input_port(const std::string&,
                                                   MessageCallback on_message) override {
    std::lock_guard lock(core_->mu);
    if (core_->fails(FakeMidiSystem::Step::kInputPort)) return nullptr;
    auto input = std::make_shared<InputCore>();
    input->callback = std::move(on_message);
    // Input and output ports share this count; each port's destructor takes its own one off.
    ++core_->live_ports;
    return std::make_unique<FakeInputPort>(core_, std::move(input));
  }
  std::unique_ptr<MidiOutputPort> create_output_port(const std::string&,
                                                     const Endpoint& destination) override {
    std::lock_guard lock(core_->mu);
    if (core_->fails(FakeMidiSystem::Step::kOutputPort) || !core_->present(destination.ref))
      return nullptr;
    ++core_->live_ports;
    return std::make_unique<FakeOutputPort>(core_, destination.ref);
  }

 private:
  std::shared_ptr<FakeMidiSystem::Core> core_;
};

class FakeWatch final : public DeviceWatch {};

}  // namespace

FakeMidiSystem::FakeMidiSystem() : core_(std::make_shared<Core>()) {}
FakeMidiSystem::~FakeMidiSystem() = default;

std::uint64_t FakeMidiSystem::add_source(std::string name, std::optional<std::uint32_t> unique_id) {
  std::uint64_t ref;
  {
    // The scope releases mu before notify locks it again. The endpoint is in the table by then, so
    // a watcher that lists sources sees it.
    std::lock_guard lock(core_->mu);
    ref = core_->next_ref++;
    core_->endpoints[ref] = FakeEndpoint{true, std::move(name), unique_id, true};
  }
  core_->notify();
  return ref;
}

std::uint64_t FakeMidiSystem::add_destination(std::string name,
                                              std::optional<std::uint32_t> unique_id) {
  std::uint64_t ref;
  {
    std::lock_guard lock(core_->mu);
    ref = core_->next_ref++;
    core_->endpoints[ref] = FakeEndpoint{false, std::move(name), unique_id, true};
  }
  core_->notify();
  return ref;
}

void FakeMidiSystem::remove(std::uint64_t ref) {
  {
    std::lock_guard lock(core_->mu);
    // Input ports keep the old ref in their source field, which is how alive finds out that the
    // endpoint has gone. Watchers are notified even when the ref was unknown.
    core_->endpoints.erase(ref);
    core_->peers.erase(ref);
  }
  core_->notify();
}

// Affects later listings only; watchers are not told. An unknown ref is ignored.
void FakeMidiSystem::set_name_readable(std::uint64_t ref, bool readable) {
  std::lock_guard lock(core_->mu);
  auto it = core_->endpoints.find(ref);
  if (it != core_->endpoints.end()) it->second.name_readable = readable;
}

std::uint64_t FakeMidiSystem::find(const std::string& name, bool source) const {
  std::lock_guard lock(core_->mu);
  // Refs grow with each addition, so among equal names the endpoint added earliest wins.
  for (const auto& [ref, e] : core_->endpoints) {
    if (e.source == source && e.name == name) return ref;
  }
  return 0;
}

void FakeMidiSystem::inject(std::uint64_t source, std::span<const std::uint8_t> packet) {
  // Targets are copied under mu and fed after it is released, since a callback may need mu.
  std::vector<std::shared_ptr<InputCore>> targets;
  {
    std::lock_guard lock(core_->mu);
    if (!core_->present(source)) return;
    for (const auto& in : core_->inputs) {
      if (in->source == source) targets.push_back(in);
    }
  }
  for (const auto& in : targets) {
    std::lock_guard lock(in->callback_mu);
    if (in->closed) continue;
    // Each input has its own assembler, so a message may span packets: injecting 0x90, 60 and then
    // 100 gives one callback with all three bytes.
    in->assembler.feed(packet, [&](std::span<const std::uint8_t> m) { in->callback(m); });
  }
}

void FakeMidiSystem::set_peer(std::uint64_t destination, Peer peer) {
  std::lock_guard lock(core_->mu);
  // Replaces any earlier peer of that destination; remove drops it together with the endpoint.
  core_->peers[destination] = std::move(peer);
}

std::vector<FakeMidiSystem::Sent> FakeMidiSystem::sent() const {
  std::lock_guard lock(core_->mu);
  return core_->sent;
}

void FakeMidiSystem::set_clock(std::function<std::uint64_t()> now) {
  std::lock_guard lock(core_->mu);
  core_->clock = std::move(now);
}

void FakeMidiSystem::refuse_clients(bool refuse) {
  std::lock_guard lock(core_->mu);
  core_->refuse_clients = refuse;
}

void FakeMidiSystem::fail(Step step, bool fail) {
  std::lock_guard lock(core_->mu);
  core_->failing[step] = fail;
}

int FakeMidiSystem::live_clients() const {
  std::lock_guard lock(core_->mu);
  return core_->live_clients;
}

int FakeMidiSystem::live_ports() const {
  std::lock_guard lock(core_->mu);
  return core_->live_ports;
}

int FakeMidiSystem::clients_created() const {
  std::lock_guard lock(core_->mu);
  return core_->clients_created;
}

int FakeMidiSystem::client_attempts() const {
  std::lock_guard lock(core_->mu);
  return core_->client_attempts;
}

std::expected<std::unique_ptr<MidiClient>, std::string> FakeMidiSystem::create_client(
    const std::string&) {
  std::lock_guard lock(core_->mu);
  ++core_->client_attempts;
  if (core_->refuse_clients) return std::unexpected(std::string(kUnavailable));
  ++core_->live_clients;
  ++core_->clients_created;
  return std::make_unique<FakeClient>(core_);
}

// Takes the Core as const and can still lock it because mu is mutable. Results come in ascending
// ref order, which is the order of adding.
static std::vector<Endpoint> list(const FakeMidiSystem::Core& core, bool source) {
  std::lock_guard lock(core.mu);
  std::vector<Endpoint> out;
  for (const auto& [ref, e] : core.endpoints) {
    if (e.source != source) continue;
    out.push_back(Endpoint{ref, e.unique_id,
                           e.name_readable ? std::optional<std::string>(e.name) : std::nullopt});
  }
  return out;
}

std::vector<Endpoint> FakeMidiSystem::sources() {
  return list(*core_, true);
}

std::vector<Endpoint> FakeMidiSystem::destinations() {
  return list(*core_, false);
}

std::expected<std::unique_ptr<DeviceWatch>, std::string> FakeMidiSystem::watch_devices(
    std::function<void()> on_update) {
  std::lock_guard lock(core_->mu);
  if (core_->fails(Step::kWatch)) return std::unexpected(std::string(kUnavailable));
  core_->watchers.push_back(std::move(on_update));
  return std::make_unique<FakeWatch>();
}

std::shared_ptr<FakeMidiSystem> shared_fake_midi_system() {
  // Created on the first call and kept until the program ends, so endpoints, logs and switches
  // carry over from one user to the next.
  static auto instance = std::make_shared<FakeMidiSystem>();
  return instance;
}

}  // namespace kestrin::midi::testing
