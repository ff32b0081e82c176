/*
 * Feeds byte streams to MessageAssembler in chosen packets and compares the messages that come
 * out. One assemble helper works on the caller's assembler, so state carries over between calls;
 * the other uses a fresh one for a single stream. Tables cover hand-written streams, a seeded
 * random test covers packet cuts, and the remaining tests cover the size cap, complete and reset.
 */
#include "platform/midi/message_assembler.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrin::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;

// Copies each message out, because a span doesn't own the bytes it points to.
Messages assemble(MessageAssembler& a, const std::vector<Bytes>& packets) {
  Messages out;
  for (const auto& p : packets)
    a.feed(p, [&](std::span<const std::uint8_t> m) { out.emplace_back(m.begin(), m.end()); });
  return out;
}

Messages assemble(const Bytes& stream) {
  MessageAssembler a;
  return assemble(a, {stream});
}

struct StreamCase {
  const char* what;
  Bytes stream;
  Messages expected;
};

TEST(MessageAssembler, SplitsStreamsIntoMessages) {
  // Expected messages stand in order of completion, so a real-time byte inside a message comes
  // before it. In the running status case, 62 and 101 reuse the earlier 0x90 and form a second
  // note message.
  const StreamCase cases[] = {
      {"note on and off", {0x90, 60, 100, 0x80, 60, 0}, {{0x90, 60, 100}, {0x80, 60, 0}}},
      {"running status", {0x90, 60, 100, 62, 101}, {{0x90, 60, 100}, {0x90, 62, 101}}},
      {"two-byte messages", {0xC3, 5, 0xD0, 70, 71}, {{0xC3, 5}, {0xD0, 70}, {0xD0, 71}}},
      {"system common",
       {0xF2, 1, 2, 0xF1, 3, 0xF6, 0xF3, 4},
       {{0xF2, 1, 2}, {0xF1, 3}, {0xF6}, {0xF3, 4}}},
      {"system common cancels running status", {0x90, 1, 2, 0xF6, 3, 4}, {{0x90, 1, 2}, {0xF6}}},
      {"real-time inside a message",
       {0x90, 0xF8, 60, 0xFE, 100},
       {{0xF8}, {0xFE}, {0x90, 60, 100}}},
      {"whole System Exclusive",
       {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
       {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}},
      {"clock inside System Exclusive", {0xF0, 1, 0xF8, 2, 0xF7}, {{0xF8}, {0xF0, 1, 2, 0xF7}}},
      {"a new start discards a partial message", {0xF0, 1, 2, 0xF0, 3, 0xF7}, {{0xF0, 3, 0xF7}}},
      {"a status byte ends an unfinished message", {0xF0, 1, 2, 0x90, 60, 1}, {{0x90, 60, 1}}},
      {"data without status", {5, 6, 0x90, 60, 1}, {{0x90, 60, 1}}},
      {"an end without a start", {0xF7, 0xB0, 7, 100}, {{0xB0, 7, 100}}},
      {"a status byte replaces an unfinished channel message",
       {0x90, 60, 0xB0, 7, 1},
       {{0xB0, 7, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(assemble(c.stream), c.expected) << c.what;
}

// Messages of every kind, with real-time bytes dropped into some System Exclusive messages, laid
// end to end and cut into random packets: whatever the cuts, the same messages come out.
TEST(MessageAssembler, ReassemblesRandomPacketSplits) {
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 rng(20240917);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 200; ++round) {
    Bytes stream;
    Messages expected;
    int count = pick(1, 12);
    for (int i = 0; i < count; ++i) {
      switch (pick(0, 3)) {
        case 0: {
          // Data bytes stay at or below 127, so none can be taken for a status byte; the status
          // itself ranges from 0x90 to 0x9F.
          Bytes m = {std::uint8_t(0x90 | pick(0, 15)), std::uint8_t(pick(0, 127)),
                     std::uint8_t(pick(0, 127))};
          stream.insert(stream.end(), m.begin(), m.end());
          expected.push_back(m);
          break;
        }
        case 1: {
          std::uint8_t rt = pick(0, 1) ? 0xF8 : 0xFE;
          stream.push_back(rt);
          expected.push_back({rt});
          break;
        }
        // Takes picks 2 and 3, so about half of the items are System Exclusive.
        default: {
          // Up to a frame of about 10 KB.
          Bytes m = {0xF0};
          int n = pick(0, 10'500);
          for (int k = 0; k < n; ++k) m.push_back(std::uint8_t(pick(0, 127)));
          m.push_back(0xF7);
          int clocks = pick(0, 3);
          Bytes with_clocks = m;
          for (int k = 0; k < clocks; ++k) {
            // The position lies after 0xF0 and at the latest just before 0xF7, so the clock always
            // falls inside the message. With n = 0 the frame has two bytes and the first clock can
            // only go to position 1.
            auto at = with_clocks.begin() + pick(1, int(with_clocks.size()) - 1);
            with_clocks.insert(at, 0xF8);
            // Clocks are expected ahead of the frame, which only comes out at its 0xF7.
            expected.push_back({0xF8});
          }
          stream.insert(stream.end(), with_clocks.begin(), with_clocks.end());
          expected.push_back(m);
          break;
        }
      }
    }
    std::vector<Bytes> packets;
    for (std::size_t at = 0; at < stream.size();) {
      // At least one byte is taken each time, so the loop ends; the last packet is cut to what
      // remains.
      std::size_t n = std::min<std::size_t>(stream.size() - at, std::size_t(pick(1, 600)));
      packets.emplace_back(stream.begin() + long(at), stream.begin() + long(at + n));
      at += n;
    }
    MessageAssembler a;
    ASSERT_EQ(assemble(a, packets), expected) << "round " << round;
  }
}

TEST(MessageAssembler, DropsSystemExclusiveMessagesOverTheCap) {
  MessageAssembler a(8);
  // The cap counts the start and end bytes too: this message is exactly 8 bytes long, the next one
  // 9.
  Bytes fits = {0xF0, 1, 2, 3, 4, 5, 6, 0xF7};
  Bytes too_long = {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7};
  // The frame split over three packets has 4 + 5 + 1 = 10 bytes, so the cap applies to the message
  // and not to a packet. The message after each dropped one shows that the assembler recovers.
  auto out =
      assemble(a, {too_long, {0x90, 1, 2}, fits, {0xF0, 1, 2, 3}, {4, 5, 6, 7, 8}, {0xF7}, fits});
  EXPECT_EQ(out, (Messages{{0x90, 1, 2}, fits, fits}));
}

// What a sender checks before reporting bytes sent: only a stream of whole messages is complete.
TEST(MessageAssembler, CompleteOnlyWhenEveryByteLeftInAWholeMessage) {
  struct Case {
    const char* what;
    Bytes stream;
    bool complete;
  };
  // A dropped byte counts even if whole messages follow: 5, 0x90, 60, 1 yields the note message,
  // yet the stream is not complete.
  const Case cases[] = {
      {"nothing", {}, true},
      {"whole messages", {0x90, 60, 100, 62, 101, 0xF8, 0xF0, 1, 0xF7}, true},
      {"System Exclusive without its end", {0xF0, 1, 2}, false},
      {"a channel message cut short", {0x90, 60}, false},
      {"data without status", {5, 0x90, 60, 1}, false},
      {"an end without a start", {0xF7}, false},
      {"System Exclusive ended by a status byte", {0xF0, 1, 0x90, 60, 1}, false},
      {"a channel message replaced by another", {0x90, 60, 0xB0, 7, 1}, false},
  };
  for (const auto& c : cases) {
    MessageAssembler a;
    assemble(a, {c.stream});
    EXPECT_EQ(a.complete(), c.complete) << c.what;
  }
  MessageAssembler capped(8);
  assemble(capped, {{0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7}});
  EXPECT_FALSE(capped.complete()) << "System Exclusive over the cap";
  // Reset must clear the record of dropped bytes as well as any partial message.
  capped.reset();
  EXPECT_TRUE(capped.complete()) << "after a reset";
}

TEST(MessageAssembler, ResetForgetsAPartialMessage) {
  MessageAssembler a;
  auto first = assemble(a, {{0xF0, 1, 2}});
  a.reset();
  // After the reset, 3 and 0xF7 belong to no message and are dropped. Had the partial message
  // survived, they would have completed it as 0xF0, 1, 2, 3, 0xF7.
  auto second = assemble(a, {{3, 0xF7, 0x90, 1, 2}});
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second, (Messages{{0x90, 1, 2}}));
}

}  // namespace
}  // namespace kestrin::midi
