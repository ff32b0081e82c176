#pragma once
// The clean-up once per launch: staged inputs left by earlier runs, temporary record files an
// interrupted write left behind, job folders that never got a record, and whatever the pruning
// plan removes. It runs on a thread of its own while the launch-sweep slot of the engine state is
// filled, so listings can leave out what it is about to delete.

#include <chrono>
#include <optional>

#include "lib/stem-engine/context.h"

namespace vantorel_stem_engine {

// Runs the whole sweep on the calling thread, then empties the slot and wakes its waiters (also
// when it ends by an exception). Entries are removed as what they are: a link is removed itself,
// never what it points to.
void sweep_on_launch(EngineContext context, std::chrono::system_clock::time_point launched_at,
                     std::chrono::seconds max_age, std::optional<std::uint64_t> budget);

// Fills the slot, then starts the sweep on a detached thread (the slot is filled first, so a
// listing that comes before the thread runs already waits for it). False when no thread could be
// started; the slot is emptied again then.
bool start_launch_sweep(const EngineContext& context,
                        std::chrono::system_clock::time_point launched_at,
                        std::optional<std::uint64_t> budget);

}  // namespace vantorel_stem_engine
