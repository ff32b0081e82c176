#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kestrin::midi {

// The longest System Exclusive message delivered whole; a longer one is dropped rather than
// letting a stuck sender grow memory without bound.
inline constexpr std::size_t kMaxSysexBytes = std::size_t(1) << 20;

// Splits a byte stream that arrives in arbitrary packets into complete MIDI messages: channel and
// system common messages (running status understood), real-time bytes at once even inside a
// System Exclusive message, and System Exclusive messages gathered whole from F0 to F7.
class MessageAssembler {
 public:
  using Sink = std::function<void(std::span<const std::uint8_t> message)>;

  explicit MessageAssembler(std::size_t max_sysex = kMaxSysexBytes) : max_sysex_(max_sysex) {}

  void feed(std::span<const std::uint8_t> packet, const Sink& out);
  // Forgets any partial message.
  void reset();
  // True when every byte fed since the last reset left in a whole message: nothing dropped and
  // nothing partial waiting for more.
  bool complete() const { return !dropped_ && !in_sysex_ && have_ == 0; }

 private:
  void status(std::uint8_t b, const Sink& out);

  std::size_t max_sysex_;
  std::vector<std::uint8_t> sysex_;
  bool in_sysex_ = false;
  bool sysex_too_long_ = false;
  bool dropped_ = false;
  std::uint8_t running_status_ = 0;
  std::uint8_t message_[3] = {};
  std::size_t have_ = 0;
  std::size_t need_ = 0;
};

// The length of a message that starts with `status` (0 for System Exclusive, whose end is F7).
std::size_t message_length(std::uint8_t status);

}  // namespace kestrin::midi
