// Half-precision conversion: all 65,536 patterns against a reference built from the bit fields
// with exact arithmetic.
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "inference/half.h"

namespace stemnet {
namespace {

// Compares through the raw bits because == treats both zeros as equal and fails on NaN, which
// never equals itself.
std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Builds the expected float bits from sign, exponent and fraction. A zero exponent gives f *
// 2^-24, any other below 31 gives (1 + f / 1024) * 2^(e - 15). For 0x7BFF, e = 30 and f = 1023
// give 65504. The final cast is exact, since a float holds the at most eleven significant bits.
std::uint32_t reference(std::uint16_t h) {
  const bool neg = h & 0x8000;
  const int e = (h >> 10) & 0x1F;
  const int f = h & 0x3FF;
  // Infinity and NaN skip the arithmetic so that the NaN payload survives. The shift of 13 aligns
  // a 10-bit fraction with the 23-bit one.
  if (e == 31)
    return (neg ? 0x80000000u : 0u) | 0x7F800000u | (static_cast<std::uint32_t>(f) << 13);
  const double mag =
      e == 0 ? std::ldexp(static_cast<double>(f), -24) : std::ldexp(1.0 + f / 1024.0, e - 15);
  return bits(static_cast<float>(neg ? -mag : mag));
}

TEST(Half, EveryPatternMatchesTheBitFieldReference) {
  // The counter is wider than 16 bits, or it would wrap to 0 and the loop would not end.
  for (std::uint32_t h = 0; h < 65536; ++h) {
    ASSERT_EQ(bits(half_to_float(static_cast<std::uint16_t>(h))),
              reference(static_cast<std::uint16_t>(h)))
        << std::hex << h;
  }
}

TEST(Half, KnownValues) {
  EXPECT_EQ(half_to_float(0x3C00), 1.f);
  EXPECT_EQ(half_to_float(0xC000), -2.f);
  EXPECT_EQ(half_to_float(0x7BFF), 65504.f);
  EXPECT_EQ(half_to_float(0x0400), 6.1035156e-05f);
  EXPECT_EQ(half_to_float(0x03FF), 6.0975552e-05f);
  EXPECT_EQ(half_to_float(0x0001), 5.9604645e-08f);
  EXPECT_EQ(bits(half_to_float(0x8000)), 0x80000000u);
  EXPECT_EQ(half_to_float(0x7C00), INFINITY);
  EXPECT_EQ(half_to_float(0xFC00), -INFINITY);
  EXPECT_EQ(bits(half_to_float(0x7E00)), 0x7FC00000u);
  EXPECT_EQ(bits(half_to_float(0x7C01)), 0x7F802000u);  // signalling NaN stays signalling
}

TEST(Half, FloatToHalfRoundTripsEveryFinitePattern) {
  for (std::uint32_t h = 0; h < 65536; ++h) {
    if (((h >> 10) & 0x1F) == 31) continue;
    ASSERT_EQ(float_to_half(half_to_float(static_cast<std::uint16_t>(h))), h) << std::hex << h;
  }
}

}  // namespace
}  // namespace stemnet
