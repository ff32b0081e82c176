#pragma once

// The capture ring: a bounded single-producer, single-consumer queue of 24-bit samples between
// the audio callback and a take's writer thread. Neither end locks or allocates; the producer
// takes a block whole or not at all, so a full ring drops whole blocks instead of tearing frames.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "lib/capture/error.h"

namespace kestrin::capture {

// Up to two contiguous pieces of the ring's memory, in order.
template <class T>
struct RingSpans {
  std::span<T> first;
  std::span<T> second;
  std::size_t size() const { return first.size() + second.size(); }
  T& operator[](std::size_t i) const {
    return i < first.size() ? first[i] : second[i - first.size()];
  }
};

// Samples the ring holds for `seconds` of audio at `rate` with `channels` samples per frame:
// max(1, ceil(seconds × rate)) frames, the product taken in 32-bit floating point.
std::uint64_t ring_capacity(float seconds, std::uint32_t rate, std::size_t channels);

namespace detail {
struct RingStore;
}

class RingProducer {
 public:
  RingProducer() = default;

  std::size_t capacity() const;
  std::size_t free_slots() const;
  // Exactly `n` writable slots, or nothing when fewer are free.
  bool reserve(std::size_t n, RingSpans<std::int32_t>& out);
  // Makes the first `n` reserved slots visible to the consumer.
  void commit(std::size_t n);

 private:
  friend struct RingPair;
  explicit RingProducer(std::shared_ptr<detail::RingStore> s) : store_(std::move(s)) {}
  std::shared_ptr<detail::RingStore> store_;
};

class RingConsumer {
 public:
  RingConsumer() = default;

  std::size_t readable() const;
  // The first `n` readable samples (n at most `readable()`), oldest first.
  RingSpans<const std::int32_t> peek(std::size_t n) const;
  // Gives the first `n` readable slots back to the producer.
  void release(std::size_t n);
  // Releases everything readable, unread.
  void discard_all() { release(readable()); }

 private:
  friend struct RingPair;
  explicit RingConsumer(std::shared_ptr<detail::RingStore> s) : store_(std::move(s)) {}
  std::shared_ptr<detail::RingStore> store_;
};

struct RingPair {
  RingProducer producer;
  RingConsumer consumer;

  // A ring of `capacity` samples whose whole memory has been written once, so that the audio
  // thread never takes a page fault on first touch. Memory that cannot be had is an error, not
  // the end of the process (the largest ring is close to 3 GB).
  static CaptureResult<RingPair> make(std::uint64_t capacity);
};

}  // namespace kestrin::capture
