#pragma once

#include <nlohmann/json.hpp>

namespace kestrin {

// Key order is part of many replies and files, so every value we build keeps insertion order.
using Json = nlohmann::ordered_json;

}  // namespace kestrin
