/*
 * Implements a bump allocator over a list of large blocks. A request advances the used count of
 * the current block, moves on to the next block or inserts a new one; restore rewinds to a saved
 * mark and frees nothing. Marks must be restored in the reverse order of saving, as nested
 * arena_scope objects do.
 */
#include "inference/scratch.h"

#include <algorithm>
#include <atomic>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace stemnet {

namespace {

constexpr std::size_t kAlign = 64;
constexpr std::size_t kHuge = std::size_t{2} << 20;
constexpr std::size_t kMinBlock = std::size_t{8} << 20;

std::size_t round_up(std::size_t n) {
  return (n + kAlign - 1) / kAlign * kAlign;
}

std::atomic<std::size_t> g_misalign{0};

}  // namespace

scratch_arena::scratch_arena() : misalign_(g_misalign.load(std::memory_order_relaxed)) {}

void scratch_arena::set_misalignment(std::size_t bytes) {
  g_misalign.store(bytes % kAlign, std::memory_order_relaxed);
}

scratch_arena::~scratch_arena() {
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) std::free(it->p);
}

void* scratch_arena::bytes(std::size_t want, std::size_t misalign) {
  // A request for 0 bytes still takes 64, and rounding keeps the next offset on a boundary: 100
  // bytes use 128.
  void* p = raw(round_up((want == 0 ? 1 : want) + misalign));
  return static_cast<std::byte*>(p) + misalign;
}

void* scratch_arena::raw(std::size_t n) {
  if (!blocks_.empty()) {
    block& b = blocks_[current_];
    if (b.size - b.used >= n) {
      void* p = b.p + b.used;
      b.used += n;
      return p;
    }
    // The following block is reused when it is large enough; otherwise a new one goes in
    // front of it, so the blocks keep the order in which a pass first needed them.
    if (current_ + 1 < blocks_.size() && blocks_[current_ + 1].size >= n) {
      ++current_;
      blocks_[current_].used = n;
      return blocks_[current_].p;
    }
  }
  // aligned_alloc wants a multiple of the alignment: small requests get 8 MiB, 9 MiB becomes 10.
  const std::size_t size = (std::max(n, kMinBlock) + kHuge - 1) / kHuge * kHuge;
  auto* p = static_cast<std::byte*>(std::aligned_alloc(kHuge, size));
  if (!p) throw std::bad_alloc();
  prefer_huge_pages(p, size);
  // Inserting after the current block leaves the indices in outstanding marks valid.
  const std::size_t at = blocks_.empty() ? 0 : current_ + 1;
  try {
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at), block{p, size, n});
  } catch (...) {
    std::free(p);
    throw;
  }
  current_ = at;
  return p;
}

void scratch_arena::restore(mark m) {
  // A mark saved on an empty arena is {0, 0}, which later rewinds to the start of the first block.
  if (blocks_.empty()) return;
  current_ = m.block;
  blocks_[current_].used = m.used;
}

void prefer_huge_pages(void* p, std::size_t bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  // Rounds inwards, so only whole 2 MiB pages inside the range are advised.
  const std::uintptr_t first = (begin + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t last = (begin + bytes) / kHuge * kHuge;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::size_t scratch_arena::capacity() const {
  std::size_t total = 0;
  for (const block& b : blocks_) total += b.size;
  return total;
}

}  // namespace stemnet
