#pragma once

#include <cstddef>
#include <string_view>

namespace kestrin {

// Names the calling thread for the crash log and debuggers. The kernel keeps only 15 bytes, so
// the full name is also kept per thread ("vantorel-capture-writer" must not read back cut short).
void set_thread_name(std::string_view name);

// The calling thread's name into `out` (NUL-terminated, cut to `size - 1` bytes); returns its
// length. "main" for the process's first thread, the name given to set_thread_name or to the
// kernel by other code, else "unnamed". Async-signal-safe.
std::size_t current_thread_name(char* out, std::size_t size);

}  // namespace kestrin
