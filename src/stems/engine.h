#pragma once
// The stem engine inside the application: the one engine context of the process (built on first
// use and kept as managed state beside the runtime it describes), the recent-splits budget as
// the launch reads it, and the engine's part of the set-up and exit steps.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/stem-engine/context.h"
#include "lib/stem-engine/prune.h"
#include "platform/core/app_context.h"
#include "src/stems/env.h"

namespace kestrin::stems {

using vantorel_stem_engine::kDefaultBudgetBytes;
using vantorel_stem_engine::kMaxBudgetBytes;
using vantorel_stem_engine::kMinBudgetBytes;
inline constexpr char kBudgetFileName[] = "stems-recent-budget";
// The target the application's stem lines are logged under.
inline constexpr std::string_view kLogTarget = "app_lib::stems";

// The process's engine context: a copy of the managed one, or a new one built and managed (the
// first of two racing callers wins and both get copies of it). Fails with a text when the
// application's folders are unknown; nothing is managed then, so the next call tries again.
std::expected<vantorel_stem_engine::EngineContext, std::string> context(AppContext& app,
                                                                        const Env& env);

// The stored recent-splits budget, clamped to 256 MiB..20 GiB; the default (2 GiB) when none is
// stored or its text is not a number; none (keep everything) when it cannot be read.
std::optional<std::uint64_t> current_budget(AppContext& app, const Env& env);

// The budget the launch works with: an unreadable one stays unreadable, any other is clamped.
std::optional<std::uint64_t> effective_launch_budget(std::optional<std::uint64_t> budget);

// What the launch sweep is to work with: the launch time, the effective budget and the maximum
// age; none (after the warning "Stem cache sweep skipped: {}") when the context cannot be built.
std::optional<vantorel_stem_engine::LaunchSweep> launch_sweep_record(AppContext& app,
                                                                     const Env& env);

// The set-up step's engine part: builds the context at launch, so the engine is logged and ready
// before the page's first stem command, and starts the launch sweep of the stem caches.
void on_setup(AppContext& app, const Env& env);
// At exit: every external separation program of the engine is killed.
void on_exit(AppContext& app);

}  // namespace kestrin::stems
