#pragma once

// Helpers of the option readers and their refusal texts.

#include <charconv>
#include <expected>
#include <string>

#include "platform/core/args.h"

namespace kestrin::capture {

// Numbers in refusals print in their shortest decimal form: -60.0 as "-60", 0.1 as "0.1". The
// float overload keeps a setting held as a float from printing its binary tail.
inline std::string shortest(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
inline std::string shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// One JSON value as T, or the reader's reason.
template <class T>
std::expected<T, std::string> read_as(const Json& v) {
  std::string err;
  auto x = json_read::Reader<T>::read(v, err);
  if (!x) return std::unexpected(err);
  return std::move(*x);
}

}  // namespace kestrin::capture
