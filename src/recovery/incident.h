#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <system_error>

#include "platform/core/fs/fs.h"

namespace kestrin::recovery {

// Where recovery stands, carried from one launch to the next.
enum class IncidentPhase { kStarting, kRecoveryPending, kRecovering, kSupport };

std::string_view phase_name(IncidentPhase phase);  // "starting", "recovery_pending", ...
std::optional<IncidentPhase> parse_phase(std::string_view name);

// The launch-incident record (`launch-incident.json`).
struct IncidentState {
  std::uint32_t version = 1;
  std::uint32_t phase_schema_version = 1;
  std::string app_version;
  std::string launch_id;
  IncidentPhase state = IncidentPhase::kStarting;
  std::uint32_t terminations = 0;
  std::uint32_t unhealthy_streak = 0;
  std::uint32_t heal_rung = 0;  // 0 none, 1 caches cleared, 2 web data quarantined
  std::optional<std::string> pending_action;
  std::optional<std::string> last_phase;
  std::uint64_t updated_at_secs = 0;

  bool operator==(const IncidentState&) const = default;
};

inline constexpr std::string_view kIncidentFileName = "launch-incident.json";
inline constexpr std::string_view kIncidentTempName = ".launch-incident.json.tmp";
inline constexpr std::uint64_t kMaxIncidentBytes = 65536;

struct IncidentMissing {};
struct IncidentUnreadable {};
using IncidentLoad = std::variant<IncidentMissing, IncidentUnreadable, IncidentState>;

// Pretty-printed with two-space indentation, members in their fixed order, absent optional texts
// as null, no final line break.
std::string serialize_incident(const IncidentState& state);
// Strict: members in any order, unknown ones ignored; a duplicate, missing or mistyped member, an
// unknown state or a version other than 1 is nullopt.
std::optional<IncidentState> parse_incident(std::string_view text);

IncidentLoad load_incident(fs::Fs& fs, const std::filesystem::path& path);
// A durable write through the temporary file beside `path` (flushed, renamed over the record, the
// folder flushed), so a crash or a power loss leaves the old record or the new one; returns the
// failure.
std::error_code store_incident(fs::Fs& fs, const std::filesystem::path& path,
                               const IncidentState& state);
// Deletes the file; every failure, a missing file included, is ignored.
void remove_incident(fs::Fs& fs, const std::filesystem::path& path);

IncidentState fresh(std::string app_version, std::string launch_id, std::uint64_t now_secs);
// "<unix seconds>-<pid>".
std::string make_launch_id(std::uint64_t now_secs, std::uint32_t pid);

}  // namespace kestrin::recovery
