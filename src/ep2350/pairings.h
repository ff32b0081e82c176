#pragma once

// Pairings (`ep2350-pairings.json`): one record per physical mic the program has recognised,
// with every formatting of its disk, the firmware build the user stated and whether that
// statement is still trusted (a changed readme.pdf or a mic in firmware update mode withdraws
// it). The device listing updates them on every poll; the file is rewritten, durably, only when
// its text changes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/fs/fs.h"
#include "platform/core/json.h"
#include "src/ep2350/env.h"

namespace kestrin::ep2350 {

inline constexpr std::string_view kPairingsFile = "ep2350-pairings.json";

struct GenerationRecord {
  std::string id;
  std::optional<std::string> volume_uuid;
  std::uint64_t first_seen_secs = 0;
  bool operator==(const GenerationRecord&) const = default;
};

struct PairingRecord {
  std::string pairing_id;
  std::optional<std::string> usb_serial;
  std::string display_name;
  std::optional<std::string> firmware_build;
  std::string firmware_status = "unknown";  // "unknown", "stated", "unconfirmed"
  std::optional<std::string> unconfirmed_reason;
  std::vector<GenerationRecord> generations;
  std::optional<std::string> current_generation;
  std::optional<std::string> readme_sha256;
  std::uint64_t last_seen_secs = 0;
  bool operator==(const PairingRecord&) const = default;
};
Json to_json(const PairingRecord& record);
// The whole file's text: pretty, two-space indentation, no line break at the end.
std::string pairings_text(const std::vector<PairingRecord>& pairings);
std::expected<std::vector<PairingRecord>, std::string> parse_pairings(std::string_view text);

std::expected<std::vector<PairingRecord>, std::string> load_pairings(fs::Fs& fs,
                                                                     const fs::Path& data_folder);
std::expected<void, std::string> save_pairings(fs::Fs& fs, const fs::Path& data_folder,
                                               const std::vector<PairingRecord>& pairings);

// The `ep2350_devices` reply: every scanned volume with its USB facts, scripts and pairing.
std::expected<Json, std::string> list_devices(Env& env, const fs::Path& data_folder);
// Records the build the user states for a paired mic; answers the updated pairing.
std::expected<PairingRecord, std::string> state_firmware(Env& env, const fs::Path& data_folder,
                                                         std::string_view pairing_id,
                                                         std::string_view build);

}  // namespace kestrin::ep2350
