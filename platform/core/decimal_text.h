#pragma once
// Small numbers kept as text in files the program writes (budgets, markers): ASCII white space
// around them, an optional "+", then decimal digits only.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrin {

inline std::string_view trim_ascii_space(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// None for anything but an optional "+" and digits, or a value beyond 64 bits.
inline std::optional<std::uint64_t> parse_decimal_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace kestrin
