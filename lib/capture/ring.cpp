/*
 * Passes samples from one producer to one consumer through a fixed block of memory without locks.
 * Two ever-growing counts, taken modulo the capacity, give the positions: `reserve` and `commit`
 * advance one, `peek` and `release` the other. Each end may be used by one thread at a time.
 */
#include "lib/capture/ring.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>

namespace kestrin::capture {

namespace detail {

// Owned jointly by the two ends, so it lives until both are gone.
struct RingStore {
  std::unique_ptr<std::int32_t[]> slots;
  std::size_t capacity = 0;
  // Monotonic counts of samples written and read; the difference is what the ring holds. Each
  // is stored by its own end only, on separate cache lines so the ends do not slow each other.
  alignas(64) std::atomic<std::uint64_t> written{0};
  alignas(64) std::atomic<std::uint64_t> read{0};
};

}  // namespace detail

namespace {

// Splits a run at the end of the memory: capacity 8, start 14 and n 5 give slots 6 and 7, then 0
// to 2. `n` must not exceed the capacity.
template <class T>
RingSpans<T> pieces(T* base, std::size_t capacity, std::uint64_t start, std::size_t n) {
  if (n == 0 || capacity == 0) return {};
  const std::size_t at = static_cast<std::size_t>(start % capacity);
  const std::size_t first = std::min(n, capacity - at);
  return {std::span<T>(base + at, first), std::span<T>(base, n - first)};
}

}  // namespace

std::uint64_t ring_capacity(float seconds, std::uint32_t rate, std::size_t channels) {
  const float frames_f = std::ceil(seconds * static_cast<float>(rate));
  std::uint64_t frames;
  // Written as a negation so that NaN lands here too.
  if (!(frames_f > 0.0f)) {
    frames = 0;  // negative or not a number
  } else if (frames_f >= 18446744073709551616.0f) {
    // Converting a float of 2^64 or more to this type would be undefined.
    frames = std::numeric_limits<std::uint64_t>::max();
  } else {
    frames = static_cast<std::uint64_t>(frames_f);
  }
  frames = std::max<std::uint64_t>(frames, 1);
  const std::uint64_t m = channels;
  // Too large a product saturates, and `RingPair::make` then refuses it.
  if (m != 0 && frames > std::numeric_limits<std::uint64_t>::max() / m)
    return std::numeric_limits<std::uint64_t>::max();
  return frames * m;
}

std::size_t RingProducer::capacity() const {
  return store_ ? store_->capacity : 0;
}

std::size_t RingProducer::free_slots() const {
  if (!store_) return 0;
  const auto w = store_->written.load(std::memory_order_relaxed);
  // Pairs with the release store in `RingConsumer::release`, so a slot is reused only after its
  // reader is done.
  const auto r = store_->read.load(std::memory_order_acquire);
  return store_->capacity - static_cast<std::size_t>(w - r);
}

// Moves nothing: until `commit`, another call offers the same slots.
bool RingProducer::reserve(std::size_t n, RingSpans<std::int32_t>& out) {
  if (free_slots() < n) return false;
  out = pieces(store_ ? store_->slots.get() : nullptr, capacity(),
               store_ ? store_->written.load(std::memory_order_relaxed) : 0, n);
  return true;
}

void RingProducer::commit(std::size_t n) {
  if (!store_ || n == 0) return;
  const auto w = store_->written.load(std::memory_order_relaxed);
  // Publishes the samples written before it. `n` is not checked against the reservation.
  store_->written.store(w + n, std::memory_order_release);
}

std::size_t RingConsumer::readable() const {
  if (!store_) return 0;
  const auto w = store_->written.load(std::memory_order_acquire);
  const auto r = store_->read.load(std::memory_order_relaxed);
  return static_cast<std::size_t>(w - r);
}

RingSpans<const std::int32_t> RingConsumer::peek(std::size_t n) const {
  if (!store_) return {};
  n = std::min(n, readable());
  return pieces<const std::int32_t>(store_->slots.get(), store_->capacity,
                                    store_->read.load(std::memory_order_relaxed), n);
}

void RingConsumer::release(std::size_t n) {
  if (!store_) return;
  // Keeps `read` from passing `written`, which would make `readable` wrap to a huge count.
  n = std::min(n, readable());
  const auto r = store_->read.load(std::memory_order_relaxed);
  store_->read.store(r + n, std::memory_order_release);
}

CaptureResult<RingPair> RingPair::make(std::uint64_t capacity) {
  // Guards the size in bytes against overflow.
  if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(std::int32_t))
    return fail_io(fs::IoError::from_errno(ENOMEM));
  auto store = std::make_shared<detail::RingStore>();
  store->slots.reset(new (std::nothrow) std::int32_t[capacity]);
  if (!store->slots && capacity != 0) return fail_io(fs::IoError::from_errno(ENOMEM));
  store->capacity = static_cast<std::size_t>(capacity);
  RingPair pair{RingProducer(store), RingConsumer(store)};
  // Pre-fill: every slot is written once through the ends themselves, then given back.
  RingSpans<std::int32_t> all;
  if (pair.producer.reserve(store->capacity, all)) {
    std::fill(all.first.begin(), all.first.end(), 0);
    std::fill(all.second.begin(), all.second.end(), 0);
    pair.producer.commit(all.size());
  }
  // Both counts now equal the capacity, so the ring is empty and starts at slot 0.
  pair.consumer.discard_all();
  return pair;
}

}  // namespace kestrin::capture
