#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "platform/midi/midi_system.h"

namespace kestrin::midi {

inline constexpr std::string_view kMidiMessageEvent = "plugin:midi:midi-message";
inline constexpr std::string_view kStateChangeEvent = "plugin:midi:state-change";
// Scheduled sends further ahead than this are dropped.
inline constexpr std::uint64_t kMaxSendDelayMs = 86'400'000;
// At most this many scheduled sends, holding at most this many bytes, wait at once; a send past
// either is refused.
inline constexpr std::size_t kMaxPendingSends = 16'384;
inline constexpr std::size_t kMaxPendingBytes = 64 * 1024 * 1024;

// The open input and output connections, keyed by port id, behind one lock that every command
// holds for its whole body (and the port poll while it subscribes dead connections again).
// Receiving never takes it.
class MidiState : public std::enable_shared_from_this<MidiState> {
 public:
  using Emit = std::function<void(std::string_view event, const Json& payload)>;
  using Result = std::expected<void, std::string>;

  MidiState(std::shared_ptr<MidiSystem> system, std::shared_ptr<Clock> clock, Emit emit);
  ~MidiState();

  Result open_input(const std::string& id);
  Result open_output(const std::string& id);
  void close_input(const std::string& id);
  void close_output(const std::string& id);
  // Sends now, or at `timestamp` (wall-clock milliseconds since the Unix epoch, in decimal).
  Result send(const std::string& id, const std::vector<std::uint8_t>& msg,
              const std::optional<std::string>& timestamp);

  // Subscribes again every open connection whose port left the system and is listed again.
  void resubscribe();

  std::size_t open_input_count() const;
  std::size_t open_output_count() const;
  std::size_t pending_send_count() const;

 private:
  struct InputConnection {
    std::unique_ptr<MidiClient> client;
    std::unique_ptr<MidiInputPort> port;  // dropped before its client
  };
  struct OutputConnection {
    std::unique_ptr<MidiClient> client;
    std::unique_ptr<MidiOutputPort> port;
  };

  // `listed`: the endpoints of that direction when the caller has them, else they are read.
  std::expected<InputConnection, std::string> connect_input(const std::string& id,
                                                            const std::vector<Endpoint>* listed);
  std::expected<OutputConnection, std::string> connect_output(const std::string& id,
                                                              const std::vector<Endpoint>* listed);
  void resubscribe_locked();
  // Sends through an open output, subscribing again first when its port is found dead.
  bool send_locked(const std::string& id, const std::vector<std::uint8_t>& msg);
  void send_scheduled(const std::string& id, const std::vector<std::uint8_t>& msg);

  std::shared_ptr<MidiSystem> system_;
  std::shared_ptr<Clock> clock_;
  Emit emit_;
  mutable std::mutex mu_;
  std::map<std::string, InputConnection> inputs_;
  std::map<std::string, OutputConnection> outputs_;
  std::size_t pending_sends_ = 0;
  std::size_t pending_bytes_ = 0;
};

}  // namespace kestrin::midi
