#pragma once
// The separation command's failure reply: a snake_case code the page branches on and the text
// exactly as it was produced. Every failure inside the engine is a text; its code comes from
// the words it holds.

#include <string>
#include <string_view>

#include "platform/core/json.h"

namespace vantorel_stem_engine {

// One of "busy", "cancelled", "install_in_progress", "model_not_installed", "unknown_model",
// "unsupported_model", "invalid_model_file", "no_download_source", "licence_not_accepted",
// "download_failed", "disk_space", "sidecar_unavailable", "separation_failed", "low_memory",
// "invalid_request" or "io".
std::string_view error_code_for(std::string_view text);

// {"code": …, "message": …}
kestrin::Json stems_command_error(std::string_view code, std::string_view message);
inline kestrin::Json stems_command_error(std::string_view message) {
  return stems_command_error(error_code_for(message), message);
}

}  // namespace vantorel_stem_engine
