#pragma once

// The one UTF-8 check of the native side: names and texts from outside are refused or repaired
// here, never by a copy with its own idea of what UTF-8 is.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view bytes);

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Characters that are never shown as themselves and can make a name or a log line read as
// something else: the C0 and C1 controls and DEL, the line and paragraph separators, and the
// marks and overrides that turn the direction of text.
bool is_control_character(std::uint32_t code_point);
// Well-formed UTF-8 holding no such character.
bool printable_utf8(std::string_view bytes);

// The length of the well-formed sequence at bytes[at] and its code point, or 0 for an ill-formed
// one. Allocates nothing, so the fatal path may use it.
std::size_t utf8_sequence(std::string_view bytes, std::size_t at, std::uint32_t& code_point);

}  // namespace kestrin
