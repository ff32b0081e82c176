#pragma once

#include <cstdint>

namespace stemnet {

// Exact binary16 -> binary32 by bit fields: every pattern maps to the value it denotes, and a
// signalling NaN stays signalling (a compiler's own half type may quiet it).
inline float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1Fu;
  const std::uint32_t frac = h & 0x3FFu;
  std::uint32_t bits;
  if (exp == 0x1F) {
    bits = sign | 0x7F800000u | (frac << 13);
  } else if (exp != 0) {
    bits = sign | ((exp + 112u) << 23) | (frac << 13);
  } else if (frac == 0) {
    bits = sign;
  } else {
    // Subnormal half: normalise so the value f * 2^-24 becomes a normal binary32.
    std::uint32_t e = 113;  // exponent of 2^-14 in binary32 is 127 - 14
    std::uint32_t f = frac;
    while ((f & 0x400u) == 0) {
      f <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((f & 0x3FFu) << 13);
  }
  float out;
  __builtin_memcpy(&out, &bits, sizeof out);
  return out;
}

// Round-to-nearest-even binary32 -> binary16, used by the test-weight writer.
inline std::uint16_t float_to_half(float value) {
  std::uint32_t x;
  __builtin_memcpy(&x, &value, sizeof x);
  const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
  const std::uint32_t absx = x & 0x7FFFFFFFu;
  if (absx >= 0x7F800000u) {
    return static_cast<std::uint16_t>(sign | 0x7C00u | (absx > 0x7F800000u ? 0x200u : 0u));
  }
  if (absx >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00u);  // overflow
  if (absx < 0x38800000u) {  // below 2^-14: subnormal or zero
    if (absx < 0x33000000u) return sign;
    const std::uint32_t e = absx >> 23;
    const std::uint32_t m = (absx & 0x7FFFFFu) | 0x800000u;
    const std::uint32_t shift = 126 - e;  // value = m * 2^(e-150); half unit 2^-24
    std::uint32_t r = m >> shift;
    const std::uint32_t rem = m & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rem > halfway || (rem == halfway && (r & 1))) ++r;
    return static_cast<std::uint16_t>(sign | r);
  }
  std::uint32_t r = ((absx >> 13) - (112u << 10));
  const std::uint32_t rem = absx & 0x1FFFu;
  if (rem > 0x1000u || (rem == 0x1000u && (r & 1))) ++r;
  return static_cast<std::uint16_t>(sign | r);
}

}  // namespace stemnet
