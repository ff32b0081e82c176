#pragma once
// Reusable scratch storage of one forward pass: a stack of 64-byte-aligned blocks. Layers take
// what they need and give it back when their scope ends; the blocks stay allocated, so the
// second and later segments of a run neither allocate nor fault in fresh pages.

#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

namespace stemnet {

class scratch_arena {
 public:
  scratch_arena();
  ~scratch_arena();
  scratch_arena(const scratch_arena&) = delete;
  scratch_arena& operator=(const scratch_arena&) = delete;

  // `n` elements aligned to 64 bytes (floats: see set_misalignment); contents undefined.
  // Throws std::bad_alloc.
  template <class T>
  T* take(std::size_t n) {
    if (n > (static_cast<std::size_t>(-1) >> 1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(bytes(n * sizeof(T), std::is_same_v<T, float> ? misalign_ : 0));
  }
  float* floats(std::size_t n) { return take<float>(n); }

  struct mark {
    std::size_t block;
    std::size_t used;
  };
  mark save() const { return {current_, blocks_.empty() ? 0 : blocks_[current_].used}; }
  void restore(mark m);

  // Bytes held, for the benchmarks' memory figures.
  std::size_t capacity() const;

  // Every run of floats handed out starts `bytes` past a 64-byte boundary, in the arenas built
  // after the call: lets a test check that no result depends on where its buffers lie.
  static void set_misalignment(std::size_t bytes);

 private:
  struct block {
    std::byte* p;
    std::size_t size;
    std::size_t used;
  };
  void* bytes(std::size_t n, std::size_t misalign);
  void* raw(std::size_t n);
  std::vector<block> blocks_;
  std::size_t current_ = 0;
  std::size_t misalign_ = 0;
};

// Asks the kernel to back [p, p + bytes) with huge pages where it can: one page fault per 2 MiB
// instead of per 4 KiB when a run first touches its work buffers.
void prefer_huge_pages(void* p, std::size_t bytes);

// Gives back everything taken from the arena during its lifetime.
class arena_scope {
 public:
  explicit arena_scope(scratch_arena& a) : arena_(a), mark_(a.save()) {}
  ~arena_scope() { arena_.restore(mark_); }
  arena_scope(const arena_scope&) = delete;
  arena_scope& operator=(const arena_scope&) = delete;

 private:
  scratch_arena& arena_;
  scratch_arena::mark mark_;
};

}  // namespace stemnet
