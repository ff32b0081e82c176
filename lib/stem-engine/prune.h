#pragma once
// Keeping `stems` in check: a byte budget for the recent splits and a maximum age of 7 days. The
// plan decides what to delete and deletes nothing while anything it reads is in doubt (an
// unreadable budget, a folder or record it cannot read); `prune` carries the plan out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "lib/stem-engine/context.h"
#include "lib/stem-engine/recent.h"

namespace vantorel_stem_engine {

inline constexpr std::uint64_t kDefaultBudgetBytes = 2147483648ull;  // 2 GiB
inline constexpr std::uint64_t kMinBudgetBytes = 268435456ull;       // 256 MiB
inline constexpr std::uint64_t kMaxBudgetBytes = 21474836480ull;     // 20 GiB
inline constexpr std::chrono::seconds kMaxSplitAge{604800};          // 7 days

using PathSet = std::set<std::filesystem::path>;

// The entries of `jobs` to delete. `budget` none: the budget could not be read, keep all.
// `cutoff`: unrecorded entries (no record yet) modified before it go too (the launch sweep).
std::vector<std::filesystem::path> plan_or_keep_all(
    Fs& fs, const std::filesystem::path& jobs, std::uint64_t now_ms,
    std::chrono::milliseconds max_age, std::optional<std::uint64_t> budget,
    std::optional<std::chrono::system_clock::time_point> cutoff, const PathSet& protect);

// Deletes what the plan names; failures are warnings. Returns how many entries went.
std::size_t prune(Fs& fs, const std::filesystem::path& jobs,
                  std::chrono::system_clock::time_point now, std::optional<std::uint64_t> budget,
                  std::chrono::milliseconds max_age,
                  std::optional<std::chrono::system_clock::time_point> cutoff,
                  const PathSet& protect);

// The recent splits as they stand once the launch sweep is over: waits up to `wait` for a
// running sweep, then lists what its plan keeps.
std::vector<RecentSplit> settled_splits(Fs& fs, EngineState& state,
                                        const std::filesystem::path& jobs, std::uint64_t now_ms,
                                        std::chrono::milliseconds wait = std::chrono::seconds(3));

std::uint64_t epoch_ms(std::chrono::system_clock::time_point t);

}  // namespace vantorel_stem_engine
