#pragma once

// Reading JSON values into the library's types. Readers throw ReadError with a text that names
// what was wrong ("missing field `role`", "invalid type: null, expected a string"); record
// readers only use whether it failed, request readers show the text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/library/enums.h"
#include "platform/core/args.h"
#include "platform/core/json.h"

namespace kestrin::library::rd {

struct ReadError {
  std::string message;
};

[[noreturn]] inline void fail(std::string message) {
  throw ReadError{std::move(message)};
}
[[noreturn]] inline void wrong_type(const Json& v, std::string_view expected) {
  fail(json_read::invalid_type(v, expected));
}

// A JSON object being read. `what` names the form in type errors ("struct Member").
class Obj {
 public:
  Obj(const Json& v, std::string_view what) : v_(v) {
    if (!v.is_object()) wrong_type(v, what);
  }
  // An optional key: absent and null both count as absent (null is never a value of its own).
  const Json* find_non_null(std::string_view key) const {
    const Json* j = find(key);
    return (j && !j->is_null()) ? j : nullptr;
  }
  // A required key: absent fails; null reaches the value's reader, which names the wrong type.
  const Json& need(std::string_view key) const {
    const Json* j = find(key);
    if (!j) fail("missing field `" + std::string(key) + "`");
    return *j;
  }
  const Json& json() const { return v_; }

 private:
  const Json* find(std::string_view key) const {
    auto it = v_.find(std::string(key));
    return it == v_.end() ? nullptr : &*it;
  }

  const Json& v_;
};

inline std::string str(const Json& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.get<std::string>();
}

inline bool boolean(const Json& v) {
  if (!v.is_boolean()) wrong_type(v, "a boolean");
  return v.get<bool>();
}

inline std::uint64_t u64(const Json& v, std::uint64_t max = UINT64_MAX,
                         std::string_view name = "an unsigned 64-bit integer") {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= max) return u;
    fail(json_read::invalid_value(v, name));
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if (s >= 0 && static_cast<std::uint64_t>(s) <= max) return static_cast<std::uint64_t>(s);
    fail(json_read::invalid_value(v, name));
  }
  wrong_type(v, name);
}

inline std::uint32_t u32(const Json& v) {
  return static_cast<std::uint32_t>(
      u64(v, UINT32_MAX, "an unsigned 32-bit integer (0 to 4294967295)"));
}

template <class E>
E enumeration(const Json& v) {
  if (!v.is_string()) wrong_type(v, "an enumeration value, " + expected_values<E>());
  const auto& s = v.get_ref<const std::string&>();
  auto e = parse_written<E>(s);
  if (!e) fail("unknown variant `" + s + "`, expected " + expected_values<E>());
  return *e;
}

inline std::vector<std::string> strings(const Json& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(str(item));
  return out;
}

template <class T, class F>
std::vector<T> list(const Json& v, F read_item) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(read_item(item));
  return out;
}

}  // namespace kestrin::library::rd
