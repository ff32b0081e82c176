#include "platform/midi/alsa_midi_system.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/core/log.h"
#include "platform/midi/message_assembler.h"
#include "platform/midi/port_ids.h"

namespace kestrin::midi {
namespace {

constexpr std::string_view kWatchTarget = "kestrin::midi::device_watch";
constexpr const char* kSequencerDevice = "/dev/snd/seq";
// Room for System Exclusive frames near 10 KB in one event, both ways.
constexpr std::size_t kBufferBytes = 256 * 1024;
constexpr std::size_t kPoolEvents = 2000;
// Longer System Exclusive messages go out in pieces the sequencer's default pool also accepts.
constexpr std::size_t kSysexPiece = 8 * 1024;
// The kernel's bridge from the sequencer to a hardware port numbers the ports of a card
// device * 32 + subdevice.
constexpr int kPortsPerRawmidiDevice = 32;
// A device that takes no more bytes for this long is stuck; the send fails rather than holding
// every MIDI command behind it.
constexpr auto kRawWriteTimeout = std::chrono::seconds(5);

struct Addr {
  int client = 0;
  int port = 0;
};

std::uint64_t ref_of(Addr a) {
  return (std::uint64_t(std::uint32_t(a.client)) << 16) | std::uint32_t(a.port & 0xFFFF);
}
Addr addr_of(std::uint64_t ref) {
  return Addr{int(ref >> 16), int(ref & 0xFFFF)};
}

// Opening the sequencer where there is none makes ALSA print to standard error on every try;
// the poll retries for as long as the program runs, so look first.
bool sequencer_present() {
  struct stat st {};
  return ::stat(kSequencerDevice, &st) == 0;
}

snd_seq_t* open_sequencer(const std::string& name) {
  if (!sequencer_present()) return nullptr;
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return nullptr;
  snd_seq_set_client_name(seq, name.empty() ? "Kestrin" : name.c_str());
  snd_seq_set_output_buffer_size(seq, kBufferBytes);
  snd_seq_set_input_buffer_size(seq, kBufferBytes);
  snd_seq_set_client_pool_output(seq, kPoolEvents);
  snd_seq_set_client_pool_input(seq, kPoolEvents);
  return seq;
}

// The clients this process made: their own ports and comings and goings are not device updates.
class OwnClients {
 public:
  void add(int id) {
    std::lock_guard lock(mu_);
    ids_.insert(id);
  }
  void remove(int id) {
    std::lock_guard lock(mu_);
    ids_.erase(id);
  }
  bool contains(int id) const {
    std::lock_guard lock(mu_);
    return ids_.contains(id);
  }

 private:
  mutable std::mutex mu_;
  std::set<int> ids_;
};

// A thread that waits on a sequencer handle and can be woken to stop.
class Reader {
 public:
  Reader() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Reader() { stop(); }

  template <class OnEvent>
  void start(snd_seq_t* seq, OnEvent on_event) {
    if (wake_ < 0) return;  // could not be stopped again
    thread_ = std::thread([this, seq, on_event] { loop(seq, on_event); });
  }

  void stop() {
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
  }

 private:
  template <class OnEvent>
  void loop(snd_seq_t* seq, OnEvent on_event) {
    int n = snd_seq_poll_descriptors_count(seq, POLLIN);
    std::vector<pollfd> fds(std::size_t(n) + 1);
    snd_seq_poll_descriptors(seq, fds.data(), unsigned(n), POLLIN);
    fds[std::size_t(n)] = pollfd{wake_, POLLIN, 0};
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds.back().revents) return;
      for (;;) {
        snd_seq_event_t* ev = nullptr;
        int r = snd_seq_event_input(seq, &ev);
        if (r == -ENOSPC) {
          on_event(nullptr);  // the kernel dropped events: whatever was partial is lost
          continue;
        }
        if (r < 0 || !ev) break;
        on_event(ev);
      }
    }
  }

  int wake_;
  std::thread thread_;
};

class AlsaInputPort final : public MidiInputPort {
 public:
  AlsaInputPort(snd_seq_t* seq, int port, MessageCallback cb)
      : seq_(seq), port_(port), callback_(std::move(cb)) {
    snd_midi_event_new(16, &decoder_);
    if (decoder_) snd_midi_event_no_status(decoder_, 1);
    reader_.start(seq_, [this](snd_seq_event_t* ev) { receive(ev); });
  }

  ~AlsaInputPort() override {
    reader_.stop();  // returns after a callback in progress
    if (connected_) snd_seq_disconnect_from(seq_, port_, source_.client, source_.port);
    snd_seq_delete_simple_port(seq_, port_);
    if (decoder_) snd_midi_event_free(decoder_);
  }

  bool connect(const Endpoint& source) override {
    Addr a = addr_of(source.ref);
    if (snd_seq_connect_from(seq_, port_, a.client, a.port) < 0) return false;
    source_ = a;
    connected_ = true;
    return true;
  }

  bool alive() const override {
    if (!connected_) return false;
    snd_seq_port_subscribe_t* sub = nullptr;
    snd_seq_port_subscribe_alloca(&sub);
    snd_seq_addr_t sender{static_cast<unsigned char>(source_.client),
                          static_cast<unsigned char>(source_.port)};
    snd_seq_addr_t dest{static_cast<unsigned char>(snd_seq_client_id(seq_)),
                        static_cast<unsigned char>(port_)};
    snd_seq_port_subscribe_set_sender(sub, &sender);
    snd_seq_port_subscribe_set_dest(sub, &dest);
    return snd_seq_get_port_subscription(seq_, sub) == 0;
  }

 private:
  void receive(snd_seq_event_t* ev) {
    auto deliver = [this](std::span<const std::uint8_t> m) { callback_(m); };
    if (!ev) {
      assembler_.reset();
      return;
    }
    if (ev->type == SND_SEQ_EVENT_SYSEX) {
      auto* p = static_cast<const std::uint8_t*>(ev->data.ext.ptr);
      assembler_.feed(std::span<const std::uint8_t>(p, ev->data.ext.len), deliver);
      return;
    }
    if (!decoder_) return;
    std::uint8_t buf[16];
    long n = snd_midi_event_decode(decoder_, buf, sizeof buf, ev);
    if (n > 0) assembler_.feed(std::span<const std::uint8_t>(buf, std::size_t(n)), deliver);
  }

  snd_seq_t* seq_;
  int port_;
  MessageCallback callback_;
  snd_midi_event_t* decoder_ = nullptr;
  MessageAssembler assembler_;
  Addr source_;
  bool connected_ = false;
  Reader reader_;  // last: stops before the members it uses go
};

class AlsaOutputPort final : public MidiOutputPort {
 public:
  AlsaOutputPort(snd_seq_t* seq, int port, Addr dest) : seq_(seq), port_(port), dest_(dest) {
    snd_midi_event_new(16, &encoder_);
  }
  ~AlsaOutputPort() override {
    snd_seq_disconnect_to(seq_, port_, dest_.client, dest_.port);
    snd_seq_delete_simple_port(seq_, port_);
    if (encoder_) snd_midi_event_free(encoder_);
  }

  bool send(std::span<const std::uint8_t> bytes) override {
    // Sending to subscribers only: once the destination is gone nothing can reach whatever
    // device takes over its port number.
    if (!alive() || !encoder_) return false;
    // The sequencer carries whole messages only: bytes that form none (a System Exclusive
    // message without its end, data without a status) would be left out, and the send reported
    // done with nothing sent.
    std::vector<std::vector<std::uint8_t>> messages;
    MessageAssembler split;
    split.feed(bytes,
               [&](std::span<const std::uint8_t> m) { messages.emplace_back(m.begin(), m.end()); });
    if (!split.complete()) return false;
    bool ok = true;
    for (const auto& message : messages) {
      if (!ok) break;
      std::span<const std::uint8_t> m(message);
      if (m[0] == 0xF0) {
        for (std::size_t at = 0; ok && at < m.size(); at += kSysexPiece) {
          auto piece = m.subspan(at, std::min(kSysexPiece, m.size() - at));
          snd_seq_event_t ev;
          snd_seq_ev_clear(&ev);
          snd_seq_ev_set_sysex(&ev, piece.size(), const_cast<std::uint8_t*>(piece.data()));
          ok = output(ev);
        }
        continue;
      }
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      snd_midi_event_reset_encode(encoder_);
      if (snd_midi_event_encode(encoder_, m.data(), long(m.size()), &ev) < 0 ||
          ev.type == SND_SEQ_EVENT_NONE) {
        ok = false;
        break;
      }
      ok = output(ev);
    }
    if (ok && snd_seq_drain_output(seq_) < 0) ok = false;
    if (!ok) snd_seq_drop_output(seq_);
    return ok;
  }

  bool alive() const override {
    snd_seq_port_subscribe_t* sub = nullptr;
    snd_seq_port_subscribe_alloca(&sub);
    snd_seq_addr_t sender{static_cast<unsigned char>(snd_seq_client_id(seq_)),
                          static_cast<unsigned char>(port_)};
    snd_seq_addr_t dest{static_cast<unsigned char>(dest_.client),
                        static_cast<unsigned char>(dest_.port)};
    snd_seq_port_subscribe_set_sender(sub, &sender);
    snd_seq_port_subscribe_set_dest(sub, &dest);
    return snd_seq_get_port_subscription(seq_, sub) == 0;
  }

 private:
  bool output(snd_seq_event_t& ev) {
    snd_seq_ev_set_source(&ev, port_);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    return snd_seq_event_output(seq_, &ev) >= 0;
  }

  snd_seq_t* seq_;
  int port_;
  Addr dest_;
  snd_midi_event_t* encoder_ = nullptr;
};

// Output to a hardware port straight through its rawmidi device. The sequencer's bridge to such a
// port hands each message to a 4 KiB device buffer at once and drops whatever does not fit
// (the kernel logs "MIDI output buffer overrun"), so frames near 10 KB would arrive cut; writing
// to the device waits for room instead. The handle belongs to the card it was opened on: after an
// unplug every call fails, and a device that takes over the numbers is never written to.
class AlsaRawOutputPort final : public MidiOutputPort {
 public:
  explicit AlsaRawOutputPort(snd_rawmidi_t* out) : out_(out) {}
  ~AlsaRawOutputPort() override { snd_rawmidi_close(out_); }

  bool send(std::span<const std::uint8_t> bytes) override {
    auto deadline = std::chrono::steady_clock::now() + kRawWriteTimeout;
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = snd_rawmidi_write(out_, bytes.data() + at, bytes.size() - at);
      if (n > 0) {
        at += std::size_t(n);
        continue;
      }
      if (n != -EAGAIN && n != 0) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_writable(int(left.count()))) return false;
    }
    return true;
  }

  bool alive() const override {
    snd_rawmidi_status_t* status = nullptr;
    snd_rawmidi_status_alloca(&status);
    return snd_rawmidi_status(out_, status) >= 0;
  }

 private:
  bool wait_writable(int timeout_ms) {
    int n = snd_rawmidi_poll_descriptors_count(out_);
    if (n <= 0) return false;
    std::vector<pollfd> fds(static_cast<std::size_t>(n));
    snd_rawmidi_poll_descriptors(out_, fds.data(), unsigned(n));
    int r;
    do {
      r = ::poll(fds.data(), fds.size(), timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    for (const auto& f : fds) {
      if (f.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
    return true;
  }

  snd_rawmidi_t* out_;
};

// The rawmidi output behind a hardware port: only when the port is a card's (a kernel client),
// the device at its number has the port's name, and nobody else holds it (a sequencer
// subscription by another program does); otherwise the caller goes through the sequencer.
snd_rawmidi_t* open_rawmidi_output(snd_seq_t* seq, Addr dest) {
  snd_seq_client_info_t* cinfo = nullptr;
  snd_seq_client_info_alloca(&cinfo);
  if (snd_seq_get_any_client_info(seq, dest.client, cinfo) < 0) return nullptr;
  if (snd_seq_client_info_get_type(cinfo) != SND_SEQ_KERNEL_CLIENT) return nullptr;
  int card = snd_seq_client_info_get_card(cinfo);
  if (card < 0) return nullptr;
  snd_seq_port_info_t* pinfo = nullptr;
  snd_seq_port_info_alloca(&pinfo);
  if (snd_seq_get_any_port_info(seq, dest.client, dest.port, pinfo) < 0) return nullptr;
  std::string port_name = snd_seq_port_info_get_name(pinfo);
  int device = dest.port / kPortsPerRawmidiDevice;
  int subdevice = dest.port % kPortsPerRawmidiDevice;

  snd_ctl_t* ctl = nullptr;
  if (snd_ctl_open(&ctl, fmt::format("hw:{}", card).c_str(), 0) < 0) return nullptr;
  snd_rawmidi_info_t* info = nullptr;
  snd_rawmidi_info_alloca(&info);
  snd_rawmidi_info_set_device(info, unsigned(device));
  snd_rawmidi_info_set_subdevice(info, unsigned(subdevice));
  snd_rawmidi_info_set_stream(info, SND_RAWMIDI_STREAM_OUTPUT);
  int found = snd_ctl_rawmidi_info(ctl, info);
  snd_ctl_close(ctl);
  if (found < 0) return nullptr;
  std::string subname = snd_rawmidi_info_get_subdevice_name(info);
  std::string name = snd_rawmidi_info_get_name(info);
  bool same =
      subname.empty() ? (!name.empty() && port_name.starts_with(name)) : port_name == subname;
  if (!same) return nullptr;

  snd_rawmidi_t* out = nullptr;
  auto path = fmt::format("hw:{},{},{}", card, device, subdevice);
  // Non-blocking: a blocking open would wait for whoever holds the device.
  if (snd_rawmidi_open(nullptr, &out, path.c_str(), SND_RAWMIDI_NONBLOCK) < 0) return nullptr;
  return out;
}

class AlsaClient final : public MidiClient {
 public:
  AlsaClient(snd_seq_t* seq, std::shared_ptr<OwnClients> own)
      : seq_(seq), own_(std::move(own)), id_(snd_seq_client_id(seq)) {
    own_->add(id_);
  }
  ~AlsaClient() override {
    snd_seq_close(seq_);
    own_->remove(id_);
  }

  std::unique_ptr<MidiInputPort> create_input_port(const std::string& name,
                                                   MessageCallback on_message) override {
    std::lock_guard lock(mu_);
    // One reader per sequencer handle: a second input port would steal the first one's events.
    if (has_input_) return nullptr;
    // No subscription rights for others: the port is ours alone and never listed as a device.
    int port =
        snd_seq_create_simple_port(seq_, port_name(name), SND_SEQ_PORT_CAP_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return nullptr;
    if (snd_seq_nonblock(seq_, 1) < 0) {
      snd_seq_delete_simple_port(seq_, port);
      return nullptr;
    }
    has_input_ = true;
    return std::make_unique<AlsaInputPort>(seq_, port, std::move(on_message));
  }

  std::unique_ptr<MidiOutputPort> create_output_port(const std::string& name,
                                                     const Endpoint& destination) override {
    std::lock_guard lock(mu_);
    if (auto* raw = open_rawmidi_output(seq_, addr_of(destination.ref)))
      return std::make_unique<AlsaRawOutputPort>(raw);
    int port =
        snd_seq_create_simple_port(seq_, port_name(name), SND_SEQ_PORT_CAP_READ,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return nullptr;
    Addr dest = addr_of(destination.ref);
    if (snd_seq_connect_to(seq_, port, dest.client, dest.port) < 0) {
      snd_seq_delete_simple_port(seq_, port);
      return nullptr;
    }
    return std::make_unique<AlsaOutputPort>(seq_, port, dest);
  }

 private:
  static const char* port_name(const std::string& name) {
    return name.empty() ? "Kestrin" : name.c_str();
  }

  std::mutex mu_;
  snd_seq_t* seq_;
  std::shared_ptr<OwnClients> own_;
  int id_;
  bool has_input_ = false;
};

class AlsaDeviceWatch final : public DeviceWatch {
 public:
  AlsaDeviceWatch(snd_seq_t* seq, std::shared_ptr<OwnClients> own, std::function<void()> handler)
      : seq_(seq), own_(std::move(own)), handler_(std::move(handler)) {
    own_->add(snd_seq_client_id(seq_));
    reader_.start(seq_, [this](snd_seq_event_t* ev) { receive(ev); });
  }
  ~AlsaDeviceWatch() override {
    reader_.stop();
    own_->remove(snd_seq_client_id(seq_));
    snd_seq_close(seq_);
  }

 private:
  void receive(snd_seq_event_t* ev) {
    if (!ev) return;
    switch (ev->type) {
      case SND_SEQ_EVENT_CLIENT_START:
      case SND_SEQ_EVENT_CLIENT_EXIT:
      case SND_SEQ_EVENT_CLIENT_CHANGE:
      case SND_SEQ_EVENT_PORT_START:
      case SND_SEQ_EVENT_PORT_EXIT:
      case SND_SEQ_EVENT_PORT_CHANGE:
        if (own_->contains(ev->data.addr.client)) return;
        log::info(kWatchTarget, "Received device update notification");
        if (handler_) handler_();
        break;
      default:
        break;
    }
  }

  snd_seq_t* seq_;
  std::shared_ptr<OwnClients> own_;
  std::function<void()> handler_;
  Reader reader_;
};

struct ListedPort {
  Addr addr;
  std::string name;
  std::uint32_t id = 0;
  unsigned caps = 0;
};

// The name a user recognises: the port's, with the client's in front when the port does not
// already carry it.
std::string display_name(const std::string& client, const std::string& port) {
  if (client.empty()) return port;
  if (port.empty()) return client;
  if (port.starts_with(client)) return port;
  return client + " " + port;
}

class AlsaMidiSystem final : public MidiSystem {
 public:
  ~AlsaMidiSystem() override {
    if (query_) snd_seq_close(query_);
  }

  std::expected<std::unique_ptr<MidiClient>, std::string> create_client(
      const std::string& name) override {
    snd_seq_t* seq = open_sequencer(name);
    if (!seq) return std::unexpected(std::string(kUnavailable));
    return std::make_unique<AlsaClient>(seq, own_);
  }

  std::vector<Endpoint> sources() override {
    return endpoints(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
  }
  std::vector<Endpoint> destinations() override {
    return endpoints(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  }

  std::expected<std::unique_ptr<DeviceWatch>, std::string> watch_devices(
      std::function<void()> on_update) override {
    snd_seq_t* seq = open_sequencer("Kestrin device watch");
    if (!seq) return std::unexpected(std::string(kUnavailable));
    int port = snd_seq_create_simple_port(seq, "Kestrin device watch", SND_SEQ_PORT_CAP_WRITE,
                                          SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0 || snd_seq_nonblock(seq, 1) < 0 ||
        snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
      snd_seq_close(seq);
      return std::unexpected(std::string("cannot subscribe to the sequencer's announcements"));
    }
    return std::make_unique<AlsaDeviceWatch>(seq, own_, std::move(on_update));
  }

 private:
  std::vector<Endpoint> endpoints(unsigned wanted) {
    std::vector<ListedPort> ports = list();
    std::vector<Endpoint> out;
    for (const auto& p : ports) {
      if ((p.caps & wanted) != wanted) continue;
      out.push_back(Endpoint{ref_of(p.addr), p.id, p.name});
    }
    return out;
  }

  // Every device port of either direction, in client then port order, with its stable id.
  std::vector<ListedPort> list() {
    std::lock_guard lock(mu_);
    if (!query_) {
      query_ = open_sequencer("Kestrin");
      if (!query_) return {};
      own_->add(snd_seq_client_id(query_));
    }
    std::vector<ListedPort> ports;
    std::vector<PortIds::Listed> names;
    snd_seq_client_info_t* cinfo = nullptr;
    snd_seq_port_info_t* pinfo = nullptr;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    snd_seq_client_info_set_client(cinfo, -1);
    while (snd_seq_query_next_client(query_, cinfo) >= 0) {
      int client = snd_seq_client_info_get_client(cinfo);
      if (client == SND_SEQ_CLIENT_SYSTEM) continue;
      std::string client_name = snd_seq_client_info_get_name(cinfo);
      snd_seq_port_info_set_client(pinfo, client);
      snd_seq_port_info_set_port(pinfo, -1);
      while (snd_seq_query_next_port(query_, pinfo) >= 0) {
        unsigned caps = snd_seq_port_info_get_capability(pinfo);
        unsigned type = snd_seq_port_info_get_type(pinfo);
        if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
        if (!(type & (SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH |
                      SND_SEQ_PORT_TYPE_APPLICATION)))
          continue;
        bool readable = (caps & (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ)) ==
                        (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
        bool writable = (caps & (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE)) ==
                        (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
        if (!readable && !writable) continue;
        std::string port_name = snd_seq_port_info_get_name(pinfo);
        ports.push_back(ListedPort{Addr{client, snd_seq_port_info_get_port(pinfo)},
                                   display_name(client_name, port_name), 0, caps});
        names.push_back(
            PortIds::Listed{ref_of(ports.back().addr), PortName{client_name, port_name}});
      }
    }
    auto ids = ids_.assign(names);
    for (std::size_t i = 0; i < ports.size(); ++i) ports[i].id = ids[i];
    return ports;
  }

  std::mutex mu_;
  snd_seq_t* query_ = nullptr;
  PortIds ids_;  // under mu_
  std::shared_ptr<OwnClients> own_ = std::make_shared<OwnClients>();
};

}  // namespace

std::shared_ptr<MidiSystem> make_alsa_midi_system() {
  return std::make_shared<AlsaMidiSystem>();
}

}  // namespace kestrin::midi
