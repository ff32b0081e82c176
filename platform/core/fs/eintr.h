#pragma once

#include <cerrno>

namespace kestrin::fs {

// Runs `call` (a system call giving -1 and errno on failure) again for as long as a signal
// interrupts it.
template <class F>
auto retry_eintr(F call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace kestrin::fs
