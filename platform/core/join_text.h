#pragma once
// Lists in messages and logs: the parts with a separator between them.

#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

inline std::string join_text(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace kestrin
