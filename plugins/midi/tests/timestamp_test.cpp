/*
 * Checks which texts `parse_u128` accepts and the exact error for those it refuses, as tables of
 * input and expected result.
 */
#include "plugins/midi/timestamp.h"

#include <gtest/gtest.h>

namespace kestrin::midi {
namespace {

// Standard streams cannot print a 128-bit integer, so digits are taken from the low end and put in
// front. Zero needs its own case because the loop would leave the text empty.
std::string text(u128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s.insert(s.begin(), char('0' + int(v % 10)));
    v /= 10;
  }
  return s;
}

// The last row is the largest value, 2^128 - 1.
TEST(ParseU128, ReadsUnsignedDecimals) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"},
      {"1700000000000", "1700000000000"},
      {"+42", "42"},
      {"007", "7"},
      {"340282366920938463463374607431768211455", "340282366920938463463374607431768211455"},
  };
  for (const auto& [in, out] : cases) {
    auto v = parse_u128(in);
    ASSERT_TRUE(v.has_value()) << in;
    EXPECT_EQ(text(*v), out) << in;
  }
}

// The first row of the two long numbers is 2^128, one too many. The other overflows before its "x"
// is reached, so overflow is what gets reported.
TEST(ParseU128, RefusesWithTheBridgeTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "cannot parse integer from empty string"},
      {"+", "invalid digit found in string"},
      {"-", "invalid digit found in string"},
      {"-5", "invalid digit found in string"},
      {"abc", "invalid digit found in string"},
      {"12a", "invalid digit found in string"},
      {"++1", "invalid digit found in string"},
      {" 1", "invalid digit found in string"},
      {"1.5", "invalid digit found in string"},
      {"340282366920938463463374607431768211456", "number too large to fit in target type"},
      {"9999999999999999999999999999999999999999x", "number too large to fit in target type"},
  };
  for (const auto& [in, error] : cases) {
    auto v = parse_u128(in);
    ASSERT_FALSE(v.has_value()) << in;
    EXPECT_EQ(v.error(), error) << in;
  }
}

}  // namespace
}  // namespace kestrin::midi
