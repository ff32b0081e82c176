#pragma once

#include <string_view>

namespace vantorel_stem_engine {

// The target every line the engine logs is filed under.
inline constexpr std::string_view kLogTarget = "vantorel_stem_engine";

}  // namespace vantorel_stem_engine
