#pragma once

// The capture fence: one 64-bit word shared by the audio callback and the take recorder. The
// high 32 bits hold the generation of the take whose capture section is open (0 = closed); the
// low 32 bits count callbacks inside the section. Once the generation is cleared and the count
// has fallen to 0, no sample of the take can still reach the ring, so the reader may take what
// the ring holds as complete. Every change is a compare-and-exchange, sequentially consistent.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kestrin::capture {

class Fence;

// A callback's pass through the capture section; leaving it (on destruction) decrements the
// count. An empty ticket (generation 0) did not enter.
class CaptureTicket {
 public:
  CaptureTicket() = default;
  CaptureTicket(const CaptureTicket&) = delete;
  CaptureTicket& operator=(const CaptureTicket&) = delete;
  CaptureTicket(CaptureTicket&& o) noexcept : fence_(o.fence_), generation_(o.generation_) {
    o.generation_ = 0;
  }
  ~CaptureTicket() { leave(); }

  std::uint32_t generation() const { return generation_; }
  // The take that was open when the callback entered is still open.
  bool current() const;
  void leave();

 private:
  friend class Fence;
  CaptureTicket(Fence* fence, std::uint32_t generation) : fence_(fence), generation_(generation) {}
  Fence* fence_ = nullptr;
  std::uint32_t generation_ = 0;
};

class Fence {
 public:
  static constexpr std::uint32_t kCountFull = 0xFFFFFFFFu;

  std::uint64_t load() const { return word_.load(); }
  std::uint32_t generation() const { return static_cast<std::uint32_t>(load() >> 32); }
  std::uint32_t inside() const { return static_cast<std::uint32_t>(load()); }

  // Opens the section for take `generation` (not 0), only from a word of exactly 0.
  bool open(std::uint32_t generation);
  // Clears the generation, keeping the count; then waits, yielding the processor, until the
  // count is 0 (true) or `timeout` has passed since the call (false).
  bool close_and_wait(std::chrono::steady_clock::duration timeout = std::chrono::seconds(1));
  // Clears the generation only while it is still `generation` (a take that stops itself must
  // not close its successor). Does not wait.
  bool clear_if(std::uint32_t generation);

  // The callback's entry: no entry while closed or while the count is full (the count must
  // never carry into the generation).
  CaptureTicket enter();

  // Sets the whole word; for start-up and tests only.
  void reset(std::uint64_t word) { word_.store(word); }

 private:
  friend class CaptureTicket;
  void leave();
  std::atomic<std::uint64_t> word_{0};
};

// The generation after `g`, skipping 0.
inline std::uint32_t next_generation(std::uint32_t g) {
  return g == 0xFFFFFFFFu ? 1 : g + 1;
}

}  // namespace kestrin::capture
