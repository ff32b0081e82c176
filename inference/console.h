#pragma once
// Status lines of the inference on standard output.

#include <string_view>

namespace stemnet {

// Writes `line` (which ends with its own line end) to std::cout in one piece and flushes. Worker
// threads print at the same time: one process-wide lock keeps their lines whole and keeps two
// threads out of a redirected stream buffer, which is not safe to write from both at once.
void console_write(std::string_view line);

}  // namespace stemnet
