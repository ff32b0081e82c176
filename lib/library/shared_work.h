#pragma once

// Work split between the calling thread and helpers from the caller's blocking pool (the library
// starts no threads of its own). The caller takes items too and never waits for a helper to
// start, only for items a helper has already taken: a full or stopped pool makes the work slower,
// never stuck.

#include <cstddef>
#include <functional>

namespace kestrin::library {

// Runs a task on the caller's blocking pool; empty: everything runs on the calling thread.
using BlockingPool = std::function<void(std::function<void()>)>;

// Calls `fn(i)` once for every i below `count`, on the calling thread and on up to `helpers`
// pool threads. Returns once every call has ended; the first exception thrown is rethrown here
// (items not yet taken are then skipped).
void for_each_shared(const BlockingPool& pool, std::size_t helpers, std::size_t count,
                     const std::function<void(std::size_t)>& fn);

// Runs `side` on a pool thread, or on the calling thread when no helper has taken it by the time
// `main` returns; `main` runs on the calling thread. Returns once both have ended; rethrows the
// exception of `main` first, else that of `side`.
void run_beside(const BlockingPool& pool, const std::function<void()>& main,
                const std::function<void()>& side);

}  // namespace kestrin::library
