#pragma once

// The result of a take and of a repair, with their JSON forms (key order is part of the reply).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/capture/wav.h"

namespace kestrin::capture {

struct PartInfo {
  std::string path;                    // the part file's absolute path
  std::vector<std::uint32_t> markers;  // frame offsets within the part, sorted, no duplicates
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;  // the file's final size
};

struct TakeSummary {
  std::vector<PartInfo> parts;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t frames = 0;
  std::uint64_t dropped_frames = 0;
  std::uint64_t dropouts = 0;
  std::vector<std::uint64_t> dropout_frames;
  std::optional<std::uint64_t> xruns;  // none where the platform reports no xruns
  std::uint64_t dropped_markers = 0;
  bool cancelled = false;
  std::optional<std::uint64_t> lost_frames;  // to overruns, where the platform reports them
};

nlohmann::ordered_json to_json(const PartInfo& part);
nlohmann::ordered_json to_json(const TakeSummary& summary);
nlohmann::ordered_json to_json(const wav::RepairReport& report);

}  // namespace kestrin::capture
