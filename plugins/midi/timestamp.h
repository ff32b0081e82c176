#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kestrin::midi {

using u128 = unsigned __int128;

// An unsigned decimal integer with at most one leading "+". The errors are the bridge's texts:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
std::expected<u128, std::string> parse_u128(std::string_view text);

}  // namespace kestrin::midi
