/*
 * Works out a wanted count and a cap separately, then takes the smaller of the two, at least 1.
 */
#include "lib/stem-engine/threads.h"

#include <algorithm>

namespace vantorel_stem_engine {

std::size_t default_threads(std::optional<unsigned> processors) {
  return processors ? std::min<std::size_t>(*processors, 4) : 4;
}

std::size_t job_thread_count(std::optional<std::size_t> requested,
                             const std::optional<BackendPolicy>& policy, std::size_t fallback) {
  // With a default of 2 and a maximum of 4, a request of 0 gives 2 and one of 9 gives 4.
  if (requested == 0u) requested.reset();
  std::size_t wanted = fallback;
  if (requested) {
    wanted = *requested;
  } else if (policy) {
    wanted = std::max<std::size_t>(policy->default_threads, 1);
  }
  std::size_t cap = 8;
  if (policy) cap = policy->max_threads == 0 ? 1 : std::min<std::size_t>(policy->max_threads, 8);
  return std::max<std::size_t>(std::min(wanted, cap), 1);
}

}  // namespace vantorel_stem_engine
