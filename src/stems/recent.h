#pragma once
// The page's side of the stem caches: preparing a picked source, the recent splits (listing,
// usage against the budget, clearing) and changing the budget. Each call does blocking file work
// and runs on the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/stem-engine/context.h"
#include "platform/core/app_context.h"
#include "platform/core/json.h"
#include "src/stems/env.h"

namespace kestrin::stems {

// {path, name, durationSeconds, staged}: what the page shows of a picked file before a split;
// `resolved` is the path its scope check answered.
std::expected<Json, std::string> prepare_source(std::string_view source_path,
                                                const std::filesystem::path& resolved);

// The budget file in the data folder (not the cache, so clearing the cache keeps the choice).
std::expected<std::filesystem::path, std::string> budget_file(AppContext& app);

// {usedBytes, count, budgetBytes, defaultBudgetBytes, minBudgetBytes, maxBudgetBytes,
// overBudgetBytes} over the settled splits.
std::expected<Json, std::string> recent_usage(AppContext& app, const Env& env);

// Stores the clamped budget, prunes to it and answers the usage after the change.
std::expected<Json, std::string> set_recent_budget(AppContext& app, const Env& env,
                                                   std::uint64_t budget_bytes);

// Removes one job folder, unless its job is running.
std::expected<void, std::string> clear_job(const vantorel_stem_engine::EngineContext& c,
                                           const std::string& job_id);

// Deletes a finished split's prepared input (`input.wav`), a copy of the song no step needs once
// the stems exist; the stems stay. Refused for a running job; a missing file is no error.
std::expected<void, std::string> clear_input(const vantorel_stem_engine::EngineContext& c,
                                             const std::string& job_id);

// Removes every recent split whose job is not running: {freedBytes, removed}.
Json clear_recent(const vantorel_stem_engine::EngineContext& c, std::uint64_t now_ms);

}  // namespace kestrin::stems
