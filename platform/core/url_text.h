#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

// Percent-decodes URL text (a path, a query value); nullopt for a malformed escape or an encoded
// NUL, which would cut a name short wherever it is used as a C string.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace kestrin
