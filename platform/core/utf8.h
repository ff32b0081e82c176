#pragma once

// The one UTF-8 check of the native side: names and texts from outside are refused or repaired
// here, never by a copy with its own idea of what UTF-8 is.

#include <string>
#include <string_view>

namespace kestrin {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view bytes);

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace kestrin
