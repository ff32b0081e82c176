/*
 * Callbacks enter and leave by adjusting the low half of one atomic word, while the recorder opens
 * and closes the high half. Generation 3 with two callbacks inside is 0x0000000300000002, and
 * closing leaves 2.
 */
#include "lib/capture/fence.h"

#include <thread>

namespace kestrin::capture {

namespace {
constexpr std::uint64_t kCountMask = 0xFFFFFFFFull;
}

bool CaptureTicket::current() const {
  return generation_ != 0 && fence_ && fence_->generation() == generation_;
}

void CaptureTicket::leave() {
  if (generation_ != 0 && fence_) fence_->leave();
  // Makes a second call harmless: the destructor after an explicit leave must not lower the count
  // twice.
  generation_ = 0;
}

bool Fence::open(std::uint32_t generation) {
  if (generation == 0) return false;
  std::uint64_t expected = 0;
  // Expecting 0 also refuses a new take while callbacks of a closed one are still inside.
  return word_.compare_exchange_strong(expected, static_cast<std::uint64_t>(generation) << 32);
}

bool Fence::close_and_wait(std::chrono::steady_clock::duration timeout) {
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t w = word_.load();
  // A failed exchange reloads w, so callbacks that entered or left meanwhile keep their count.
  while (!word_.compare_exchange_weak(w, w & kCountMask)) {
  }
  for (;;) {
    if ((word_.load() & kCountMask) == 0) return true;
    if (std::chrono::steady_clock::now() - start >= timeout) return false;
    std::this_thread::yield();
  }
}

bool Fence::clear_if(std::uint32_t generation) {
  std::uint64_t w = word_.load();
  for (;;) {
    if (static_cast<std::uint32_t>(w >> 32) != generation) return false;
    if (word_.compare_exchange_weak(w, w & kCountMask)) return true;
  }
}

CaptureTicket Fence::enter() {
  std::uint64_t w = word_.load();
  for (;;) {
    const auto generation = static_cast<std::uint32_t>(w >> 32);
    if (generation == 0 || static_cast<std::uint32_t>(w) == kCountFull) return {};
    if (word_.compare_exchange_weak(w, w + 1)) return CaptureTicket(this, generation);
  }
}

void Fence::leave() {
  std::uint64_t w = word_.load();
  for (;;) {
    if ((w & kCountMask) == 0) return;  // never below 0
    if (word_.compare_exchange_weak(w, w - 1)) return;
  }
}

}  // namespace kestrin::capture
