#include "plugins/midi/timestamp.h"

namespace kestrin::midi {

std::expected<u128, std::string> parse_u128(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(std::string("invalid digit found in string"));
  constexpr u128 kMax = ~u128(0);
  u128 value = 0;
  // Digits are taken in order and the first fault found is the one reported.
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    unsigned digit = unsigned(c - '0');
    if (value > (kMax - digit) / 10)
      return std::unexpected(std::string("number too large to fit in target type"));
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace kestrin::midi
