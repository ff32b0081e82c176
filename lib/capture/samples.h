#pragma once

// Levels and 24-bit conversion of the four sample types an input stream can deliver. Used on
// the audio thread: no allocation, no branch that can throw.

#include <cmath>
#include <cstdint>

namespace kestrin::capture {

inline constexpr std::int32_t kSampleMax = 8388607;
inline constexpr std::int32_t kSampleMin = -8388608;

// The meter level of one sample: 1.0 is full scale. The lowest integer value reads as 1.0.
inline float sample_level(float x) {
  return std::isfinite(x) ? std::fabs(x) : 0.0f;
}
inline float sample_level(std::int32_t x) {
  return std::fabs(static_cast<float>(x) * 0x1p-31f);
}
inline float sample_level(std::int16_t x) {
  return std::fabs(static_cast<float>(x) * 0x1p-15f);
}
inline float sample_level(std::uint16_t x) {
  return std::fabs(static_cast<float>(static_cast<std::int32_t>(x) - 32768) * 0x1p-15f);
}

// The size of a 24-bit sample held in 32 bits, the lowest value included.
inline constexpr std::uint64_t magnitude(std::int32_t s) {
  return static_cast<std::uint64_t>(s < 0 ? -static_cast<std::int64_t>(s) : s);
}

// The signed 24-bit value of one sample, held in 32 bits.
inline std::int32_t to_24bit(float x) {
  const float y = std::round(x * 8388608.0f);  // halves away from zero
  if (std::isnan(y)) return 0;
  if (y >= static_cast<float>(kSampleMax)) return kSampleMax;
  if (y <= static_cast<float>(kSampleMin)) return kSampleMin;
  return static_cast<std::int32_t>(y);
}
inline std::int32_t to_24bit(std::int32_t x) {
  return x >> 8;  // arithmetic: rounds towards negative infinity
}
inline std::int32_t to_24bit(std::int16_t x) {
  return static_cast<std::int32_t>(x) * 256;
}
inline std::int32_t to_24bit(std::uint16_t x) {
  return static_cast<std::int32_t>(x) * 256 - 8388608;
}

}  // namespace kestrin::capture
