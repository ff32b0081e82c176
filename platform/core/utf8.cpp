/*
 * Decodes UTF-8 one sequence at a time for the checks, the repair and the single-step reader.
 * sequence_length decides what is well-formed, and code_point relies on that answer, so it must
 * come second. The loops move on by the length found and stop or substitute when it is 0.
 */
#include "platform/core/utf8.h"

#include <cstdint>

namespace kestrin {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  // Without the cast, a signed char would turn bytes from 0x80 up into negative values.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // The text ends inside the sequence; checking here keeps the loop below within bounds.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Smallest code point that needs each length, indexed by the length. C0 AF decodes to 0x2F,
  // below the 0x80 of a two-byte form, so it is overlong and refused.
  static constexpr std::uint32_t min_for[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Bytes of the longest prefix of an invalid sequence that a decoder consumes before replacing.
std::size_t invalid_length(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  // Starts at 1, so the caller moves on even at a stray continuation byte. ED A0 80 counts as 3
  // and is replaced once.
  std::size_t k = 1;
  while (k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) {
    // A truncated but otherwise well-formed prefix is replaced as one unit.
    ++k;
  }
  return k;
}

// The code point of the valid sequence of `n` bytes at s[i].
std::uint32_t code_point(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (n == 1) return b(i);
  // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  std::uint32_t cp = b(i) & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  return cp;
}

}  // namespace

bool is_control_character(std::uint32_t cp) {
  // U+200D, the joiner, lies just below the direction marks and is left out on purpose of keeping
  // joined emoji printable.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x200E ||
         cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::size_t utf8_sequence(std::string_view s, std::size_t at, std::uint32_t& cp) {
  const std::size_t n = sequence_length(s, at);
  // On an ill-formed sequence `cp` keeps its old value, so callers must check the length first.
  if (n > 0) cp = code_point(s, at, n);
  return n;
}

bool printable_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_length(s, i);
    // The length is tested first because code_point needs a valid sequence.
    if (n == 0 || is_control_character(code_point(s, i, n))) return false;
    i += n;
  }
  return true;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_length(s, i);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_length(s, i);
    }
  }
  return out;
}

}  // namespace kestrin
