#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"

namespace kestrin {

// A named argument that could not be read. The dispatcher answers it as the bridge's own message:
// "invalid args `key` for command `cmd`: reason".
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How an optional key treats an explicit null.
enum class NullPolicy {
  kAbsent,  // null reads as "not given"
  kRefuse,  // null is a type error
};

namespace json_read {

// Converts one JSON value, or returns the reader's message ("invalid type: integer `5`, expected
// a string"). Supported: std::string, bool, the fixed-width integers, double, Json, and
// std::vector / std::optional of those.
template <class T>
struct Reader;

std::string describe(const Json& value);  // "integer `5`", "string \"a\"", "map", ...
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

template <>
struct Reader<std::string> {
  static std::optional<std::string> read(const Json& v, std::string& err) {
    if (v.is_string()) return v.get<std::string>();
    err = invalid_type(v, "a string");
    return std::nullopt;
  }
};

template <>
struct Reader<bool> {
  static std::optional<bool> read(const Json& v, std::string& err) {
    if (v.is_boolean()) return v.get<bool>();
    err = invalid_type(v, "a boolean");
    return std::nullopt;
  }
};

template <>
struct Reader<double> {
  static std::optional<double> read(const Json& v, std::string& err) {
    if (v.is_number()) return v.get<double>();
    err = invalid_type(v, "f64");
    return std::nullopt;
  }
};

template <>
struct Reader<Json> {
  static std::optional<Json> read(const Json& v, std::string&) { return v; }
};

// Integers: never through double; floats are a type error as they are for the JSON reader.
template <class I>
requires std::is_integral_v<I> &&(!std::is_same_v<I, bool>)struct Reader<I> {
  static constexpr std::string_view name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
    if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
    if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
    return "an integer";
  }
  static std::optional<I> read(const Json& v, std::string& err) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(u);
    } else if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if constexpr (std::is_signed_v<I>) {
        if (s >= std::numeric_limits<I>::min() && s <= std::numeric_limits<I>::max())
          return static_cast<I>(s);
      } else if (s >= 0 && static_cast<std::uint64_t>(s) <= std::numeric_limits<I>::max()) {
        return static_cast<I>(s);
      }
    } else {
      err = invalid_type(v, name());
      return std::nullopt;
    }
    err = invalid_value(v, name());
    return std::nullopt;
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static std::optional<std::vector<T>> read(const Json& v, std::string& err) {
    if (!v.is_array()) {
      err = invalid_type(v, "a sequence");
      return std::nullopt;
    }
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto x = Reader<T>::read(item, err);
      if (!x) return std::nullopt;
      out.push_back(std::move(*x));
    }
    return out;
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static std::optional<std::optional<T>> read(const Json& v, std::string& err) {
    if (v.is_null()) return std::optional<T>{};
    auto x = Reader<T>::read(v, err);
    if (!x) return std::nullopt;
    return std::optional<T>(std::move(*x));
  }
};

}  // namespace json_read

// Reads the named arguments of one command call.
class Args {
 public:
  Args(std::string command, const Json& args) : command_(std::move(command)), args_(args) {}

  // A key that must be present (and, unless T is optional, not null).
  template <class T>
  T required(std::string_view key) const {
    const Json* v = find(key);
    if (!v) fail(key, "command " + command_ + " missing required key " + std::string(key));
    return convert<T>(key, *v);
  }

  // A key that may be missing; `policy` says whether an explicit null means "missing".
  template <class T>
  std::optional<T> optional(std::string_view key, NullPolicy policy = NullPolicy::kAbsent) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (v->is_null() && policy == NullPolicy::kAbsent) return std::nullopt;
    return convert<T>(key, *v);
  }

  // A key that must be present, read in place: a form or another large value is not copied.
  const Json& required_json(std::string_view key) const {
    const Json* v = find(key);
    if (!v) fail(key, "command " + command_ + " missing required key " + std::string(key));
    return *v;
  }

  bool has(std::string_view key) const { return find(key) != nullptr; }
  const Json* find(std::string_view key) const;
  const std::string& command() const { return command_; }
  const Json& all() const { return args_; }

  [[noreturn]] void fail(std::string_view key, const std::string& reason) const;

 private:
  template <class T>
  T convert(std::string_view key, const Json& v) const {
    std::string err;
    auto x = json_read::Reader<T>::read(v, err);
    if (!x) fail(key, err);
    return std::move(*x);
  }

  std::string command_;
  const Json& args_;
};

}  // namespace kestrin
