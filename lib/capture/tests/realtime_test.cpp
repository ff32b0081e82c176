/*
 * Tests the real-time path from the bottom up: sample conversion, the sink that meters and pushes
 * blocks, the fence that admits callbacks to a take, and the ring that carries the samples.
 * Everything runs on one thread, so states that would need a race, such as a callback still inside
 * a closing take, are set up by holding tickets or by writing the fence word directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "lib/capture/samples.h"
#include "lib/capture/sink.h"

namespace kestrin::capture {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Copies the samples out before releasing them, because released slots may be written again by the
// producer.
std::vector<std::int32_t> drain(RingConsumer& c) {
  auto s = c.peek(c.readable());
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < s.size(); ++i) out.push_back(s[i]);
  c.release(s.size());
  return out;
}

// A session's real-time side: shared state, ring and sink, with a take armed unless told.
struct Rig {
  std::shared_ptr<Shared> shared;
  RingConsumer consumer;
  std::unique_ptr<CaptureSink> sink;

  Rig(std::vector<std::uint16_t> map, std::uint16_t stream_channels, std::uint64_t capacity = 4096,
      bool armed = true) {
    // The map's size must be read here, before the map is moved into the sink.
    shared = std::make_shared<Shared>(map.size());
    auto ring = RingPair::make(capacity);
    consumer = std::move(ring->consumer);
    sink = std::make_unique<CaptureSink>(shared, std::move(ring->producer), std::move(map),
                                         stream_channels);
    // Any generation but 0 would do, since 0 means no take is open.
    if (armed) shared->fence.open(7);
  }
};

TEST(Samples, ConvertEveryInputTypeTo24Bits) {
  struct F {
    float in;
    std::int32_t out;
  };
  for (const F& c : std::vector<F>{{1.0f, 8388607},
                                   {-1.0f, -8388608},
                                   {0.5f, 4194304},
                                   {0.5f / 8388608, 1},
                                   {-0.5f / 8388608, -1},
                                   {0.25f / 8388608, 0},
                                   {2.0f, 8388607},
                                   {kNaN, 0},
                                   {kInf, 8388607},
                                   {-kInf, -8388608}})
    EXPECT_EQ(to_24bit(c.in), c.out) << c.in;

  struct I32 {
    std::int32_t in, out;
  };
  // Dropping the low 8 bits rounds down, not towards zero: -1 stays -1 and -257 becomes -2.
  for (const I32& c : std::vector<I32>{{2147483647, 8388607},
                                       {-2147483647 - 1, -8388608},
                                       {256, 1},
                                       {255, 0},
                                       {-1, -1},
                                       {-257, -2}})
    EXPECT_EQ(to_24bit(c.in), c.out) << c.in;

  // 16-bit samples are multiplied by 256, so the largest gives 8388352, short of full scale.
  // Unsigned ones are first shifted down by 32768, which makes 32768 silence.
  EXPECT_EQ(to_24bit(std::int16_t{32767}), 8388352);
  EXPECT_EQ(to_24bit(std::int16_t{-32768}), -8388608);
  EXPECT_EQ(to_24bit(std::int16_t{-1}), -256);
  EXPECT_EQ(to_24bit(std::uint16_t{0}), -8388608);
  EXPECT_EQ(to_24bit(std::uint16_t{32768}), 0);
  EXPECT_EQ(to_24bit(std::uint16_t{65535}), 8388352);
}

// The clip flag is set at a level of 1.0, so these values decide what counts as clipped: the
// lowest 16-bit sample does, the highest, 32767/32768, doesn't. Non-finite floats read as 0 here,
// although conversion clamps an infinity to full scale.
TEST(Samples, LowestIntegersAndFullScaleFloatsReadAsOne) {
  struct L {
    float level, expected;
  };
  for (const L& c :
       std::vector<L>{{sample_level(1.0f), 1.0f},
                      {sample_level(-0.25f), 0.25f},
                      {sample_level(kNaN), 0.0f},
                      {sample_level(-kInf), 0.0f},
                      {sample_level(std::int32_t{-2147483647 - 1}), 1.0f},
                      {sample_level(std::int32_t{2147483647}), 1.0f},  // rounds up as a float
                      {sample_level(std::int16_t{-32768}), 1.0f},
                      {sample_level(std::int16_t{32767}), 32767.0f / 32768},
                      {sample_level(std::uint16_t{0}), 1.0f},
                      {sample_level(std::uint16_t{65535}), 32767.0f / 32768},
                      {sample_level(std::uint16_t{32768}), 0.0f}})
    EXPECT_EQ(c.level, c.expected);
}

TEST(Sink, EachSampleTypeIsMeteredAndPushedInMapOrder) {
  // A map of [1, 0] on a stereo stream: the ring gets right then left, channel 0 meters right.
  {
    Rig rig({1, 0}, 2);
    const std::vector<float> block = {0.25f, -0.5f, 0.125f, 1.0f};
    rig.sink->on_data(std::span<const float>(block));
    // The first frame is 0.25, -0.5. Taken in map order it gives -0.5 * 8388608 = -4194304, then
    // 2097152.
    EXPECT_EQ(drain(rig.consumer),
              (std::vector<std::int32_t>{-4194304, 2097152, 8388607, 1048576}));
    auto m = rig.shared->read_meters();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].peak, 1.0f);
    EXPECT_TRUE(m[0].clipped);
    EXPECT_EQ(m[1].peak, 0.25f);
    EXPECT_FALSE(m[1].clipped);
  }
  {
    Rig rig({0}, 1);
    const std::vector<std::int32_t> block = {-2147483647 - 1, 512};
    rig.sink->on_data(std::span<const std::int32_t>(block));
    EXPECT_EQ(drain(rig.consumer), (std::vector<std::int32_t>{-8388608, 2}));
    EXPECT_TRUE(rig.shared->read_meters()[0].clipped);
  }
  {
    Rig rig({0}, 1);
    const std::vector<std::int16_t> block = {16384, -32767};
    rig.sink->on_data(std::span<const std::int16_t>(block));
    EXPECT_EQ(drain(rig.consumer), (std::vector<std::int32_t>{4194304, -8388352}));
    auto m = rig.shared->read_meters()[0];
    // One step short of the lowest value, so the peak stays below 1.0 and the flag stays clear.
    EXPECT_EQ(m.peak, 32767.0f / 32768);
    EXPECT_FALSE(m.clipped);
  }
  {
    Rig rig({0}, 1);
    // 49152 is 16384 above the midpoint, and 16384 * 256 = 4194304.
    const std::vector<std::uint16_t> block = {0, 49152};
    rig.sink->on_data(std::span<const std::uint16_t>(block));
    EXPECT_EQ(drain(rig.consumer), (std::vector<std::int32_t>{-8388608, 4194304}));
    EXPECT_TRUE(rig.shared->read_meters()[0].clipped);
  }
  EXPECT_EQ(Rig({0}, 1).shared->captured_frames.load(), 0u);
}

// The sink runs with no take open, so this also shows that metering doesn't depend on the fence.
TEST(Sink, MetersReportWhatHappenedSinceTheLastRead) {
  Rig rig({0, 1}, 2, 4096, /*armed=*/false);
  // Channel 0 gets 0.5 and 0.75; channel 1 gets only non-finite samples, so its peak comes from
  // the next block.
  const std::vector<float> loud = {0.5f, -kInf, 0.75f, kNaN};
  rig.sink->on_data(std::span<const float>(loud));
  const std::vector<float> quiet = {0.1f, 0.1f};
  rig.sink->on_data(std::span<const float>(quiet));  // never lowers a peak
  auto first = rig.shared->read_meters();
  EXPECT_EQ(first[0].peak, 0.75f);
  EXPECT_FLOAT_EQ(first[1].peak, 0.1f);  // non-finite samples read as 0
  EXPECT_FALSE(first[0].clipped || first[1].clipped);
  // Nothing arrived between the two reads, so the first one's reset shows as a peak of 0.
  auto second = rig.shared->read_meters();
  EXPECT_EQ(second[0].peak, 0.0f);
  EXPECT_FALSE(second[0].clipped);
  // No take armed: the meters moved but nothing entered the ring.
  EXPECT_EQ(rig.consumer.readable(), 0u);
  EXPECT_EQ(rig.shared->captured_frames.load(), 0u);
}

// The counters are in frames and the ring in samples: 1024 stereo samples are 512 frames. A ring
// of 1000 can't take all 1024, so all 512 frames count as dropped and none are stored. A block
// shorter than one frame moves neither counter.
TEST(Sink, BlocksAreCountedWholeOrDroppedWhole) {
  struct Case {
    const char* name;
    std::uint64_t capacity;
    std::size_t samples;  // in one stereo float block
    std::uint64_t captured, dropped;
    std::size_t in_ring;
  };
  for (const Case& c : std::vector<Case>{
           {"fits", 4096, 1024, 512, 0, 1024},
           {"trailing half frame ignored", 4096, 513, 256, 0, 512},
           {"ring too small: dropped whole", 1000, 1024, 0, 512, 0},
           {"less than a frame", 4096, 1, 0, 0, 0},
       }) {
    Rig rig({0, 1}, 2, c.capacity);
    std::vector<float> block(c.samples, 0.25f);
    rig.sink->on_data(std::span<const float>(block));
    EXPECT_EQ(rig.shared->captured_frames.load(), c.captured) << c.name;
    EXPECT_EQ(rig.shared->dropped_frames.load(), c.dropped) << c.name;
    EXPECT_EQ(rig.consumer.readable(), c.in_ring) << c.name;
    EXPECT_EQ(rig.shared->fence.inside(), 0u) << c.name;  // every exit leaves the section
  }
}

TEST(Sink, ACallbackDoesNotEnterWhenTheCountIsFull) {
  Rig rig({0}, 1);
  // The upper 32 bits of the word hold the generation and the lower ones the number of callbacks
  // inside, here already at its limit.
  rig.shared->fence.reset((std::uint64_t{7} << 32) | Fence::kCountFull);
  const std::vector<float> block = {0.5f};
  rig.sink->on_data(std::span<const float>(block));
  EXPECT_EQ(rig.consumer.readable(), 0u);
  // The word is unchanged, so the refused callback neither added itself to the count nor took one
  // off when it left.
  EXPECT_EQ(rig.shared->fence.load(), (std::uint64_t{7} << 32) | Fence::kCountFull);
  // The block was still metered, because that happens before the fence is asked.
  EXPECT_EQ(rig.shared->read_meters()[0].peak, 0.5f);
}

// The steps build on one another: each open succeeds only if the ones before left the whole word
// at 0.
TEST(Fence, OpeningClosingAndEntering) {
  Fence f;
  EXPECT_FALSE(f.open(0));
  EXPECT_TRUE(f.open(5));
  EXPECT_FALSE(f.open(6));  // only from exactly 0
  EXPECT_EQ(f.generation(), 5u);

  {
    // The two tickets stand in for callbacks and keep the count at 2 until this scope ends.
    CaptureTicket a = f.enter();
    CaptureTicket b = f.enter();
    EXPECT_EQ(a.generation(), 5u);
    EXPECT_EQ(f.inside(), 2u);
    // The take is closed while callbacks are inside: the re-check fails, the count stays until
    // they leave, and the wait gives up instead of hanging.
    EXPECT_FALSE(f.close_and_wait(std::chrono::nanoseconds(0)));
    EXPECT_EQ(f.generation(), 0u);
    EXPECT_FALSE(a.current());
    EXPECT_EQ(f.inside(), 2u);
    EXPECT_FALSE(f.open(8));  // a callback is still inside
    // Entering a closed fence gives a ticket of generation 0, which the sink takes as a sign to
    // return without pushing.
    EXPECT_EQ(f.enter().generation(), 0u);
  }
  // Both tickets left when the scope ended and the generation was already cleared, so the word is
  // 0 and a new take can open.
  EXPECT_EQ(f.load(), 0u);
  EXPECT_TRUE(f.close_and_wait());

  EXPECT_TRUE(f.open(9));
  EXPECT_FALSE(f.clear_if(8));  // a later take is never closed by an earlier one
  EXPECT_EQ(f.generation(), 9u);
  EXPECT_TRUE(f.clear_if(9));
  EXPECT_EQ(f.load(), 0u);

  // Generation 3 with a count of 0. Subtracting 1 here would borrow from the upper half and turn
  // the generation into 2.
  f.reset(std::uint64_t{3} << 32);
  CaptureTicket empty;
  empty.leave();
  EXPECT_EQ(f.load(), std::uint64_t{3} << 32);  // leaving never goes below 0

  EXPECT_EQ(next_generation(0), 1u);
  EXPECT_EQ(next_generation(41), 42u);
  // The wrap goes to 1, because 0 is reserved for a closed fence.
  EXPECT_EQ(next_generation(0xFFFFFFFFu), 1u);
}

// Capacity is seconds * rate * channels, so 4 s of stereo at 48000 Hz is 384000 samples. Zero,
// negative and NaN lengths still give one frame, such as 3 samples for 3 channels, and a product
// too large for 64 bits stops at the maximum.
TEST(Ring, CapacityFollowsSecondsRateAndChannels) {
  struct Case {
    float seconds;
    std::uint32_t rate;
    std::size_t channels;
    std::uint64_t samples;
  };
  for (const Case& c : std::vector<Case>{{4.0f, 48000, 2, 384000},
                                         {0.25f, 8000, 1, 2000},
                                         {0.1f, 44100, 1, 4410},
                                         {0.0f, 48000, 3, 3},
                                         {-1.0f, 48000, 2, 2},
                                         {kNaN, 48000, 2, 2},
                                         {1e30f, 192000, 64, UINT64_MAX}})
    EXPECT_EQ(ring_capacity(c.seconds, c.rate, c.channels), c.samples) << c.seconds;
}

TEST(Ring, WrapsInTwoPiecesAndKeepsOrder) {
  auto ring = RingPair::make(8);
  ASSERT_TRUE(ring);
  RingSpans<std::int32_t> w;
  ASSERT_TRUE(ring->producer.reserve(6, w));
  for (int i = 0; i < 6; ++i) w[i] = i;
  ring->producer.commit(6);
  // Samples 4 and 5 remain, which leaves 6 slots free with the write position at 6.
  ring->consumer.release(4);
  EXPECT_FALSE(ring->producer.reserve(7, w));  // 6 free
  ASSERT_TRUE(ring->producer.reserve(6, w));
  // Two slots remain before the end of the 8, so the other four wrap to the start. Indexing
  // through the spans hides the split.
  EXPECT_EQ(w.first.size(), 2u);
  EXPECT_EQ(w.second.size(), 4u);
  for (int i = 0; i < 6; ++i) w[i] = 10 + i;
  ring->producer.commit(6);
  EXPECT_EQ(drain(ring->consumer), (std::vector<std::int32_t>{4, 5, 10, 11, 12, 13, 14, 15}));
  // Draining released everything, so the full capacity can be reserved again.
  EXPECT_EQ(ring->producer.free_slots(), 8u);
}

// About 2^63 samples of 4 bytes exceed what a process can address. The failure must arrive as an
// I/O error in the result, not as an exception.
TEST(Ring, MemoryThatCannotBeHadIsAnError) {
  auto ring = RingPair::make(UINT64_MAX / 2);
  ASSERT_FALSE(ring);
  EXPECT_EQ(ring.error().kind(), ErrorKind::Io);
  EXPECT_EQ(ring.error().text(), "Cannot allocate memory (os error 12)");
}

}  // namespace
}  // namespace kestrin::capture
