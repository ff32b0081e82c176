#pragma once
// How many worker threads a job gets.

#include <cstddef>
#include <optional>

#include "lib/stem-engine/backend.h"

namespace vantorel_stem_engine {

// The processor count capped at 4; 4 when the count is unknown.
std::size_t default_threads(std::optional<unsigned> processors);

// A job's thread count, 1 to 8: the request (0 counts as none), else the backend's default, capped
// by the backend's maximum (and by 8). `fallback` is default_threads() for a context without a
// backend.
std::size_t job_thread_count(std::optional<std::size_t> requested,
                             const std::optional<BackendPolicy>& policy, std::size_t fallback);

}  // namespace vantorel_stem_engine
