// The real-time path with its real threads: an audio callback that never stops, a writer that
// drains the ring, meter reads, and takes opened and closed through the fence meanwhile. Also
// built with ThreadSanitizer (label `tsan`), which checks that the threads share only what they
// should.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "lib/capture/sink.h"

namespace kestrin::capture {
namespace {

// Drains the ring until told to stop, then takes what is left; checks every frame whole.
struct Writer {
  RingConsumer consumer;
  std::atomic<bool> stop{false};
  std::uint64_t samples = 0;
  std::uint64_t torn = 0;

  void run() {
    for (;;) {
      const bool last = stop.load();
      const std::size_t n = consumer.readable();
      auto s = consumer.peek(n);
      for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        if (s[i + 1] != -s[i]) ++torn;
      consumer.release(n);
      samples += n;
      if (last && consumer.readable() == 0) return;
      if (n == 0) std::this_thread::yield();
    }
  }
};

TEST(RealTimeThreads, TakesOpenAndCloseWhileTheCallbackRuns) {
  auto shared = std::make_shared<Shared>(2);
  auto ring = RingPair::make(4096);
  ASSERT_TRUE(ring);
  CaptureSink sink(shared, std::move(ring->producer), {0, 1}, 2);
  RingConsumer consumer = std::move(ring->consumer);

  std::atomic<bool> audio_stop{false};
  std::thread audio([&] {
    std::vector<std::int16_t> block(2 * 64);
    for (std::uint32_t k = 0; !audio_stop.load(); ++k) {
      for (std::size_t f = 0; f < 64; ++f) {
        const auto v = static_cast<std::int16_t>((k * 64 + f) % 30000);
        block[2 * f] = v;
        block[2 * f + 1] = static_cast<std::int16_t>(-v);
      }
      sink.on_data(std::span<const std::int16_t>(block));
    }
  });
  std::atomic<bool> meters_stop{false};
  std::thread meters([&] {
    while (!meters_stop.load())
      for (const auto& m : shared->read_meters()) EXPECT_LE(m.peak, 1.0f);
  });

  std::uint32_t generation = 0;
  for (int take = 0; take < 3; ++take) {
    consumer.discard_all();
    shared->captured_frames.exchange(0);
    shared->dropped_frames.exchange(0);
    Writer writer{std::move(consumer)};
    std::thread writing([&] { writer.run(); });
    generation = next_generation(generation);
    ASSERT_TRUE(shared->fence.open(generation));
    while (shared->captured_frames.load() < 4000) std::this_thread::yield();
    ASSERT_TRUE(shared->fence.close_and_wait());
    // Closed and empty of callbacks: nothing more of this take can arrive.
    const std::uint64_t captured = shared->captured_frames.load();
    writer.stop.store(true);
    writing.join();
    EXPECT_EQ(writer.samples, captured * 2) << "take " << take;
    EXPECT_EQ(writer.torn, 0u);
    EXPECT_EQ(shared->captured_frames.load(), captured);
    consumer = std::move(writer.consumer);
  }

  audio_stop.store(true);
  audio.join();
  meters_stop.store(true);
  meters.join();
  EXPECT_EQ(shared->fence.load(), 0u);
  EXPECT_EQ(consumer.readable(), 0u);
}

}  // namespace
}  // namespace kestrin::capture
