/*
 * Turns bytes into whole MIDI messages, keeping partial state between packets so a message may
 * span several calls to feed. feed handles real-time and System Exclusive bytes itself and hands
 * other status bytes to status, which sets how many bytes to collect. The sink gets a view of
 * internal storage that is reused afterwards, so it must copy what it keeps.
 */
#include "platform/midi/message_assembler.h"

namespace kestrin::midi {

std::size_t message_length(std::uint8_t status) {
  if (status < 0xF0) {
    auto kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
  }
  switch (status) {
    case 0xF0:
      return 0;
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    default:
      return 1;
  }
}

// dropped_ is sticky: only this clears it, so one lost byte keeps complete() false until then.
void MessageAssembler::reset() {
  sysex_.clear();
  in_sysex_ = false;
  sysex_too_long_ = false;
  dropped_ = false;
  running_status_ = 0;
  have_ = 0;
  need_ = 0;
}

void MessageAssembler::status(std::uint8_t b, const Sink& out) {
  if (have_ > 0) dropped_ = true;  // an unfinished channel or common message
  have_ = 0;
  if (b == 0xF0) {
    // A new start discards any partial message, including an unfinished System Exclusive one.
    in_sysex_ = true;
    sysex_too_long_ = false;
    sysex_.assign(1, b);
    running_status_ = 0;
    return;
  }
  if (b == 0xF7) {  // an end without a start
    dropped_ = true;
    return;
  }
  // System common messages cancel running status, so data after them is dropped.
  running_status_ = b < 0xF0 ? b : 0;
  message_[0] = b;
  have_ = 1;
  need_ = message_length(b);
  if (need_ == 1) {
    out(std::span<const std::uint8_t>(message_, 1));
    have_ = 0;
  }
}

void MessageAssembler::feed(std::span<const std::uint8_t> packet, const Sink& out) {
  for (std::uint8_t b : packet) {
    if (b >= 0xF8) {
      out(std::span<const std::uint8_t>(&b, 1));
      continue;
    }
    if (in_sysex_) {
      if (b < 0x80) {
        if (sysex_too_long_) continue;
        // Counts this byte and the closing F7: with a limit of 4, F0 01 02 F7 fits, but a third
        // data byte gives 3 + 2 > 4.
        if (sysex_.size() + 2 > max_sysex_) {
          sysex_too_long_ = true;
          dropped_ = true;
          sysex_.clear();
          sysex_.shrink_to_fit();
          continue;
        }
        sysex_.push_back(b);
        continue;
      }
      if (b == 0xF7) {
        if (!sysex_too_long_) {
          sysex_.push_back(b);
          out(sysex_);
        }
        sysex_.clear();
        in_sysex_ = false;
        sysex_too_long_ = false;
        continue;
      }
      // Any other status byte ends an unfinished System Exclusive message, which is dropped.
      dropped_ = true;
      sysex_.clear();
      in_sysex_ = false;
      sysex_too_long_ = false;
    }
    if (b >= 0x80) {
      status(b, out);
      continue;
    }
    if (have_ == 0) {
      if (running_status_ == 0) {  // data with no status to belong to
        dropped_ = true;
        continue;
      }
      // Repeats the last channel status: 90 3C 40 3E 40 yields 90 3C 40, then 90 3E 40.
      message_[0] = running_status_;
      have_ = 1;
      need_ = message_length(running_status_);
    }
    message_[have_++] = b;
    if (have_ == need_) {
      out(std::span<const std::uint8_t>(message_, need_));
      have_ = 0;
    }
  }
}

}  // namespace kestrin::midi
