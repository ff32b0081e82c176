#pragma once

// A JSON body whose one argument `x` is nested `levels` deep in arrays or objects: far past the
// bridge's limit, a recursive copy or parse of it overflows a thread's stack.

#include <cstddef>
#include <string>

namespace kestrin::headless::testing {

inline std::string deep_body(std::size_t levels, bool objects) {
  std::string out = "{\"x\":";
  for (std::size_t i = 0; i < levels; ++i) out += objects ? "{\"a\":" : "[";
  out += "1";
  for (std::size_t i = 0; i < levels; ++i) out += objects ? "}" : "]";
  return out + "}";
}

}  // namespace kestrin::headless::testing
