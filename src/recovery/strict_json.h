#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/core/json.h"

namespace kestrin::recovery {

// Parses one JSON text strictly: a member given twice in one object, nesting deeper than
// `max_depth`, trailing text or any syntax error gives nullopt. Members keep their order.
std::optional<Json> parse_strict_json(std::string_view text, std::size_t max_depth = 32);

}  // namespace kestrin::recovery
