/*
 * Feeds generated samples through a gate into a collecting sink, then checks which frames came out
 * and where the take began. The signals are functions of the frame number, so each written sample
 * can be recomputed and compared exactly. Blocks are cut at sizes unrelated to the trigger and
 * stop points, which shows that the results don't depend on block borders.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "lib/capture/gate.h"

namespace kestrin::capture {
namespace {

// Keeps what the gate writes, in order, and can be told to fail.
struct Collect final : FrameSink {
  std::vector<std::int32_t> samples;
  // Negative means it never fails. Once the count reaches 0 it stays there, so each later write
  // fails too.
  int fail_after = -1;  // writes that pass before one fails
  CaptureResult<void> write(std::span<const std::int32_t> s) override {
    if (fail_after == 0) return fail(CaptureError::io(fs::IoError::from_errno(28)));
    if (fail_after > 0) --fail_after;
    samples.insert(samples.end(), s.begin(), s.end());
    return {};
  }
};

// Full scale is 8388608, and the result is rounded: -60 dB is a thousandth of it, 8388.608, giving
// 8389. Levels far above full scale stop at the largest 32-bit value.
TEST(Gate, LevelsBecomeAmplitudesOnThe24BitScale) {
  EXPECT_EQ(level_amplitude(-60.0f), 8389u);
  EXPECT_EQ(level_amplitude(-80.0f), 839u);
  EXPECT_EQ(level_amplitude(0.0f), 8388608u);
  EXPECT_EQ(level_amplitude(-400.0f), 1u);  // never 0: silence must stay below it
  EXPECT_EQ(level_amplitude(400.0f), 4294967295u);
}

// Trigger and silence levels meet at opposite edges: a sample equal to the trigger level fires,
// and one equal to the silence level still counts as sound.
TEST(Gate, TriggerPreRollAndAutoStopPlaceTheTake) {
  using Signal = std::function<std::int32_t(std::uint64_t frame, int channel)>;
  struct Case {
    const char* name;
    std::optional<TriggerOptions> trigger;
    std::optional<AutoStopOptions> auto_stop;
    std::uint16_t channels;
    std::uint64_t frames;  // fed in blocks of `block` frames
    std::uint64_t block;
    Signal signal;
    std::uint64_t first;    // take frame position of the first frame written
    std::uint64_t written;  // frames written
    bool stopped;
  };
  const std::uint32_t kRate = 48000;
  const TriggerOptions t60{-60.0f, 100};
  const TriggerOptions t60_no_pre{-60.0f, 0};
  const AutoStopOptions quiet_1s{-80.0f, 1.0f};
  // With 100 ms of pre-roll at 48000 Hz the gate holds 4800 frames. A trigger at frame 96000
  // therefore starts the take at 91200 and writes 8800 of the 100000 frames; one at frame 2400 has
  // fewer behind it, so the take starts at 0.
  const std::vector<Case> cases = {
      {"loud in frame 10 of the first block: held frames, then the rest", t60, std::nullopt, 1,
       1000, 1000, [](auto f, int) { return f == 10 ? 9000 : static_cast<std::int32_t>(f % 100); },
       0, 1000, false},
      {"a sample exactly at the trigger level fires", t60_no_pre, std::nullopt, 1, 1000, 64,
       [](auto f, int) { return f == 500 ? -8389 : 0; }, 500, 500, false},
      {"one step below it never does", t60_no_pre, std::nullopt, 1, 1000, 64,
       [](auto f, int) { return f == 500 ? 8388 : 0; }, 0, 0, false},
      {"a trigger on the second channel opens the take", t60_no_pre, std::nullopt, 2, 300, 100,
       [](auto f, int c) { return f == 123 && c == 1 ? 100000 : 7; }, 123, 177, false},
      {"pre-roll of 100 ms, trigger after 2 s", t60, std::nullopt, 1, 100000, 441,
       [](auto f, int) { return f == 96000 ? 1000000 : static_cast<std::int32_t>(f % 8000); },
       96000 - 4800, 100000 - 91200, false},
      {"trigger after 50 ms brings the take's first frame", t60, std::nullopt, 2, 5000, 333,
       [](auto f, int c) { return f == 2400 ? 1000000 : static_cast<std::int32_t>(f % 50 + c); }, 0,
       5000, false},
      {"auto-stop after 1 s of silence, counted from the trigger", t60_no_pre, quiet_1s, 1,
       1000 + 1001 + 48000 + 500, 480,
       [](auto f, int) -> std::int32_t {
         if (f < 1000) return 0;  // silence before the trigger does not count
         if (f == 1000) return 1000000;
         // 900 is above the silence amplitude of 839 and 838 is below it. Sound lasts from frame
         // 1000 to 2000, which is 1001 frames, then 48000 silent ones are written before the stop.
         // The last 500 frames fed are not.
         return f <= 2000 ? 900 : 838;
       },
       1000, 1001 + 48000, true},
      {"a sample exactly at the silence level is not silent", std::nullopt, quiet_1s, 1, 50000, 512,
       [](auto, int) { return -839; }, 0, 50000, false},
      {"auto-stop without a trigger ends on the 48000th silent frame", std::nullopt, quiet_1s, 2,
       60000, 1000, [](auto, int) { return 0; }, 0, 48000, true},
  };

  for (const Case& c : cases) {
    Gate gate(c.trigger, c.auto_stop, kRate, c.channels);
    Collect sink;
    std::vector<std::int32_t> block;
    for (std::uint64_t start = 0; start < c.frames; start += c.block) {
      block.clear();
      for (std::uint64_t f = start; f < std::min(c.frames, start + c.block); ++f)
        for (int ch = 0; ch < c.channels; ++ch) block.push_back(c.signal(f, ch));
      // Feeding goes on after an auto-stop and must still succeed; the extra frames are just not
      // written.
      ASSERT_TRUE(gate.feed(block, sink)) << c.name;
    }
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gate.auto_stopped(), c.stopped);
    ASSERT_EQ(sink.samples.size(), c.written * c.channels);
    // When nothing was written there is no first frame to compare.
    if (c.written > 0) {
      EXPECT_EQ(gate.skipped(), c.first);
    }
    for (std::uint64_t i = 0; i < c.written; ++i)
      for (int ch = 0; ch < c.channels; ++ch)
        ASSERT_EQ(sink.samples[i * c.channels + ch], c.signal(c.first + i, ch)) << "frame " << i;
  }
}

// The lone sample of the first feed is discarded, not joined to the next one; otherwise the sink
// would hold 1, 1, 2, 3.
TEST(Gate, PartialFramesAreIgnoredAndSinkErrorsEndTheFeed) {
  Gate gate(std::nullopt, std::nullopt, 48000, 2);
  Collect sink;
  ASSERT_TRUE(gate.feed(std::vector<std::int32_t>{1}, sink));
  ASSERT_TRUE(gate.feed(std::vector<std::int32_t>{1, 2, 3}, sink));
  EXPECT_EQ(sink.samples, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(gate.fed(), 1u);

  sink.fail_after = 0;
  // Error 28 comes from the sink and must reach the caller unchanged.
  auto r = gate.feed(std::vector<std::int32_t>{5, 6}, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "No space left on device (os error 28)");
  EXPECT_EQ(gate.fed(), 1u);  // frames whose write failed are not counted
}

TEST(Gate, HoldKeepsTheLatestWholeFrames) {
  // A 1 ms pre-roll at 2 kHz on two channels: 2 frames. Frames are fed before any trigger.
  Gate gate(TriggerOptions{-12.0f, 1}, std::nullopt, 2000, 2);
  Collect sink;
  ASSERT_TRUE(gate.feed(std::vector<std::int32_t>{1, 1, 2, 2, 3, 3}, sink));
  ASSERT_TRUE(gate.feed(std::vector<std::int32_t>{4, 4}, sink));
  // Frames 3 and 4 are held when this block arrives. Frame 5 pushes out 3, then the full-scale
  // sample passes the -12 dB level, so 4 and 5 are written ahead of it.
  ASSERT_TRUE(gate.feed(std::vector<std::int32_t>{5, 5, 8388607, 0, 9, 9}, sink));
  EXPECT_EQ(sink.samples, (std::vector<std::int32_t>{4, 4, 5, 5, 8388607, 0, 9, 9}));
  // Frames 1, 2 and 3 were pushed out of the hold, so the take starts at position 3.
  EXPECT_EQ(gate.skipped(), 3u);
}

}  // namespace
}  // namespace kestrin::capture
