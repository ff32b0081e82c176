/*
 * Turns the launch-incident record into JSON text and back, and keeps it on disk between launches.
 * Loading checks the file's size, reads it under the same cap and hands the text to
 * parse_incident, which accepts a record whole or not at all. Storing serializes the state and
 * replaces the file through a temporary one. A missing record and an unreadable one are separate
 * results, so a caller can tell them apart.
 */
#include "src/recovery/incident.h"

#include <limits>

#include <fmt/format.h>

#include "platform/core/fs/durable.h"
#include "platform/core/json.h"
#include "platform/core/strict_json.h"

namespace kestrin::recovery {

namespace {

// Read in both directions, by phase_name and parse_phase. The names end up on disk: renaming one
// makes records already stored under it unreadable, and a phase without an entry would be written
// as "starting".
constexpr std::pair<IncidentPhase, std::string_view> kPhases[] = {
    {IncidentPhase::kStarting, "starting"},
    {IncidentPhase::kRecoveryPending, "recovery_pending"},
    {IncidentPhase::kRecovering, "recovering"},
    {IncidentPhase::kSupport, "support"},
};

template <class T>
bool read_unsigned(const Json& obj, std::string_view key, T& out) {
  auto it = obj.find(key);
  // A negative number or a fraction is not held as unsigned, so -1 and 1.5 are refused here.
  if (it == obj.end() || !it->is_number_unsigned()) return false;
  auto v = it->template get<std::uint64_t>();
  // Checked before narrowing: 4294967296 read into a 32-bit field would otherwise become 0.
  if (v > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(v);
  return true;
}

bool read_text(const Json& obj, std::string_view key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_optional_text(const Json& obj, std::string_view key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  // A missing member counts as null, so a record without pending_action still loads; only a value
  // of another type fails.
  if (it == obj.end() || it->is_null()) {
    out.reset();
    return true;
  }
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

Json optional_text(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::string_view phase_name(IncidentPhase phase) {
  for (auto [p, name] : kPhases)
    if (p == phase) return name;
  return "starting";
}

std::optional<IncidentPhase> parse_phase(std::string_view name) {
  for (auto [p, n] : kPhases)
    if (n == name) return p;
  return std::nullopt;
}

std::string serialize_incident(const IncidentState& s) {
  Json j = Json::object();
  j["version"] = s.version;
  j["phase_schema_version"] = s.phase_schema_version;
  j["app_version"] = s.app_version;
  j["launch_id"] = s.launch_id;
  j["state"] = std::string(phase_name(s.state));
  j["terminations"] = s.terminations;
  j["unhealthy_streak"] = s.unhealthy_streak;
  j["heal_rung"] = s.heal_rung;
  j["pending_action"] = optional_text(s.pending_action);
  j["last_phase"] = optional_text(s.last_phase);
  j["updated_at_secs"] = s.updated_at_secs;
  // A phase is validated ASCII, but a damaged text must never stop the record being written.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<IncidentState> parse_incident(std::string_view text) {
  auto parsed = parse_strict_json(text, {.max_depth = 32});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  IncidentState s;
  std::string state;
  // The first failing member ends the chain, and the partly filled state is dropped with it.
  if (!read_unsigned(j, "version", s.version) ||
      !read_unsigned(j, "phase_schema_version", s.phase_schema_version) ||
      !read_text(j, "app_version", s.app_version) || !read_text(j, "launch_id", s.launch_id) ||
      !read_text(j, "state", state) || !read_unsigned(j, "terminations", s.terminations) ||
      !read_unsigned(j, "unhealthy_streak", s.unhealthy_streak) ||
      !read_unsigned(j, "heal_rung", s.heal_rung) ||
      !read_optional_text(j, "pending_action", s.pending_action) ||
      !read_optional_text(j, "last_phase", s.last_phase) ||
      !read_unsigned(j, "updated_at_secs", s.updated_at_secs))
    return std::nullopt;
  auto phase = parse_phase(state);
  if (!phase) return std::nullopt;
  s.state = *phase;
  // Only version must be 1; phase_schema_version is taken over with whatever value it holds.
  if (s.version != 1) return std::nullopt;
  return s;
}

IncidentLoad load_incident(fs::Fs& fs, const std::filesystem::path& path) {
  // A record that cannot be looked at is as good as none; a runaway one is never opened.
  auto st = fs.stat(path);
  if (!st) return IncidentMissing{};
  // The cap itself is allowed: 65536 bytes pass, 65537 do not.
  if (st->size > kMaxIncidentBytes) return IncidentUnreadable{};
  // The read itself holds to the cap again and never follows a link at the name.
  auto text = fs::read_small_file(fs, path, kMaxIncidentBytes);
  if (!text) return IncidentUnreadable{};
  auto state = parse_incident(*text);
  if (!state) return IncidentUnreadable{};
  return *state;
}

std::error_code store_incident(fs::Fs& fs, const std::filesystem::path& path,
                               const IncidentState& state) {
  auto text = serialize_incident(state);
  auto folder = path.parent_path();
  // A bare file name has an empty parent, and is refused before the disk is touched.
  if (folder.empty()) return std::make_error_code(std::errc::invalid_argument);
  // A temporary file left by a stop in the middle of an earlier write would refuse this one.
  (void)fs.unlink(folder / kIncidentTempName);
  auto written = fs::write_durable(fs, folder, path.filename().string(), text, kIncidentTempName);
  if (written) return {};
  // An error code of 0 would read as success to the caller, so EIO takes its place.
  return {written.error().code ? written.error().code : EIO, std::generic_category()};
}

void remove_incident(fs::Fs& fs, const std::filesystem::path& path) {
  (void)fs::remove_durable(fs, path);
}

// Fields not set here keep their defaults: state kStarting, counters and heal_rung 0, no pending
// action or last phase.
IncidentState fresh(std::string app_version, std::string launch_id, std::uint64_t now_secs) {
  IncidentState s;
  s.app_version = std::move(app_version);
  s.launch_id = std::move(launch_id);
  s.updated_at_secs = now_secs;
  return s;
}

std::string make_launch_id(std::uint64_t now_secs, std::uint32_t pid) {
  // Time 1000 and pid 42 give "1000-42"; the same process asking twice within one second gets the
  // same id.
  return fmt::format("{}-{}", now_secs, pid);
}

}  // namespace kestrin::recovery
