#pragma once
// Case folding of protocol words (schemes, hosts, header names, key names): ASCII only, the same
// in every locale.

#include <string>
#include <string_view>

namespace kestrin {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kestrin
